"""The launcher core end to end: command line, file system, runs, factory, fatal errors, log."""
import os

import pytest

from conftest import CONFIG_WARNING, PATCHED, assert_fatal

SUFFIX = "-game svencoop -steam -nobreakpad"
DID_YOU = "Did you put Movrik in your Sven Coop folder?\n"
# The engine library is closed before the file system is unmounted, and its library closed last.
TEARDOWN = [["unload", "hw"], ["unmount"], ["unload", "filesystem_stdio"]]





@pytest.mark.parametrize("args, tail", [
    ([], f"{SUFFIX} -nomsaa "),
    (["+map stadium4"], f"+map stadium4 {SUFFIX} -nomsaa "),
    (["-msaa"], f"-msaa {SUFFIX} "),
    (["-MSAA", "-msaax"], f"-MSAA -msaax {SUFFIX} -nomsaa "),
    (["-game", "valve"], f"-game valve {SUFFIX} -nomsaa "),
])
def test_client_command_line(game, args, tail):
    out = game.run(*args)
    assert out.status == 0, out.stderr
    (run,) = out.events("run")
    instance, base_dir, cmd_line, post_restart = run
    assert (instance, base_dir, post_restart) == ("null", game.native(game.folder), "")
    program_word, rest = cmd_line.split(" ", 1)
    assert program_word.endswith(game.program)
    assert rest == tail


@pytest.mark.parametrize("arg, dedicated", [
    ("-dedicated", True), ("-Dedicated", False), ("--dedicated", False), ("-dedicatedx", False),
])
def test_dedicated_chosen_by_exact_argument(game, arg, dedicated):
    out = game.run(arg)
    assert out.status == 0, out.stderr
    assert bool(out.events("init")) == dedicated
    assert bool(out.events("run")) != dedicated
    cmd_line = (out.events("init") or out.events("run"))[0][1 if dedicated else 2]
    assert cmd_line.endswith(f" {arg} {SUFFIX} -nomsaa ")


def test_client_mounts_then_adds_root_search_path(game):
    out = game.run()
    names = [t[0] for t in out.trace]
    assert names.index("mount") < names.index("addSearchPath") < names.index("run")
    assert out.events("addSearchPath") == [[game.native(game.folder), "ROOT"]]
    assert out.trace[-3:] == TEARDOWN


def test_server_never_adds_search_path(game):
    out = game.run("-dedicated")
    names = [t[0] for t in out.trace]
    assert "mount" in names and "addSearchPath" not in names
    assert out.trace[-4:] == [["shutdown"], *TEARDOWN]


@pytest.mark.parametrize("result", [0, 3, 7])
def test_run_results_that_end_normally(game, result):
    game.scenario(f"run_result {result}\n")
    out = game.run()
    assert out.status == 0
    assert "info(launcher): Game has stopped, quitting...\n" in out.stderr
    assert out.console == PATCHED + "info(launcher): Game has stopped, quitting...\n"


@pytest.mark.parametrize("result, message", [
    (1, "TODO: handle user requested restarts.\nIn the meantime, please re-launch the game manually.\n"),
    (2, "The requested video mode is not supported.\nSven Coop will shut down now.\n"
        "To continue, please restart it manually.\n"),
])
def test_run_results_that_are_fatal(game, result, message):
    game.scenario(f"run_result {result}\n")
    out = game.run()
    assert_fatal(out, game, message, logged=CONFIG_WARNING + PATCHED)
    assert "Game has stopped" not in out.console
    assert message.splitlines()[0] not in out.console
    assert "unmount" not in [t[0] for t in out.trace]


def test_server_frames_until_false_then_shuts_down(game):
    game.scenario("frames 2\n")
    out = game.run("-dedicated")
    assert out.status == 0
    assert out.events("frame") == [["1", "true"], ["2", "true"], ["3", "false"]]
    assert [t[0] for t in out.trace].count("shutdown") == 1
    assert "info(launcher): Dedicated server has stopped, quitting...\n" in out.stderr
    assert "info(launcher): Dedicated server has stopped, quitting...\n" in out.console


def test_server_whose_first_frame_is_false(game):
    out = game.run("-dedicated")
    assert out.events("frame") == [["1", "false"]]
    assert out.events("shutdown") == [[]]
    assert "Dedicated server has stopped, quitting..." in out.stderr


def test_factory_answers_only_the_exact_name(game):
    game.scenario("factory VENGINE_DEDICATEDEXPORTS_API_VERSION001 nullcode\n"
                  "factory VENGINE_DEDICATEDEXPORTS_API_VERSION001\n"
                  "factory vengine_dedicatedexports_api_version001\n"
                  "factory VENGINE_DEDICATEDEXPORTS_API_VERSION00\n")
    out = game.run()
    assert out.events("factory") == [
        ["VENGINE_DEDICATEDEXPORTS_API_VERSION001", "object", "nullptr"],
        ["VENGINE_DEDICATEDEXPORTS_API_VERSION001", "object", "0"],
        ["vengine_dedicatedexports_api_version001", "null", "1"],
        ["VENGINE_DEDICATEDEXPORTS_API_VERSION00", "null", "1"],
    ]


def test_server_texts_go_to_standard_error_only(game):
    game.scenario("sysprintf plain text\nsysprintf ends with newline\\n\nsysprintf 100%s %d\n")
    out = game.run("-dedicated")
    assert "info(server): plain text\n" in out.stderr
    assert "info(server): ends with newline\n\n" in out.stderr
    assert "info(server): 100%s %d\n" in out.stderr
    assert "info(server)" not in out.console and "plain text" not in out.console


def test_log_reaches_console_only_once_engine_is_known(game):
    out = game.run()
    assert out.stderr.startswith(CONFIG_WARNING)
    assert "Failed to load Movrik's config" not in out.console
    assert out.console == PATCHED + "info(launcher): Game has stopped, quitting...\n"


@pytest.mark.parametrize("env, colored", [
    ({}, False),
    ({"CLICOLOR_FORCE": "1"}, True),
    ({"CLICOLOR_FORCE": "1", "NO_COLOR": ""}, False),
])
def test_colour_on_redirected_standard_error(game, env, colored):
    out = game.run(env=env)
    assert ("\x1b[" in out.stderr) == colored
    assert "\x1b[" not in out.console
    if colored:
        assert "\x1b[32m\x1b[1minfo\x1b[0m\x1b[2m\x1b[1m(launcher): \x1b[0mGame has stopped" in out.stderr


def test_missing_library_is_fatal(game):
    game.remove("hw")
    out = game.run()
    assert_fatal(out, game, f"Failed to load hw{game.ext} with FileNotFound.\n{DID_YOU}", logged=CONFIG_WARNING)
    # The file system was mounted before the engine failed, and stays mounted.
    assert [t[0] for t in out.trace] == ["mount", "addSearchPath"]

    game.remove("filesystem_stdio")
    out = game.run()
    assert_fatal(out, game, f"Failed to load filesystem_stdio{game.ext} with FileNotFound.\n{DID_YOU}",
                 logged=CONFIG_WARNING)
    assert out.trace == []


@pytest.mark.parametrize("stem, stand_in, message", [
    ("filesystem_stdio", "client", "Failed to get filesystem_stdio{ext}'s CreateInterface.\n" + DID_YOU),
    ("filesystem_stdio", "hw", "Failed to get filesystem_stdio{ext}'s VFileSystem009 interface.\n" + DID_YOU),
    ("hw", "client", "Failed to get hw{ext}'s CreateInterface.\n" + DID_YOU),
])
def test_game_folder_without_export_or_interface(game, stem, stand_in, message):
    game.replace(stem, stand_in)
    out = game.run()
    assert_fatal(out, game, message.format(ext=game.ext), logged=CONFIG_WARNING)


def test_engine_without_launcher_interface(game):
    (game.folder / "standin_refuse_interfaces").touch()
    out = game.run()
    assert_fatal(out, game, f"Failed to get hw{game.ext}'s VENGINE_LAUNCHER_API_VERSION002 interface.\n{DID_YOU}",
                 logged=CONFIG_WARNING + PATCHED)


def test_server_interface_missing_or_init_failing(game):
    game.scenario("init_result false\n")
    out = game.run("-dedicated")
    assert_fatal(out, game, (
        "Failed to initialize dedicated server mode!\nThis should have never happened.\n"
        "Maybe re-try lauching the server with different command line arguments.\n"),
        logged=CONFIG_WARNING + PATCHED)
    assert "frame" not in [t[0] for t in out.trace]

    (game.folder / "standin_refuse_interfaces").touch()
    out = game.run("-dedicated")
    assert_fatal(out, game,
                 f"Failed to get hw{game.ext}'s dedicated server VENGINE_HLDS_API_VERSION002 interface.\n{DID_YOU}",
                 logged=CONFIG_WARNING + PATCHED)


def test_current_directory_too_long_ends_with_an_error(game, tmp_path):
    """An error of the main routine, unlike a fatal one, releases what it took: the file system
    library is closed without being mounted, and the error's name goes to standard error."""
    if game.system != "linux":
        pytest.skip("a Windows current directory cannot exceed the launcher's path buffer")
    folder = os.open(tmp_path, os.O_RDONLY | os.O_DIRECTORY)
    for _ in range(17):  # 17 levels of 250 bytes pass the 4096-byte limit
        os.mkdir("d" * 250, dir_fd=folder)
        deeper = os.open("d" * 250, os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
        os.close(folder)
        folder = deeper
    try:
        out = game.run(cwd_fd=folder)
    finally:
        os.close(folder)
    assert out.status == 1
    assert out.stderr == CONFIG_WARNING + "error: NameTooLong\n"
    assert out.stdout == "" and out.console == ""
    assert out.trace == [["unload", "filesystem_stdio"]]
