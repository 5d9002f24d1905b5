"""The whole launcher idling in the stand-in client: the download client with nothing to do, the voice devices
open on the audio server, the engine running a frame every 10 ms through the per-frame hooks. Reads each
thread's time on a processor (/proc/PID/task/*/schedstat, nanoseconds) over a window and prints table rows
(what, launcher, baseline, ratio, goal, met): the whole process, the engine's main thread, the threads the
launcher starts or serves, and the audio client library's threads. Fails unless the launcher printed its patch
line and is alive at both samples.
  idle_threads.py GAME_FOLDER SECONDS"""
import os
import subprocess
import sys
import time
from pathlib import Path

PATCHED = b"info(patches): Movrik: patches applied with success.\n"
# libpulse names its event loop thread so; the ALSA pulse plugin runs one per open device.
AUDIO_CLIENT_THREADS = {"threaded-ml"}
WARM_UP = 2  # seconds after the patch line, so that start-up is left out
START_LIMIT = 120  # seconds to the patch line, generous for machines that emulate i386


def fail(message):
    print(f"idle_threads.py: {message}", file=sys.stderr)
    sys.exit(1)


def threads(pid):
    """{thread id: (name, nanoseconds on a processor)} of the process's threads."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            name = Path(f"/proc/{pid}/task/{tid}/comm").read_text().strip()
            ns = int(Path(f"/proc/{pid}/task/{tid}/schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended between the listing and the read
        found[int(tid)] = (name, ns)
    if pid not in found:
        fail(f"no time per thread in /proc/{pid}/task/{pid}/schedstat")
    return found


def row(what, percent, goal=None, limit=None):
    met = "-" if limit is None else ("yes" if percent < limit else "NO")
    print(f"{what}\t{percent:.3f}\t-\t-\t{goal or '-'}\t{met}")


def main():
    game, seconds = Path(sys.argv[1]), float(sys.argv[2])
    if not os.environ.get("MOVRIK_AUDIO_SERVER"):
        fail("the launcher needs voice devices that keep real time: run it through scripts/bench.sh, "
             "which starts the audio server")
    log = game / "stderr.log"
    with open(log, "wb") as err:
        proc = subprocess.Popen(["./movrikcoop"], cwd=game, stdout=subprocess.DEVNULL, stderr=err)
    try:
        deadline = time.monotonic() + START_LIMIT
        while PATCHED not in log.read_bytes():
            if proc.poll() is not None:
                fail(f"the launcher ended (status {proc.returncode}) before its patch line:\n"
                     + log.read_text(errors="replace"))
            if time.monotonic() > deadline:
                fail(f"no patch line from the launcher within {START_LIMIT} s")
            time.sleep(0.05)
        time.sleep(WARM_UP)
        if proc.poll() is not None:
            fail(f"the launcher ended (status {proc.returncode}) before the first sample")
        before, start = threads(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, took = threads(proc.pid), time.monotonic() - start
        if proc.poll() is not None:
            fail(f"the launcher ended (status {proc.returncode}) before the second sample")
    finally:
        if proc.poll() is None:
            proc.terminate()
            proc.wait()

    # A thread that ended within the window takes its time with it; an idle launcher has none such.
    if set(before) != set(after):
        fail(f"threads came or went during the window: {sorted(before)} then {sorted(after)}")
    share = {tid: 100 * (after[tid][1] - before[tid][1]) / 1e9 / took for tid in after}
    audio = [tid for tid in after if tid != proc.pid and after[tid][0] in AUDIO_CLIENT_THREADS]
    ours = [tid for tid in after if tid != proc.pid and tid not in audio]
    what = f"idle launcher over {seconds:.0f} s, % of a core:"
    row(f"{what} whole process ({len(after)} threads)", sum(share.values()), "< 2 %", 2)
    row(f"{what} engine's main thread (frames every 10 ms)", share[proc.pid])
    row(f"{what} launcher's {len(ours)} threads (download worker, voice update, device callbacks)",
        sum(share[t] for t in ours), "< 0.5 %", 0.5)
    row(f"{what} audio client library's {len(audio)} threads ({', '.join(sorted(AUDIO_CLIENT_THREADS))})",
        sum(share[t] for t in audio))


if __name__ == "__main__":
    main()
