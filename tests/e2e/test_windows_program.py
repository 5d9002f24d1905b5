"""What can be checked of the Windows program without running it."""
import re
import subprocess

import pytest

from conftest import SYSTEMS, built

EXE = SYSTEMS["windows"]["build"] / "movrik.exe"
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "ws2_32.dll", "advapi32.dll", "crypt32.dll",
               "bcrypt.dll", "ntdll.dll", "api-ms-win-core-synch-l1-2-0.dll"}


@pytest.fixture(scope="module")
def headers():
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", str(built(EXE))], capture_output=True, text=True,
                          check=True).stdout


def test_console_program_with_16_mib_stack(headers):
    assert re.search(r"Magic\s+010b\s+\(PE32\)", headers)
    assert re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", headers)
    assert re.search(r"SizeOfStackReserve\s+01000000", headers)


def test_imports_only_system_libraries(headers):
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}
    assert imported and imported <= SYSTEM_DLLS, imported - SYSTEM_DLLS


def test_version_resource_and_icon():
    data = built(EXE).read_bytes()
    for text in ("Movrik Launcher", "1.0.0.0", "ProductName"):
        assert text.encode("utf-16-le") in data
    icon = (SYSTEMS["windows"]["build"].parents[1] / "resources" / "movrik.ico").read_bytes()
    assert icon[6 + 16:6 + 16 + 40] in data  # the icon's image header is embedded
