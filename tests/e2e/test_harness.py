"""The harness itself: a sanitizer report fails the test whatever the exit status was, and a part of the proof
that cannot run names its cause."""
import os
import subprocess

import pytest

from conftest import REPO, SANITIZER_REPORT, Display


@pytest.mark.parametrize("stderr, is_report", [
    ("==31529==ERROR: AddressSanitizer: heap-buffer-overflow on address 0xf5a00714\n", True),
    ("info: x\n==7==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 10 byte(s)\n", True),
    ("/src/engine/sven.cpp:24:20: runtime error: null pointer passed as argument 2\n", True),
    ("SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior /src/app/fatal.cpp:58:67 in \n", True),
    ("==12==WARNING: AddressSanitizer failed to allocate 0x1000 bytes\n", True),
    # The launcher's own lines, errors included, are not reports.
    ("warning(launcher): Failed to load Movrik's config with error FileNotFound, falling back to default "
     "settings...\n\nFailed to load hw.so with FileNotFound.\n", False),
    ("error: OutOfMemory\ninfo(patches): Movrik: patches applied with success.\n", False),
])
def test_sanitizer_report_is_recognised(stderr, is_report):
    assert bool(SANITIZER_REPORT.search(stderr)) == is_report


def failing_tools(folder, names, said):
    """Programs of these names that print the text on standard error and fail, for a PATH of their own."""
    folder.mkdir()
    for name in names:
        tool = folder / name
        tool.write_text(f"#!/bin/sh\nprintf '%s\\n' '{said}' >&2\nexit 1\n")
        tool.chmod(0o755)
    return f"{folder}:{os.environ['PATH']}"


def test_wine_that_does_not_start_is_named_with_what_it_printed(tmp_path):
    said = "wine: could not load ntdll.so: cannot open shared object file"
    path = failing_tools(tmp_path / "bin", ["wine", "wineboot", "wineserver"], said)
    env = {**os.environ, "PATH": path, "WINEPREFIX": str(tmp_path / "prefix"), "MOVRIK_SKIP_WINE": ""}
    run = subprocess.run(["bash", "-c", f'source {REPO}/scripts/wine-env.sh && wine_usable; echo "$?|$WINE_FAILURE"'],
                         env=env, capture_output=True, text=True, timeout=60)
    status, failure = run.stdout.splitlines()[-1].split("|", 1)
    assert status == "1"
    assert failure.startswith("Wine does not start on this machine: ") and said in failure, failure
    assert f"== {failure}" in run.stderr


def test_xvfb_that_cannot_start_is_named_with_its_error(tmp_path, monkeypatch):
    said = "Fatal server error: Cannot establish any listening sockets"
    monkeypatch.setenv("PATH", failing_tools(tmp_path / "bin", ["Xvfb"], said))
    with pytest.raises(OSError, match=f"Xvfb did not report a display: {said}"):
        Display()
