"""The word sound cache in the client library and, on Linux, the flamethrower entities of the server library."""
import os

import pytest

SWITCHES = (".{{ .input = .{{ .disable_focus_key_clear = true }}, "
            ".voice = .{{ .bitrate = 24000, .min_average_volume = 100 }}, "
            ".renderer = .{{ .auto_model_download = true }}, .sound = .{{ .cache_word_files = {sound} }}, "
            ".http = .{{ .new_resource_downloader = true }} }}\n")


def put(game, relative):
    path = game.folder / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"RIFF")
    return path


def found_words(out):
    """(site, word, found, extension) of each lookup the client library made."""
    return [(site, word, found, ext) for site, _folder, word, found, ext in out.events("find_word")]


def test_words_come_from_the_cache_in_folder_then_extension_order(game):
    put(game, "svencoop/sound/vox/hello.ogg")
    put(game, "svencoop/sound/vox/hello.wav")  # earlier extension wins within a folder
    put(game, "svencoop/sound/vox/alpha.mp3")  # an earlier folder wins over an earlier extension
    put(game, "svencoop_downloads/sound/vox/alpha.wav")
    put(game, "svencoop_addon/sound/vox/Bravo.FLAC")  # listed names are lower-cased too
    put(game, "svencoop/sound/vox/nested/deep.wav")  # sub-folders are not entered
    sites = ["1", "2"] if game.system == "windows" else ["1"]
    lines = [f"load_client {game.scenario_arg(game.native(game.lib('client')))}"]
    for site in sites:
        lines += [f"find_word vox/ {word} {site}" for word in ("HELLO", "alpha", "bravo", "deep", "missing")]
    game.scenario("\n".join(lines) + "\n")
    out = game.run()
    assert out.status == 0, out.stderr
    expected = []
    for site in sites:
        expected += [(site, "HELLO", "true", ".wav"), (site, "alpha", "true", ".mp3"),
                     (site, "bravo", "true", ".flac"), (site, "deep", "false", ""), (site, "missing", "false", "")]
    assert found_words(out) == expected
    # The client library's own lookup never ran, and nothing went wrong.
    assert not out.events("orig_find_word_audio_file")
    assert "findWordAudioFile" not in out.console and "error(" not in out.stderr


def test_switched_off_cache_leaves_the_game_lookup_alone(game):
    game.config(SWITCHES.format(sound="false"))
    put(game, "svencoop/sound/vox/hello.wav")
    game.scenario(f"load_client {game.scenario_arg(game.native(game.lib('client')))}\nfind_word vox/ hello\n")
    out = game.run()
    assert out.events("orig_find_word_audio_file") == [["vox/", "hello"]]
    assert found_words(out) == [("1", "hello", "false", "")]


def test_word_behind_a_symbolic_link_is_not_found(game):
    if game.system != "linux":
        pytest.skip("symbolic links are made on Linux here")
    real = put(game, "elsewhere/hello.wav")
    link = game.folder / "svencoop/sound/vox/hello.wav"
    link.parent.mkdir(parents=True)
    os.symlink(real, link)
    game.scenario(f"load_client {game.lib('client')}\nfind_word vox/ hello\n")
    out = game.run()
    assert found_words(out) == [("1", "hello", "false", "")]


@pytest.fixture
def server_game(game):
    if game.system != "linux":
        pytest.skip("the flamethrower fix exists on Linux only")
    return game


PRECACHE_LINES = ("hkWeapon_Precache: start\n"
                  "hkWeapon_Precache: precached weapon_flamethrower\n"
                  "hkWeapon_Precache: end\n")


@pytest.mark.parametrize("args", [[], ["-dedicated"]])
def test_flamethrower_is_precached_after_the_other_weapons(server_game, args):
    game = server_game
    game.scenario("load_server server.so\nserver_precache\nserver_precache\n")
    out = game.run(*args)
    assert out.status == 0, out.stderr
    names = [t[0] for t in out.trace if t[0] in ("weapon_precache", "precache_other_weapon")]
    assert names == ["weapon_precache", "precache_other_weapon"] * 2
    assert out.events("precache_other_weapon") == [["weapon_flamethrower"]] * 2
    assert out.console.count(PRECACHE_LINES) == 2


def test_flamethrower_entities_come_from_our_factories(server_game):
    game = server_game
    game.scenario("load_server server.so\n"
                  "spawn weapon_flamethrower\n"       # no variables: a new entry is made
                  "edict 2 used\n"
                  "spawn flame 2\n"
                  "spawn flame 2\n"                    # the entry has its object now: left alone
                  "edict 3 free stale\n"
                  "spawn weapon_flamethrower 3\n"      # a free entry's stale object is replaced
                  "spawn Flame\n"                      # other names go to the engine's own lookup
                  "spawn flame2\n")
    out = game.run()
    assert out.status == 0, out.stderr
    assert out.events("spawn") == [
        ["weapon_flamethrower", "0", "weapon_flamethrower", "pev_ok"],
        ["flame", "2", "flame", "pev_ok"],
        ["flame", "2", "flame", "pev_ok"],
        ["weapon_flamethrower", "3", "weapon_flamethrower", "pev_ok"],
    ]
    assert out.events("get_entity_init") == [["Flame"], ["flame2"]]
    assert out.events("pvAllocEntPrivateData") == [["576"], ["512"], ["576"]]
    # Only the weapons are completed as weapons.
    assert len(out.events("base_entity_constructor")) == 3
    assert len(out.events("base_player_weapon_on_create")) == 2
    assert [line for line in out.console.splitlines() if "sucessfully" in line or "failed" in line] == [
        "weapon_flamethrower: sucessfully returning", "flame: sucessfully returning",
        "weapon_flamethrower: sucessfully returning"]


def test_full_entity_table_is_reported(server_game):
    game = server_game
    game.scenario("load_server server.so\n" + "".join(f"edict {i} used\n" for i in range(4)) + "spawn flame\n")
    out = game.run()
    assert out.events("createEntity") == [["null"]]
    assert "flame: failed to create edict\n" in out.console
