"""The launcher's table of offsets against the stand-in's libraries of both systems, read from the files.

No program runs here, so this also covers Windows where Windows programs cannot run: every row lands on
a real call instruction, function entry, table or datum of the library that the row names."""
import re
import struct
from collections import Counter

import pytest

from conftest import REPO, SYSTEMS, built

TABLE = REPO / "src" / "engine" / "offsets.def"
LIBRARY_STEMS = {"hw": "hw", "client": "client", "server": "server", "miles": "libMiles", "fmodex": "libfmodex"}
CHANGED = {"call_site", "jump_site", "entry"}  # the places the launcher writes to
VALUE = r"none|0x[0-9A-Fa-f]+|sites\([^)]*\)"
ROW = re.compile(rf"^OFFSET\((\w+), (\w+), (\w+), ({VALUE}), ({VALUE})\)$")


def column(text):
    if text == "none":
        return []
    if text.startswith("sites("):
        return [int(v, 16) for v in text[len("sites("):-1].split(",")]
    return [int(text, 16)]


def read_table():
    """(library, name, kind, {system: [offsets]}) for each row of the launcher's table."""
    text = re.sub(r"/\*.*?\*/", "", TABLE.read_text(), flags=re.S)
    rows = []
    for line in filter(None, (line.strip() for line in text.splitlines())):
        match = ROW.match(line)
        assert match, f"{TABLE.name}: cannot read {line!r}"
        library, name, kind, linux, windows = match.groups()
        rows.append((library, name, kind, {"linux": column(linux), "windows": column(windows)}))
    return rows


ROWS = read_table()


class ElfImage:
    PT_LOAD, PF_X, PF_W = 1, 1, 2
    SHT_SYMTAB, SHT_DYNSYM = 2, 11

    def __init__(self, path):
        self.data = data = path.read_bytes()
        assert data[:5] == b"\x7fELF\x01", f"{path.name} is not a 32-bit ELF file"
        phoff, shoff = struct.unpack_from("<II", data, 0x1C)
        phentsize, phnum, shentsize, shnum = struct.unpack_from("<HHHH", data, 0x2A)
        self.segments = []  # (start, memory size, file offset, file size, flags)
        for i in range(phnum):
            kind, offset, vaddr, _, filesz, memsz, flags, _ = struct.unpack_from("<8I", data, phoff + i * phentsize)
            if kind == self.PT_LOAD:
                self.segments.append((vaddr, memsz, offset, filesz, flags))
        sections = [struct.unpack_from("<10I", data, shoff + i * shentsize) for i in range(shnum)]
        self.symbols = set()
        for _, kind, _, _, offset, size, _, _, _, entsize in sections:
            if kind in (self.SHT_SYMTAB, self.SHT_DYNSYM):
                for at in range(offset + entsize, offset + size, entsize):  # entry 0 is the null symbol
                    _, value, _, _, _, section = struct.unpack_from("<IIIBBH", data, at)
                    if section != 0:
                        self.symbols.add(value)

    def segment(self, offset):
        return next((s for s in self.segments if s[0] <= offset < s[0] + s[1]), None)

    def code(self, offset):
        s = self.segment(offset)
        return s is not None and bool(s[4] & self.PF_X)

    def data_place(self, offset):
        s = self.segment(offset)
        return s is not None and s[4] & (self.PF_X | self.PF_W) == self.PF_W

    def starts(self, offset):
        return offset in self.symbols

    def read(self, offset, size):
        start, _, file_offset, file_size, _ = self.segment(offset)
        assert offset - start + size <= file_size, f"{offset:#x} has no file bytes"
        return self.data[file_offset + offset - start:file_offset + offset - start + size]


class PeImage:
    EXECUTE, WRITE = 0x20000000, 0x80000000

    def __init__(self, path):
        self.data = data = path.read_bytes()
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        count, _, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
        self.sections = []  # (start, size, file offset, file size, flags)
        at = pe + 24 + optional_size
        for _ in range(count):
            vsize, rva, raw_size, raw_ptr = struct.unpack_from("<IIII", data, at + 8)
            flags = struct.unpack_from("<I", data, at + 36)[0]
            self.sections.append((rva, max(vsize, raw_size), raw_ptr, raw_size, flags))
            at += 40
        # the export table: the stand-in exports a symbol at each function entry
        export_rva = struct.unpack_from("<I", data, pe + 24 + 96)[0]
        self.symbols = set()
        if export_rva:
            count, _, functions = struct.unpack_from("<III", self.read(export_rva + 20, 12))
            self.symbols = set(struct.unpack(f"<{count}I", self.read(functions, 4 * count)))

    def section(self, rva):
        return next((s for s in self.sections if s[0] <= rva < s[0] + s[1]), None)

    def code(self, rva):
        s = self.section(rva)
        return s is not None and bool(s[4] & self.EXECUTE)

    def data_place(self, rva):
        s = self.section(rva)
        return s is not None and s[4] & (self.EXECUTE | self.WRITE) == self.WRITE

    def starts(self, rva):
        return rva in self.symbols

    def read(self, rva, size):
        start, _, raw_ptr, raw_size, _ = self.section(rva)
        assert rva - start + size <= raw_size, f"{rva:#x} has no file bytes"
        return self.data[raw_ptr + rva - start:raw_ptr + rva - start + size]


IMAGE_TYPES = {"linux": ElfImage, "windows": PeImage}
_images = {}


def image(system, library):
    key = (system, library)
    if key not in _images:
        path = SYSTEMS[system]["build"] / "standin" / (LIBRARY_STEMS[library] + SYSTEMS[system]["ext"])
        _images[key] = IMAGE_TYPES[system](built(path))
    return _images[key]


def place_problem(img, kind, offset):
    """What is wrong with the place for a row of this kind, or None."""
    if kind == "call_site":
        code = img.read(offset, 5)
        if not img.code(offset) or code[0] != 0xE8:
            return "no CALL"
        target = (offset + 5 + struct.unpack("<i", code[1:])[0]) & 0xFFFFFFFF
        return None if img.code(target) else "CALL leaves the library's code"
    if kind == "jump_site":
        # a 5-byte relative CALL or JMP, all of which the jump replaces
        return None if img.code(offset) and img.read(offset, 1)[0] in (0xE8, 0xE9) else "no relative CALL or JMP"
    if kind in ("entry", "function"):
        return None if img.code(offset) and img.starts(offset) else "no function starts here"
    if kind == "code":
        return None if img.code(offset) else "not code"
    if kind in ("table", "slot", "data"):
        return None if img.data_place(offset) else "not in writable data"
    return f"unknown kind {kind}"


@pytest.mark.parametrize("system,library,name,kind,values", [
    pytest.param(system, library, name, kind, values[system], id=f"{system}-{name}")
    for system in SYSTEMS for library, name, kind, values in ROWS if values[system]])
def test_row_lands_on_its_kind_of_place(system, library, name, kind, values):
    img = image(system, library)
    problems = [f"{offset:#x}: {p}" for offset in values if (p := place_problem(img, kind, offset))]
    assert not problems, f"{library} {name} ({kind}): {problems}"


def test_table_has_the_places_of_each_build():
    def counts(system):
        found = Counter()
        for library, _, kind, values in ROWS:
            found[library, "changed" if kind in CHANGED else kind] += len(values[system])
        return {key: n for key, n in found.items() if n}

    assert counts("linux") == {
        ("hw", "changed"): 17, ("client", "changed"): 1, ("server", "changed"): 1, ("miles", "changed"): 1,
        ("fmodex", "changed"): 1, ("hw", "code"): 1, ("hw", "function"): 11, ("server", "function"): 4,
        ("hw", "table"): 2, ("hw", "slot"): 5, ("server", "table"): 1, ("server", "slot"): 2,
        ("hw", "data"): 4, ("server", "data"): 2}
    assert counts("windows") == {
        ("hw", "changed"): 17, ("client", "changed"): 2, ("hw", "function"): 10, ("hw", "table"): 2,
        ("hw", "slot"): 5, ("hw", "data"): 4}
