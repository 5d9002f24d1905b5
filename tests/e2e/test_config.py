"""movrik.zon through the real launcher: defaults, fallbacks and the fatal diagnostics."""
import pytest

from conftest import assert_fatal

DEFAULTS = (".{{ .input = .{{ .disable_focus_key_clear = true }}, "
            ".voice = .{{ .bitrate = {bitrate}, .min_average_volume = 100 }}, "
            ".renderer = .{{ .auto_model_download = true }}, .sound = .{{ .cache_word_files = true }}, "
            ".http = .{{ .new_resource_downloader = true }} }}\n")
HEADING = "Failed to parse Movrik's config file with:\n"


def document(bitrate=24000):
    return DEFAULTS.format(bitrate=bitrate)


def warning(error):
    return (f"warning(launcher): Failed to load Movrik's config with error {error}, "
            "falling back to default settings...\n\n")


@pytest.mark.parametrize("bitrate", [0, 64000])
def test_valid_file_loads_silently(game, bitrate):
    game.config(document(bitrate))
    out = game.run()
    assert out.status == 0
    assert "warning" not in out.stderr and "Failed" not in out.stderr


@pytest.mark.parametrize("setup, error", [
    (lambda game: game.config(document(64001)), "InvalidBitrate"),
    (lambda game: (game.folder / "movrik.zon").mkdir(), {"linux": "ReadFailed", "windows": "AccessDenied"}),
])
def test_unusable_file_falls_back_with_a_warning(game, setup, error):
    setup(game)
    if isinstance(error, dict):
        error = error[game.system]
    out = game.run()
    assert out.status == 0
    assert out.stderr.startswith(warning(error))
    assert "Failed to load Movrik's config" not in out.console  # the engine was not known yet


@pytest.mark.parametrize("text, diagnostics", [
    ("", "movrik.zon:1:1: error: expected expression, found 'EOF'\n"),
    (document().replace(".bitrate = 24000, ", ""), "movrik.zon:1:61: error: missing required field bitrate\n"),
    (".{ .inptu = .{} }", "movrik.zon:1:5: error: unexpected field 'inptu'\n"
                          "movrik.zon:1:5: note: supported: 'input', 'voice', 'renderer', 'sound', 'http'\n"),
])
def test_invalid_document_is_fatal_with_diagnostics(game, text, diagnostics):
    game.config(text)
    out = game.run()
    assert_fatal(out, game, HEADING + diagnostics, logged="")
    assert out.trace == []  # nothing of the game was loaded


def test_long_file_is_read_up_to_65536_bytes(game):
    body = document()
    comment_lines = "// padding padding padding padding padding padding padding padding\n" * 1100
    game.config(body + comment_lines)  # the cut falls inside a comment
    out = game.run()
    assert out.status == 0 and "warning" not in out.stderr

    padded = " " * (65536 - 10) + body   # the cut falls inside the document
    game.config(padded)
    out = game.run()
    assert_fatal(out, game, HEADING + "movrik.zon:1:", whole=False)


@pytest.mark.parametrize("bad_values", [5, 20])
def test_long_diagnostics_and_the_windows_box(game, bad_values):
    game.config(".{ " + ", ".join(["bad"] * bad_values) + " }")
    out = game.run()
    message = HEADING + "".join(
        f"movrik.zon:1:{column}: error: invalid expression\n"
        f"movrik.zon:1:{column}: note: ZON allows identifiers 'true', 'false', 'null', 'inf', and 'nan'\n"
        f"movrik.zon:1:{column}: note: precede identifier with '.' for an enum literal\n"
        for column in range(4, 4 + 5 * bad_values, 5))
    # The box holds at most 2047 characters; past that it asks the player to try again.
    shown = message if game.system == "linux" or len(message) <= 2047 else "Please try again."
    assert_fatal(out, game, shown, logged="")
