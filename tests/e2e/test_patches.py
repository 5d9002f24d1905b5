"""The patch set and the interception of the engine's library loads, through the stand-in engine's real call sites."""
import pytest

from conftest import CONFIG_WARNING, PATCHED, assert_fatal


def test_patch_set_reports_success_in_both_runs(game):
    for args in ([], ["-dedicated"]):
        out = game.run(*args)
        assert out.status == 0, out.stderr
        assert PATCHED in out.stderr
        assert out.console.startswith(PATCHED)


def test_engine_loads_client_and_server_through_the_launcher(game):
    client, server = game.native(game.lib("client")), "server" + game.ext
    game.scenario(f"load_client {game.scenario_arg(client)}\nload_server {server}\n")
    out = game.run()
    assert out.events("load") == [["client", client, "handle_ok"], ["server", server, "handle_ok"]]
    # The engine really used the handles it got back.
    assert out.events("client_entry") and out.events("server_entry")
    assert "error(" not in out.stderr


@pytest.mark.parametrize("path", ["/nowhere/%s/client", "client-missing"])
def test_library_that_cannot_be_opened_gives_null_and_one_line(game, path):
    path = (game.native(path) if path.startswith("/") else path) + game.ext
    game.scenario(f"load_client {game.scenario_arg(path)}\n")
    out = game.run()
    assert out.events("load") == [["client", path, "null"]]
    line = f"Failed to load game requested library {path} with FileNotFound"
    assert out.stderr.count("error(patches): ") == 1
    assert f"error(patches): {line}\n" in out.stderr
    assert f"err(patches): {line}\n" in out.console


@pytest.fixture
def linux_game(game):
    if game.system != "linux":
        pytest.skip("the sound libraries' fixes exist on Linux only")
    return game


def test_setlocale_message_is_skipped(linux_game):
    out = linux_game.run()
    names = [t[0] for t in out.trace]
    assert "sys_initgame" in names and "setlocale_message" not in names


def test_sound_library_threads_get_the_c_library_minimum_on_top(linux_game):
    game = linux_game
    game.scenario(f"load_client {game.lib('client')}\nmiles_thread 0x8001\nfmod_thread 0x8001\n")
    out = game.run()
    for event in ("miles_thread", "fmod_thread"):
        ((requested, got),) = out.events(event)
        assert requested == "0x8001"
        # At least glibc's 16 KiB minimum on top, in whole pages.
        assert int(got, 16) >= 0x8001 + 0x4000 and int(got, 16) % 0x1000 == 0, (event, got)


def test_client_without_fmodex_is_still_handed_over(linux_game):
    game = linux_game
    game.remove("libfmodex")
    game.scenario(f"load_client {game.lib('client')}\n")
    out = game.run()
    assert out.events("load") == [["client", str(game.lib("client")), "handle_ok"]]
    line = "Failed to patch the client library with error FmodLibraryNotFound! Continuing..."
    assert f"error(patches): {line}\n" in out.stderr
    assert f"err(patches): {line}\n" in out.console


def test_server_without_miles_is_fatal(linux_game):
    game = linux_game
    game.remove("libMiles")
    out = game.run("-dedicated")
    assert_fatal(out, game, "Failed to patch engine with error MilesLibraryNotFound.\n"
                            "Did you put Movrik in your Sven Coop folder?\n", logged=CONFIG_WARNING)
