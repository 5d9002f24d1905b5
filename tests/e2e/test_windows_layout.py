"""The launcher's Windows offsets against the stand-in's Windows libraries, read from the files.

Where Windows programs cannot run, this is what shows that each redirect would land on a real
call site and each function, table and datum inside the library."""
import re
import struct
from pathlib import Path

import pytest

from conftest import REPO, SYSTEMS

STANDIN = SYSTEMS["windows"]["build"] / "standin"
OFFSETS = REPO / "src" / "engine" / "offsets.hpp"
IMAGE_SCN_MEM_EXECUTE = 0x20000000


def windows_offsets():
    """name -> list of Windows offsets, as the launcher's Windows build sees them."""
    text = OFFSETS.read_text()
    text = re.sub(r"#if !defined\(_WIN32\).*?#endif", "", text, flags=re.S)   # Linux-only entries
    text = re.sub(r"#else.*?#endif", "", text, flags=re.S)                    # Linux arrays
    found = {}
    for name, value in re.findall(r"Offset (\w+) = MOVRIK_OFFSET\(0x[0-9A-Fa-f]+, (0x[0-9A-Fa-f]+)\)", text):
        found[name] = [int(value, 16)]
    for name, body in re.findall(r"Offset (\w+)\[\] = \{([^}]*)\}", text):
        found[name] = [int(v, 16) for v in re.findall(r"MOVRIK_OFFSET\(0x[0-9A-Fa-f]+, (0x[0-9A-Fa-f]+)\)|(0x[0-9A-Fa-f]+)", body) for v in v if v]
    return found


class PeImage:
    def __init__(self, path):
        self.data = path.read_bytes()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        count = struct.unpack_from("<H", self.data, pe + 6)[0]
        optional_size = struct.unpack_from("<H", self.data, pe + 20)[0]
        self.sections = []
        at = pe + 24 + optional_size
        for _ in range(count):
            vsize, rva, raw_size, raw_ptr = struct.unpack_from("<IIII", self.data, at + 8)
            flags = struct.unpack_from("<I", self.data, at + 36)[0]
            self.sections.append((rva, max(vsize, raw_size), raw_ptr, raw_size, flags))
            at += 40

    def section(self, rva):
        for s in self.sections:
            if s[0] <= rva < s[0] + s[1]:
                return s
        return None

    def executable(self, rva):
        s = self.section(rva)
        return s is not None and bool(s[4] & IMAGE_SCN_MEM_EXECUTE)

    def read(self, rva, size):
        start, _, raw_ptr, raw_size, _ = self.section(rva)
        offset = rva - start
        assert offset + size <= raw_size, f"{rva:#x} has no file bytes"
        return self.data[raw_ptr + offset:raw_ptr + offset + size]


@pytest.fixture(scope="module")
def images():
    if not (STANDIN / "hw.dll").exists():
        pytest.skip("the Windows stand-in is not built")
    return {name: PeImage(STANDIN / f"{name}.dll") for name in ("hw", "client")}


def test_redirected_call_sites_hold_calls_into_the_library(images):
    offsets = windows_offsets()
    sites = [(("client" if name == "find_word_audio_file_sites" else "hw"), name, rva)
             for name, values in offsets.items() if name.endswith(("_site", "_sites")) for rva in values]
    assert len(sites) == 15  # 13 engine call sites, 2 in the client library
    for library, name, rva in sites:
        image = images[library]
        code = image.read(rva, 5)
        assert code[0] == 0xE8, f"{library} {name} {rva:#x}"
        target = (rva + 5 + struct.unpack("<i", code[1:])[0]) & 0xFFFFFFFF
        assert image.executable(target), f"{name} calls outside the code"


@pytest.mark.parametrize("name", ["clear_io_states", "cl_get_download_queue_size", "cl_http_stop_f",
                                  "cl_http_cancel_f", "cl_disconnect", "con_printf", "cbuf_add_text",
                                  "stop_loading_progress_bar", "set_secondary_progress_bar_text",
                                  "set_secondary_progress_bar_progress", "set_loading_progress_bar_status_text",
                                  "cl_set_voice_status", "file_exists", "voice_is_recording"])
def test_engine_functions_are_code(images, name):
    (rva,) = windows_offsets()[name]
    assert images["hw"].executable(rva)


@pytest.mark.parametrize("name", ["cl_level_name", "cl_http_download_url", "dm_player_models", "voice_channels",
                                  "client_engine_funcs", "engine_studio_api"])
def test_engine_data_lies_inside_the_image(images, name):
    (rva,) = windows_offsets()[name]
    section = images["hw"].section(rva)
    assert section is not None and not images["hw"].executable(rva)
