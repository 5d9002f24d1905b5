"""Runs the real launcher against the stand-in game in a temporary game folder.

On Windows a fatal message reaches the player only in a message box. Under a virtual X display
(Xvfb) Wine draws it: the runs wait for its window, read its text from Wine's msgbox trace line
and press OK.

A part of the proof that this machine cannot provide (Xvfb, a private /etc, the Debian 11 root, a built
program) fails the tests that need it, naming the cause. Only a setting leaves one out on purpose, and the
tests that need it then skip: MOVRIK_HEADLESS_WINDOWS=1 runs the Windows programs without a display (a
fatal message is seen through the exit status only), MOVRIK_NO_ROOT=1 leaves out what needs root rights."""
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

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
# The test machines have no sound card: every run plays into the session's PulseAudio (a null sink and source
# that keep real time), the Linux program through ALSA's pulse plugin, Wine through its pulse driver.
AUDIO_SERVER = REPO / "scripts" / "audio-server.sh"
# The set-up's dependency folder, outside the clone.
DEPS = Path(os.environ.get("MOVRIK_DEPS") or Path.home() / ".cache" / "movrik")
# Where i386 code runs natively the set-up leaves this marker; elsewhere qemu runs it.
I386_NATIVE = (DEPS / "i386-native").exists()
# The settings that leave a part of the proof out on purpose, with what each leaves out.
LEAVE_OUT = {
    "MOVRIK_HEADLESS_WINDOWS": "the Windows message boxes and the Windows runs in a private /etc",
    "MOVRIK_NO_ROOT": "what needs root rights: the runs in a private /etc and on Debian 11",
}
# A test that needs a part this machine cannot provide fails with a message that starts so.
CANNOT_RUN = "cannot run here: "

PATCHED = "info(patches): Movrik: patches applied with success.\n"
CONFIG_WARNING = ("warning(launcher): Failed to load Movrik's config with error FileNotFound, "
                  "falling back to default settings...\n\n")
BOX_CAPTION = "Movrik - Fatal Error"
# Seen only under qemu, from the C library inside Wine's own processes as Wine ends them (never from the
# launcher, whose Windows program has no such library): "../nptl/pthread_mutex_lock.c:460:
# __pthread_mutex_cond_lock_full: Assertion `robust || (oldval & FUTEX_OWNER_DIED) == 0' failed."
QEMU_WINE_NOISE = re.compile(r"^(\S*: )?\.\./nptl/\S+: \S+: Assertion .* failed\.$")
# Wine's debug channel lines, e.g. "0144:trace:msgbox:MSGBOX_OnInit L\"...\"".
WINE_DEBUG_LINE = re.compile(r"^[0-9a-f]+:(trace|fixme|err|warn):")
BOX_TRACE = re.compile(r'^[0-9a-f]+:trace:msgbox:MSGBOX_OnInit L"(.*)"(\.\.\.)?$', re.M)


def enabled_systems():
    wanted = os.environ.get("MOVRIK_E2E_SYSTEMS", "linux windows").split()
    return [s for s in wanted if s in SYSTEMS]


def left_out(setting):
    return os.environ.get(setting) == "1"


def cannot_run(cause, setting=None):
    """Fails the test that needs a part of the proof that this machine cannot provide."""
    hint = f" ({setting}=1 leaves it out on purpose)" if setting else ""
    pytest.fail(CANNOT_RUN + cause + hint, pytrace=False)


def built(path):
    """A file that the build makes; a test that reads it fails where it is missing."""
    if not path.exists():
        cannot_run(f"{path} is not built")
    return path


def configure_linux_build(build, *options, cwd=None, env=None):
    """Configures the Linux build into the folder build with the set-up's dependency folder."""
    return subprocess.run(["cmake", "-S", str(REPO), "-B", str(build), "-G", "Ninja",
                           "--toolchain", str(REPO / "cmake" / "linux-i386.cmake"), *options],
                          cwd=cwd, env={**os.environ, "MOVRIK_DEPS": str(DEPS), **(env or {})},
                          capture_output=True, text=True)


def unescape(field_text):
    """Undoes the stand-in trace's escapes."""
    return field_text.encode("latin-1").decode("unicode_escape")


def unescape_wine(text):
    """Undoes the escapes of Wine's debug strings."""
    return re.sub(r'\\(x[0-9a-fA-F]{4}|[nrt"\\])',
                  lambda m: {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}.get(m[1]) or chr(int(m[1][1:], 16)),
                  text)


@dataclass
class Outcome:
    status: int
    stderr: str  # without Wine's debug lines
    trace: list = field(default_factory=list)
    console: str = ""
    message_box: Optional[str] = None  # Windows: the text of the box that was shown, if one was seen
    # Wine's trace shows only the first 200 or so characters of a longer text.
    message_box_cut: bool = False
    wine_debug: str = ""
    stdout: str = ""  # Linux only

    def events(self, name):
        return [t[1:] for t in self.trace if t[0] == name]


class PrivateEtc:
    """A mount namespace whose /etc is a private copy without the test machine's folders of trusted
    authorities, as a player's machine may lack them and a Windows machine always does (Wine would show the
    host's to the Windows program). A sleeping process holds it; programs run in it through nsenter, and tests
    put the stores they need into it. Needs root, as CI has."""

    STORES = ("ssl", "pki", "ca-certificates")

    def __init__(self, folder):
        copy = folder / "etc"
        copy.mkdir()
        script = ('mount -t tmpfs tmpfs "$1" && cp -a /etc/. "$1"/ && (cd "$1" && rm -rf ' + " ".join(self.STORES) +
                  ') && mount --bind "$1" /etc && echo ready && exec sleep infinity')
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script,
                                        "sh", str(copy)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, start_new_session=True)
        if self.holder.stdout.readline() != b"ready\n":
            self.holder.kill()
            _, err = self.holder.communicate()
            raise OSError(f"no private /etc: {err.decode(errors='replace').strip()}")
        self.etc = Path(f"/proc/{self.holder.pid}/root/etc")

    def command(self, argv, cwd):
        return ["nsenter", f"--mount=/proc/{self.holder.pid}/ns/mnt", f"--wd={cwd}", "--", *argv]

    def put(self, relative, data):
        """A file under the private /etc, such as a bundle of trusted authorities."""
        path = self.etc / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.unlink(missing_ok=True)  # a link in the copy may lead out of it, as /etc/resolv.conf often does
        path.write_bytes(data)

    def mount_tmpfs(self, target, options):
        """A small file system at target that only the runs in this namespace see; returns the path through which
        the test reaches it."""
        subprocess.run(self.command(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(target)], "/"), check=True,
                       capture_output=True)
        return Path(f"/proc/{self.holder.pid}/root") / Path(target).relative_to("/")

    def unmount(self, target):
        subprocess.run(self.command(["umount", str(target)], "/"), check=True, capture_output=True)

    def clear(self):
        for name in self.STORES:
            shutil.rmtree(self.etc / name, ignore_errors=True)

    def close(self):
        self.holder.kill()
        self.holder.wait()


def start_private_etc(folder):
    """A private /etc, or None with the reason when this machine cannot make one (no root rights)."""
    if not (shutil.which("unshare") and shutil.which("nsenter")):
        return None, "no private /etc: unshare or nsenter is not installed"
    try:
        return PrivateEtc(folder), ""
    except OSError as error:
        return None, str(error)


class Display:
    """A virtual X display of its own, so parallel test runs never share one."""

    def __init__(self):
        read_end, write_end = os.pipe()
        errors = tempfile.TemporaryFile()
        try:
            self.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=errors, start_new_session=True)
        finally:
            os.close(write_end)
        try:
            number = b""
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], 30)
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    self.close()
                    errors.seek(0)
                    said = [line.replace("(EE)", "").strip() for line in errors.read().decode(errors="replace")
                            .splitlines()]
                    said = " ".join([line for line in said if line][-4:])
                    raise OSError("Xvfb did not report a display: " + (
                        said or (f"it ended with status {self.server.returncode}" if ready else "none within 30 s")))
                number += chunk
        finally:
            os.close(read_end)
            errors.close()
        self.name = ":" + number.decode().strip()

    def xdotool(self, *args, timeout=60):
        return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": self.name},
                              capture_output=True, text=True, timeout=timeout)

    def visible_window(self, caption):
        found = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(caption) + "$")
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def press_ok(self, window):
        """OK is the box's default button: focus the box and press Enter through the display."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", "Return")

    def close(self):
        self.server.terminate()
        try:
            self.server.wait(10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()


class WineDesktop:
    """A display with a Wine of its own. Wine's desktop process belongs to the wineserver and draws
    on the display of the program that started it, so each display gets its own wineserver, on a
    copy of the prepared Wine prefix."""

    def __init__(self, folder, private_etc=None):
        self.private_etc = private_etc
        self.display = Display()
        base = Path(os.environ.get("WINEPREFIX") or Path.home() / ".wine")
        self.prefix = folder / "wineprefix"
        self.env = {"WINEPREFIX": str(self.prefix), "DISPLAY": self.display.name}
        try:
            subprocess.run(["cp", "-a", str(base), str(self.prefix)], check=True, timeout=600)
            # Kept up with its services started, so that no test waits for them (minutes where Wine
            # runs emulated).
            self.wineserver("-p")
            subprocess.run(self.command(["wine", "cmd", "/c", "exit"], folder),
                           env={**os.environ, **self.env, "WINEDEBUG": "-all"},
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           timeout=2400, check=True)
        except (OSError, subprocess.SubprocessError):
            self.close()
            raise

    def command(self, argv, cwd):
        """Wine opens files in its server: both run where the player's machine is imitated."""
        return self.private_etc.command(argv, cwd) if self.private_etc else argv

    def wineserver(self, *args):
        subprocess.run(self.command(["wineserver", *args], self.prefix.parent), env={**os.environ, **self.env},
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
                       check=True)

    def close(self):
        try:
            self.wineserver("-k")
        except (OSError, subprocess.SubprocessError):
            pass
        self.display.close()
        shutil.rmtree(self.prefix, ignore_errors=True)


def start_desktop(folder, private_etc):
    """A Wine desktop on a display of its own, or None with the reason when it cannot start here."""
    if not (shutil.which("Xvfb") and shutil.which("xdotool")):
        return None, "Xvfb or xdotool is not installed"
    try:
        return WineDesktop(folder, private_etc), ""
    except (OSError, subprocess.SubprocessError) as error:
        return None, f"the display or its Wine cannot start: {error}"


class Game:
    """A game folder holding the program and the stand-in libraries."""

    def __init__(self, system, folder, desktop=None, root=None):
        self.system = system
        self.folder = folder
        self.desktop = desktop
        # Linux runs go into this PrivateEtc when set; Windows runs always go where their desktop's Wine is.
        self.private_etc = None
        self.root = root  # Linux: a system root holding the folder, entered through chroot
        info = SYSTEMS[system]
        self.ext = info["ext"]
        self.program = info["program"]
        program = Path(LINUX_PROGRAM) if system == "linux" and LINUX_PROGRAM else info["build"] / self.program
        shutil.copy2(program, folder / self.program)
        for lib in (info["build"] / "standin").glob("*" + self.ext):
            shutil.copy2(lib, folder / lib.name)
        self.asoundrc = None

    def own_alsa_devices(self, config):
        """Devices of the test's own in ALSA's configuration text instead of the audio server; Wine is kept on
        its ALSA driver, so that it reads them too."""
        self.asoundrc = self.folder / "asoundrc"
        self.asoundrc.write_text(config)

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

    def run(self, *args, env=None, timeout=120, cwd_fd=None):
        """Runs the program in the game folder, or (Linux) in the open directory cwd_fd."""
        for name in ("standin_trace.log", "standin_console.log"):
            (self.folder / name).unlink(missing_ok=True)
        full_env = dict(os.environ)
        for name in ("CLICOLOR_FORCE", "NO_COLOR"):  # the caller's colour choice must not leak in
            full_env.pop(name, None)
        for name, value in SANITIZER_ENV.items():
            full_env.setdefault(name, value)
        if self.asoundrc:
            full_env["ALSA_CONFIG_PATH"] = str(self.asoundrc)
            full_env["WINEDLLOVERRIDES"] = ";".join(filter(None, [full_env.get("WINEDLLOVERRIDES"), "winepulse.drv=d"]))
        full_env.update(env or {})
        message_box, box_cut, stdout = None, False, ""
        if self.system == "windows":
            timeout = max(timeout, 120)
            if self.desktop:
                full_env.update(self.desktop.env)
                full_env["WINEDEBUG"] = "-all,+msgbox"
                status, stderr, message_box, box_cut = self._run_with_display(
                    self.desktop.command(["wine", self.program, *args], self.folder), full_env, timeout)
            else:
                full_env.pop("DISPLAY", None)
                full_env.setdefault("WINEDEBUG", "-all")
                proc = subprocess.run(["wine", self.program, *args], cwd=self.folder, env=full_env,
                                      capture_output=True, timeout=timeout)
                status, stderr = proc.returncode, proc.stderr
        else:
            elsewhere = {"cwd": "/", "pass_fds": (cwd_fd,), "preexec_fn": lambda: os.fchdir(cwd_fd)}
            program = str(self.folder / self.program) if cwd_fd is not None else "./" + self.program
            cmd = [program, *args]
            if self.private_etc and cwd_fd is None:
                cmd = self.private_etc.command(cmd, self.folder)
            if self.root:
                # The loader finds the program's folder through /proc: the root gets one, mounted in a
                # mount namespace of its own so that it goes away with the run.
                inside = "/" + str(self.folder.relative_to(self.root))
                full_env["ALSA_CONFIG_PATH"] = inside + "/" + self.asoundrc.name
                cmd = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       'mount -t proc proc "$0/proc" && exec chroot "$0" /bin/sh -c \'cd "$0" && exec "$@"\' "$@"',
                       str(self.root), inside, *cmd]
            proc = subprocess.run(cmd, env=full_env, capture_output=True,
                                  timeout=timeout, **(elsewhere if cwd_fd is not None else {"cwd": self.folder}))
            status, stderr, stdout = proc.returncode, proc.stderr, proc.stdout.decode("latin-1")
        files = {}
        for name in ("standin_trace.log", "standin_console.log"):
            try:
                with open(name if cwd_fd is not None else self.folder / name, "rb",
                          opener=lambda path, flags: os.open(path, flags, dir_fd=cwd_fd)) as f:
                    files[name] = f.read().decode("latin-1")
            except FileNotFoundError:
                files[name] = ""
        trace = [[unescape(f) for f in line.split("\t")] for line in files["standin_trace.log"].splitlines()]
        console = files["standin_console.log"]
        # Where i386 programs run under qemu, it reports the abort on standard error itself.
        lines = [line for line in stderr.decode("latin-1").splitlines(keepends=True)
                 if not line.startswith("qemu: uncaught target signal")
                 and not (self.system == "windows" and not I386_NATIVE and QEMU_WINE_NOISE.match(line))]
        wine_debug = "".join(line for line in lines if WINE_DEBUG_LINE.match(line))
        stderr = "".join(line for line in lines if not WINE_DEBUG_LINE.match(line))
        if SANITIZER_REPORT.search(stderr):
            pytest.fail(f"sanitizer report (status {status}):\n{stderr}", pytrace=False)
        return Outcome(status, stderr, trace, console, message_box, box_cut, wine_debug, stdout)

    def _run_with_display(self, cmd, env, timeout):
        """Runs until the program ends; a message box it shows is read and closed with OK."""
        deadline = time.monotonic() + timeout
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen(cmd, cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=err)
            text, cut, window, pressed = None, False, None, 0.0
            try:
                while proc.poll() is None:
                    if time.monotonic() > deadline:
                        raise AssertionError(f"no end within {timeout}s; box text {text!r}, window {window}")
                    if text is None:
                        # Read without moving the offset that the program writes at.
                        traced = BOX_TRACE.search(os.pread(err.fileno(), 1 << 20, 0).decode("latin-1"))
                        if traced:
                            text = unescape_wine(traced[1])
                            cut = bool(traced[2])
                    if text is not None and time.monotonic() - pressed > 3:
                        # The box stays on screen for the two seconds or so that Wine takes to
                        # end the process after OK; press again only if it is still there after that.
                        shown = self.desktop.display.visible_window(BOX_CAPTION)
                        if shown:
                            window = shown
                            self.desktop.display.press_ok(window)
                            pressed = time.monotonic()
                    time.sleep(0.05)
            finally:
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
            if text is not None:
                assert window, f"the box {text!r} was traced but its window {BOX_CAPTION!r} never showed"
            err.seek(0)
            return proc.returncode, err.read(), text, cut


def pytest_configure(config):
    # One audio server for the session, started by the controlling process; pytest's workers inherit its
    # variables. A server that the caller started (the test command's) is used as it is.
    if hasattr(config, "workerinput") or os.environ.get("MOVRIK_AUDIO_SERVER"):
        return
    started = subprocess.run([str(AUDIO_SERVER), "start", str(os.getpid())], capture_output=True, text=True)
    if started.returncode != 0:
        raise pytest.UsageError(f"the audio server for the programs' voice devices did not start:\n{started.stderr}")
    for line in started.stdout.splitlines():
        name, value = shlex.split(line.removeprefix("export "))[0].split("=", 1)
        os.environ[name] = value
    config.audio_server = os.environ["MOVRIK_AUDIO_SERVER"]


def pytest_unconfigure(config):
    folder = getattr(config, "audio_server", None)
    if folder:
        subprocess.run([str(AUDIO_SERVER), "stop", folder], check=False)
        for name in ("MOVRIK_AUDIO_SERVER", "PULSE_SERVER", "PULSE_COOKIE", "ALSA_CONFIG_PATH"):
            os.environ.pop(name, None)


def pytest_collection_modifyitems(config, items):
    # Against another build of the Linux program only the tests that run a program matter.
    if not LINUX_PROGRAM:
        return
    kept = [item for item in items if "game" in getattr(item, "fixturenames", ())]
    config.hook.pytest_deselected(items=[item for item in items if item not in kept])
    items[:] = kept


def left_out_now():
    return [f"left out on purpose: {what} ({setting}=1)" for setting, what in LEAVE_OUT.items() if left_out(setting)]


def pytest_report_header(config):
    lines = left_out_now()
    if "windows" in enabled_systems():
        lines.append("Windows fatal messages: " + ("headless, exit status only" if left_out("MOVRIK_HEADLESS_WINDOWS")
                                                   else "read from the message box under Xvfb"))
    return lines


def pytest_terminal_summary(terminalreporter):
    """Ends with each part of the proof that could not run, once, and with what the settings left out."""
    causes = {line for name in ("error", "failed") for report in terminalreporter.stats.get(name, [])
              for line in report.longreprtext.splitlines() if line.startswith(CANNOT_RUN)}
    for line in sorted(causes) + left_out_now():
        terminalreporter.write_line(line)


@pytest.fixture(scope="session")
def private_etc_session(tmp_path_factory):
    """One private /etc per test process; None where MOVRIK_NO_ROOT=1 leaves it out."""
    if left_out("MOVRIK_NO_ROOT"):
        yield None
        return
    etc, reason = start_private_etc(tmp_path_factory.mktemp("private"))
    if not etc:
        cannot_run(reason, "MOVRIK_NO_ROOT")
    yield etc
    etc.close()


@pytest.fixture
def player_etc(game, private_etc_session):
    """The test's runs see /etc without the test machine's trusted authorities; the test puts in the stores
    it wants. Windows runs always do, where their Wine can be started in it."""
    if left_out("MOVRIK_NO_ROOT"):
        pytest.skip("a private /etc needs root rights (MOVRIK_NO_ROOT=1)")
    if game.system == "windows" and not game.desktop:
        pytest.skip("a Windows run reaches a private /etc through a Wine of its own on a display "
                    "(MOVRIK_HEADLESS_WINDOWS=1)")
    etc = game.desktop.private_etc if game.desktop else private_etc_session
    game.private_etc = etc
    yield etc
    etc.clear()


@pytest.fixture(scope="session")
def wine_desktop(tmp_path_factory, private_etc_session):
    """One display and Wine per test process (each pytest worker has its own), in the private /etc; None where
    MOVRIK_HEADLESS_WINDOWS=1 has the programs run without a display."""
    if left_out("MOVRIK_HEADLESS_WINDOWS"):
        yield None
        return
    desktop, reason = start_desktop(tmp_path_factory.mktemp("wine"), private_etc_session)
    if not desktop:
        cannot_run(reason, "MOVRIK_HEADLESS_WINDOWS")
    yield desktop
    desktop.close()


@pytest.fixture(params=enabled_systems())
def game(request, tmp_path):
    desktop = request.getfixturevalue("wine_desktop") if request.param == "windows" else None
    return Game(request.param, tmp_path, desktop)


def assert_fatal(out, game, message, *, logged=None, whole=True):
    """A fatal end that shows the player message: on Linux on standard error after the log lines,
    on Windows in the message box, with nothing of it on standard error. Returns the log lines."""
    assert out.status == game.fatal_status, out.stderr
    if game.system == "linux":
        shown = out.stderr[len(out.stderr) - len(message):] if whole else out.stderr
        before = out.stderr[:len(out.stderr) - len(message)] if whole else ""
        assert shown == message if whole else shown.startswith(message), out.stderr
    else:
        before = out.stderr
        assert message.splitlines()[0] not in out.stderr
        if game.desktop:
            box = out.message_box
            assert box is not None, "no message box showed"
            if out.message_box_cut:  # only the start of a long text can be compared
                assert message.startswith(box) and len(box) >= 100, box
            else:
                assert box == message if whole else box.startswith(message), box
    if logged is not None:
        assert before == logged
    return before
