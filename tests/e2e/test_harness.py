"""The harness itself: a sanitizer report fails the test whatever the exit status was."""
import pytest

from conftest import SANITIZER_REPORT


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
