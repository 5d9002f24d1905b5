"""The Linux program starts on the distributions players run, from C library 2.31 on (Debian 11,
Ubuntu 20.04), not only on the build machine's."""
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import DEPS, PATCHED, SYSTEMS, Game, cannot_run, left_out
from test_downloads import Server, files  # noqa: F401 (the fixture)

BUILD = SYSTEMS["linux"]["build"]
OLDEST_C_LIBRARY = (2, 31)
# The C library's own shared objects (2.31 still keeps the thread and loader functions apart);
# libasound.so.2 is opened at run time.
C_LIBRARY_OBJECTS = {"libc.so.6", "libm.so.6", "libdl.so.2", "libpthread.so.0", "ld-linux.so.2"}
BULLSEYE_ROOT = DEPS / "bullseye-i386"
# Where the set-up could not make the root, it says why in this file.
BULLSEYE_SKIPPED = DEPS / "bullseye-i386.skipped"


def readelf(*args):
    return subprocess.run(["readelf", "-W", *args], check=True, capture_output=True, text=True).stdout


def c_library_needs(path):
    """The C library versions that the file's dynamic section asks for, each with the symbols asking for it."""
    versions = set(re.findall(r"Name: (GLIBC_\S+)", readelf("-V", str(path)).split("Version needs section")[-1]))
    needs = {version: [] for version in versions}
    for symbol, version in re.findall(r"\sUND\s+(\S+?)@(GLIBC_\S+)", readelf("--dyn-syms", str(path))):
        needs.setdefault(version, []).append(symbol)
    return needs


def newer_than_oldest(version):
    number = re.fullmatch(r"GLIBC_(\d+(?:\.\d+)*)", version)
    return not number or tuple(int(n) for n in number[1].split(".")) > OLDEST_C_LIBRARY


@pytest.mark.parametrize("name", ["movrikcoop", "loopback/movrikcoop", *sorted(
    "standin/" + lib.name for lib in (BUILD / "standin").glob("*.so"))])
def test_needs_no_c_library_version_newer_than_the_oldest_supported(name):
    needs = c_library_needs(BUILD / name)
    assert "GLIBC_2.0" in needs, f"no C library versions read from {name}: {needs}"
    too_new = [f"{symbol}@{version}" for version, symbols in sorted(needs.items()) if newer_than_oldest(version)
               for symbol in symbols or ["(no symbol named)"]]
    assert not too_new, (f"{name} needs C library symbols newer than GLIBC_2.31 or private to one version: "
                         f"{', '.join(too_new)}")


@pytest.mark.parametrize("name", ["movrikcoop", "loopback/movrikcoop"])
def test_program_needs_only_the_c_library(name):
    needed = set(re.findall(r"\(NEEDED\).*\[(.+)\]", readelf("-d", str(BUILD / name))))
    assert "libc.so.6" in needed and needed <= C_LIBRARY_OBJECTS, needed


@pytest.fixture
def bullseye_game():
    """A game folder inside the Debian 11 i386 root that the set-up made."""
    if left_out("MOVRIK_NO_ROOT"):
        pytest.skip("entering the Debian 11 root needs root rights (MOVRIK_NO_ROOT=1)")
    if BULLSEYE_SKIPPED.exists():
        cannot_run(f"no Debian 11 root: {BULLSEYE_SKIPPED.read_text().strip()}", "MOVRIK_NO_ROOT")
    if not (BULLSEYE_ROOT / ".done").exists():
        cannot_run(f"no Debian 11 root at {BULLSEYE_ROOT}: scripts/setup.sh makes it")
    folder = tempfile.mkdtemp(prefix="game-", dir=BULLSEYE_ROOT / "tmp")
    try:
        game = Game("linux", Path(folder), root=BULLSEYE_ROOT)
        # The root has no audio server's plugin: ALSA's null devices, from its own libasound2.
        game.own_alsa_devices("pcm.!default {\n    type asym\n    playback.pcm { type null }\n"
                              "    capture.pcm { type null }\n}\n")
        yield game
    finally:
        shutil.rmtree(folder)


def test_client_run_with_a_download_on_debian_11(bullseye_game, files):
    game = bullseye_game
    server = Server(files)
    try:
        inside = "/" + str(game.folder.relative_to(game.root))
        game.scenario("".join(f"{line}\n" for line in [
            f"load_client {inside}/client.so", "load_server server.so", "miles_thread 0x8001", "level_name stadium",
            f"download_url {server.base}/files", "http_can_use", "http_mark_map", "http_queue maps/stadium.bsp",
            "http_update_until_retry 20000", "run_result 0"]))
        out = game.run()
    finally:
        server.close()
    # Without a playback device (ALSA's null one, from Debian 11's libasound2) the client would not start.
    assert out.status == 0, out.stderr
    assert out.console.startswith(PATCHED), out.console
    assert server.requests == ["/files/maps/stadium.bsp"]
    assert (game.folder / "svencoop_downloads/maps/stadium.bsp").read_bytes() == b"BSP stadium"
    assert out.events("cbuf") == [["retry\n"]]  # the engine reconnects
    # The thread stack hook finds this C library's own minimum (in libpthread before 2.34): 16 KiB, a guard
    # page and the static TLS on top of the request.
    ((_, got),) = out.events("miles_thread")
    assert int(got, 16) >= 0x8001 + 0x4000 + 0x1000, got
