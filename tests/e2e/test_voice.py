"""Voice chat through real audio devices: ALSA's file plugin reads a known signal as the default capture
device and writes the default playback device into a pipe, for the launcher (and Wine's ALSA driver alike)."""
import json
import math
import os
import struct
import subprocess
import threading
import time
import zlib

import pytest

from conftest import REPO, built

RATE = 48000
TONE = 440.0
AMPLITUDE = 0.5
SENDER_BASE = 0x011000012FFDDD24
DECODER = REPO / "build" / "linux-i386" / "tests" / "voice_frame_decode"
OPUS_FRAME_SIZES = {120, 240, 480, 960, 1920, 2880, 3840, 4800, 5760}


class AudioDevices:
    """A microphone that speaks a 440 Hz tone in real time and a speaker whose samples are kept."""

    def __init__(self, game):
        self.mic = game.folder / "mic.fifo"
        self.speaker = game.folder / "speaker.fifo"
        os.mkfifo(self.mic)
        os.mkfifo(self.speaker)
        # Behind a plug, so a device opened as stereo or at another rate (Wine's) still gets 48 kHz mono floats.
        def fixed(file_pcm):
            return "{ type plug slave { pcm { %s } format FLOAT_LE channels 1 rate %d } }" % (file_pcm, RATE)
        capture = fixed('type file slave.pcm { type null } file "/dev/null" infile "%s" format "raw"' % self.mic)
        playback = fixed('type file slave.pcm { type null } file "%s" format "raw"' % self.speaker)
        game.own_alsa_devices("pcm.!default {\n    type asym\n    capture.pcm %s\n    playback.pcm %s\n}\n"
                              % (capture, playback))
        self.stop = threading.Event()
        self.heard = bytearray()
        self.threads = [threading.Thread(target=self._speak, daemon=True),
                        threading.Thread(target=self._listen, daemon=True)]
        for t in self.threads:
            t.start()

    def _speak(self):
        # 100 ms at a time: whole periods of the capture device, so each of its reads of the pipe is whole.
        chunk, n = 4800, 0
        while not self.stop.is_set():
            try:
                with open(self.mic, "wb", buffering=0) as f:  # waits for the device to open it
                    due = time.monotonic()
                    while not self.stop.is_set():
                        samples = [AMPLITUDE * math.sin(2 * math.pi * TONE * (n + i) / RATE) for i in range(chunk)]
                        f.write(struct.pack(f"<{chunk}f", *samples))
                        n += chunk
                        # Real time, as a microphone delivers; time spent blocked is not made up.
                        due = max(due + chunk / RATE, time.monotonic() - 0.1)
                        time.sleep(max(0.0, due - time.monotonic()))
            except (BrokenPipeError, OSError):
                continue

    def _listen(self):
        while not self.stop.is_set():
            try:
                with open(self.speaker, "rb", buffering=0) as f:
                    while not self.stop.is_set():
                        data = f.read(65536)
                        if not data:
                            break
                        if data.strip(b"\0"):
                            self.heard += data
                        time.sleep(0.002)
            except OSError:
                continue

    def close(self):
        self.stop.set()


def tone_share_and_rms(samples, window=960):
    """The median share of each 20 ms window's energy that lies at the tone's frequency, and the RMS.
    A captured tone with a few dropped or repeated pieces keeps most of its energy there; noise or a
    wrong rate does not."""
    shares = []
    w = 2 * math.pi * TONE / RATE
    for start in range(0, len(samples) - window + 1, window):
        part = samples[start:start + window]
        energy = sum(s * s for s in part)
        if energy == 0:
            continue
        re = sum(s * math.cos(w * i) for i, s in enumerate(part))
        im = sum(s * math.sin(w * i) for i, s in enumerate(part))
        shares.append(2 * (re * re + im * im) / window / energy)
    shares.sort()
    rms = math.sqrt(sum(s * s for s in samples) / len(samples))
    return shares[len(shares) // 2], rms


def floats(data):
    data = data[:len(data) // 4 * 4]
    return list(struct.unpack(f"<{len(data) // 4}f", data))


def test_captured_tone_is_sent_as_frames_and_received_frames_are_played(game):
    built(DECODER)
    audio = AudioDevices(game)
    game.scenario(
        "local_player 2\nvoice_scale 0.5\nvoice_channel 0 3\n"
        # The update thread first sees the engine not recording, then recording.
        "recording false\nsleep 100\nrecording true\nsleep 400\n"
        + "".join(f"voice_get_compressed_data 8192\nvoice_loopback {1 + i % 2} 0\n" for i in range(4))
        + "voice_channel_state 0\nrecording false\nsleep 800\n"
        "recording true\nsleep 300\nvoice_get_compressed_data 8192\n"
        "recording false\nsleep 100\n")
    try:
        out = game.run()
    finally:
        audio.close()
    assert out.status == 0, out.stderr
    assert "(voice)" not in out.stderr, out.stderr

    frames = [bytes.fromhex(data) for length, data in out.events("voice_compressed_data")]
    assert len(frames) == 5 and all(frames), out.events("voice_compressed_data")
    for i, frame in enumerate(frames):
        assert struct.unpack_from("<Q", frame)[0] == SENDER_BASE + 2
        assert struct.unpack_from("<I", frame, len(frame) - 4)[0] == zlib.crc32(frame[:-4])
        # Only the first frame after recording starts carries the decoder reset.
        has_reset = frame[11:16] == bytes([6, 4, 0, 0xFF, 0xFF])
        assert has_reset == (i in (0, 4)), i

    decoded_file = game.folder / "decoded.raw"
    listing = subprocess.run([str(DECODER), str(decoded_file)], input="\n".join(f.hex() for f in frames) + "\n",
                             capture_output=True, text=True, check=True).stdout.split("\n")
    counts = [line.split()[1:] for line in listing if line]
    assert counts[0][0] == "reset" and counts[4][0] == "reset"
    sizes = [int(c[-1]) for c in counts]
    assert all(size in OPUS_FRAME_SIZES for size in sizes), counts
    assert sizes[0] >= 1920, counts  # half a second of speech were waiting for the first frame
    tone = floats(decoded_file.read_bytes())[:sum(sizes[:4])][480:]  # past the codec's start-up
    share, rms = tone_share_and_rms(tone)
    assert share > 0.9 and abs(rms - AMPLITUDE / math.sqrt(2)) < 0.1, (share, rms)

    # The received frames marked the channel as speaking and reached the speaker at half volume.
    assert out.events("clSetVoiceStatus") == [["3", "1"]] * 4
    assert out.events("voice_channel") == [["0", "3", "0", "0.200"]]
    played = [s for s in floats(bytes(audio.heard)) if s != 0.0]
    assert len(played) >= sum(sizes[:4]) * 0.9, len(played)
    share, rms = tone_share_and_rms(played[480:])
    assert share > 0.9 and abs(rms - AMPLITUDE / 2 / math.sqrt(2)) < 0.06, (share, rms)


def audio_server_streams(tag):
    """The sink and source names of the audio server's streams from clients marked with tag."""
    def listing(kind):
        out = subprocess.run(["pactl", "--format=json", "list", kind], capture_output=True, text=True, check=True)
        return json.loads(out.stdout)
    clients = {c["index"] for c in listing("clients") if c["properties"].get("movrik.test") == tag}
    sinks = {s["index"]: s["name"] for s in listing("sinks")}
    sources = {s["index"]: s["name"] for s in listing("sources")}
    return ({sinks[i["sink"]] for i in listing("sink-inputs") if int(i["client"]) in clients},
            {sources[o["source"]] for o in listing("source-outputs") if int(o["client"]) in clients})


def test_devices_are_the_audio_servers_null_sink_and_source(game):
    """Without devices of a test's own, a run plays into the session's audio server (the Linux program
    through ALSA's pulse plugin, Wine through its own driver) and, while recording, captures from it."""
    tag = f"{os.getpid()}-{id(game)}"
    game.scenario("recording true\nsleep 1500\nrecording false\nsleep 100\n")
    seen_sinks, seen_sources, done = set(), set(), threading.Event()

    def watch():
        while not done.wait(0.1):
            sinks, sources = audio_server_streams(tag)
            seen_sinks.update(sinks)
            seen_sources.update(sources)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        out = game.run(env={"PULSE_PROP": f"movrik.test={tag}"})
    finally:
        done.set()
        watcher.join()
    assert out.status == 0, out.stderr
    assert seen_sinks == {"movrik_speaker"} and seen_sources == {"movrik_microphone"}, (seen_sinks, seen_sources)


def test_no_capture_device_leaves_voice_without_input(game):
    # The speaker is the audio server's, through ALSA's pulse plugin.
    game.own_alsa_devices("pcm.!default {\n    type asym\n    playback.pcm { type pulse }\n"
                          '    capture.pcm { type file slave.pcm { type null } file "/dev/null" infile "/nonexistent/mic" }\n}\n')
    game.scenario("recording true\nsleep 100\nvoice_get_compressed_data 8192\nrecording false\nsleep 100\n")
    out = game.run()
    assert out.status == 0, out.stderr
    assert "error(voice): Failed to init capture device with code " in out.stderr
    assert "warning(voice): Movrik: Audio input device is unavailable\n" in out.stderr
    assert "error(voice): GetCompressedData: encoder is unavailable\n\n" in out.stderr
    assert out.events("voice_compressed_data") == [["0", ""]]


@pytest.mark.parametrize("disable", [True, False])
def test_focus_key_clear_switch(game, disable):
    flag = "true" if disable else "false"
    game.config(".{ .input = .{ .disable_focus_key_clear = %s }, .voice = .{ .bitrate = 24000, .min_average_volume = 100 },"
                " .renderer = .{ .auto_model_download = false }, .sound = .{ .cache_word_files = false },"
                " .http = .{ .new_resource_downloader = false } }\n" % flag)
    game.scenario("clear_io_states\n")
    out = game.run()
    assert out.status == 0, out.stderr
    assert bool(out.events("clear_io_states")) != disable
    assert out.events("findCvar") == [["voice_scale", "found"]]


def test_dedicated_server_gets_no_voice(game):
    game.own_alsa_devices("")  # no audio device at all
    out = game.run("-dedicated")
    assert out.status == 0, out.stderr
    assert "voice" not in out.stderr
