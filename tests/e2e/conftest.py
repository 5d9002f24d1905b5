"""Runs the real launcher against the stand-in game in a temporary game folder."""
import os
import re
import shutil
import signal
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
SYSTEMS = {
    "linux": {"build": REPO / "build" / "linux-i386", "program": "movrikcoop", "ext": ".so"},
    "windows": {"build": REPO / "build" / "windows-i686", "program": "movrik.exe", "ext": ".dll"},
}
FATAL_STATUS = {"linux": -signal.SIGABRT, "windows": 3}
# Another build of the Linux program to run instead, such as the sanitized one; the stand-in stays the same.
LINUX_PROGRAM = os.environ.get("MOVRIK_E2E_LINUX_PROGRAM")
# A report ends the sanitized program with this status; the report itself fails the test whatever the status.
SANITIZER_ENV = {
    "ASAN_OPTIONS": ("halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1"
                     ":check_initialization_order=1:strict_init_order=1"),
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1:exitcode=86",
}
SANITIZER_REPORT = re.compile(r"^==\d+==(ERROR|WARNING): \w+Sanitizer|: runtime error: |^SUMMARY: \w+Sanitizer",
                              re.M)
# The test machines have no sound card: every run gets ALSA's null devices
# (Wine's audio driver reads the same configuration). Voice tests write their own.
NULL_AUDIO = "pcm.!default {\n    type asym\n    playback.pcm { type null }\n    capture.pcm { type null }\n}\n"


def enabled_systems():
    wanted = os.environ.get("MOVRIK_E2E_SYSTEMS", "linux windows").split()
    return [s for s in wanted if s in SYSTEMS]


def unescape(field_text):
    """Undoes the stand-in trace's escapes."""
    return field_text.encode("latin-1").decode("unicode_escape")


@dataclass
class Outcome:
    status: int
    stderr: str
    trace: list = field(default_factory=list)
    console: str = ""

    def events(self, name):
        return [t[1:] for t in self.trace if t[0] == name]


class Game:
    """A game folder holding the program and the stand-in libraries."""

    def __init__(self, system, folder):
        self.system = system
        self.folder = folder
        info = SYSTEMS[system]
        self.ext = info["ext"]
        self.program = info["program"]
        program = Path(LINUX_PROGRAM) if system == "linux" and LINUX_PROGRAM else info["build"] / self.program
        shutil.copy2(program, folder / self.program)
        for lib in (info["build"] / "standin").glob("*" + self.ext):
            shutil.copy2(lib, folder / lib.name)
        self.asoundrc = folder / "asoundrc"
        self.asoundrc.write_text(NULL_AUDIO)

    @property
    def fatal_status(self):
        return FATAL_STATUS[self.system]

    def native(self, path):
        """A path as the program sees it: under Wine, the Z: drive with backslashes."""
        if self.system == "windows":
            return "Z:" + str(path).replace("/", "\\")
        return str(path)

    @staticmethod
    def scenario_arg(text):
        """Text for a scenario line, where a backslash starts an escape."""
        return str(text).replace("\\", "\\\\")

    def lib(self, stem):
        return self.folder / (stem + self.ext)

    def remove(self, stem):
        self.lib(stem).unlink()

    def replace(self, stem, with_stem):
        shutil.copy2(self.lib(with_stem), self.lib(stem))

    def scenario(self, text):
        (self.folder / "standin_scenario.txt").write_text(text)

    def config(self, text):
        (self.folder / "movrik.zon").write_text(text)

    def run(self, *args, env=None, timeout=120):
        for name in ("standin_trace.log", "standin_console.log"):
            (self.folder / name).unlink(missing_ok=True)
        full_env = dict(os.environ)
        full_env.pop("CLICOLOR_FORCE", None)
        for name, value in SANITIZER_ENV.items():
            full_env.setdefault(name, value)
        full_env["ALSA_CONFIG_PATH"] = str(self.asoundrc)
        full_env.update(env or {})
        if self.system == "windows":
            full_env.setdefault("WINEDEBUG", "-all")
            cmd = ["wine", self.program, *args]
            timeout = max(timeout, 1200)  # Wine may run emulated
        else:
            cmd = ["./" + self.program, *args]
        proc = subprocess.run(cmd, cwd=self.folder, env=full_env, capture_output=True, timeout=timeout)
        trace_path = self.folder / "standin_trace.log"
        console_path = self.folder / "standin_console.log"
        trace = []
        if trace_path.exists():
            trace = [[unescape(f) for f in line.split("\t")]
                     for line in trace_path.read_text("latin-1").splitlines()]
        console = console_path.read_bytes().decode("latin-1") if console_path.exists() else ""
        # Where i386 programs run under qemu, it reports the abort on standard error itself.
        stderr = "".join(line for line in proc.stderr.decode("latin-1").splitlines(keepends=True)
                         if not line.startswith("qemu: uncaught target signal"))
        if SANITIZER_REPORT.search(stderr):
            pytest.fail(f"sanitizer report (status {proc.returncode}):\n{stderr}", pytrace=False)
        return Outcome(proc.returncode, stderr, trace, console)


def pytest_configure(config):
    config.addinivalue_line("markers", "windows_smoke: also run against the Windows program under Wine by default")


def pytest_collection_modifyitems(config, items):
    # Against another build of the Linux program only the tests that run a program matter.
    if not LINUX_PROGRAM:
        return
    kept = [item for item in items if "game" in getattr(item, "fixturenames", ())]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


@pytest.fixture(params=enabled_systems())
def game(request, tmp_path):
    # Every Windows run costs a Wine start, which is slow where Wine runs emulated:
    # by default only the tests marked windows_smoke run there.
    if (request.param == "windows" and not request.node.get_closest_marker("windows_smoke")
            and os.environ.get("MOVRIK_E2E_WINDOWS_ALL") != "1"):
        pytest.skip("Windows run not in the smoke set (MOVRIK_E2E_WINDOWS_ALL=1 runs it)")
    return Game(request.param, tmp_path)
