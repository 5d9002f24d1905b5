"""Resource downloads through the engine's download hooks, against real HTTP and HTTPS servers on 127.0.0.1."""
import errno
import http.server
import os
import random
import socket
import ssl
import subprocess
import threading
import time
from pathlib import Path

import pytest

LARGE_CHUNK = 64 * 1024


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location, status=302):
        self.send_response(status)
        if location is not None:
            self.send_header("Location", location)
        body = b"this is the redirect's own body"
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        server.requests.append(self.path)
        if server.before_answer:
            server.before_answer()
        path = self.path.split("?")[0]
        parts = path.strip("/").split("/")
        if parts[0] == "slow":  # /slow/MS/name: the file after a delay
            time.sleep(int(parts[1]) / 1000)
            return self.send_body(("slow " + parts[-1]).encode())
        if parts[0] == "delay":  # /delay/MS/rest: the file at rest, or 404, after a delay
            time.sleep(int(parts[1]) / 1000)
            path = "/" + "/".join(parts[2:])
            parts = parts[2:]
        if parts[0] == "hop":  # /hop/N/name: N redirects before the file
            n = int(parts[1])
            if n == 0:
                return self.send_body(b"after the hops")
            return self.redirect(f"/hop/{n - 1}/{parts[2]}")
        if parts[0] == "to":  # /to/PORT/rest: a redirect to the plain HTTP server on PORT
            return self.redirect(f"http://127.0.0.1:{parts[1]}/" + "/".join(parts[2:]))
        if parts[0] == "tohttps":  # /tohttps/PORT/rest: a redirect to the HTTPS server on PORT
            return self.redirect(f"https://localhost:{parts[1]}/" + "/".join(parts[2:]))
        if parts[0] == "nolocation":
            return self.redirect(None)
        if parts[0] == "stall":  # answers nothing, until the test ends
            server.stop.wait(120)
            return
        if parts[0] == "headers":  # a success's status and headers, then no body until the test ends
            self.send_response(200)
            self.send_header("Content-Length", "5")
            self.end_headers()
            server.stop.wait(120)
            return
        if parts[0] == "large":  # a body far larger than it sends in a test's time
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            chunk = b"x" * LARGE_CHUNK
            try:
                while not server.stop.is_set():
                    self.wfile.write(chunk)
                    time.sleep(0.02)
            except OSError:
                server.large_aborted.set()
            return
        file = server.root / path.lstrip("/")
        if file.is_file():
            return self.send_body(file.read_bytes())
        return self.send_body(b"not here", 404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, root, context=None):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.requests = []
        self.stop = threading.Event()
        self.large_aborted = threading.Event()
        self.before_answer = None  # called as each request comes in
        if context:
            self.socket = context.wrap_socket(self.socket, server_side=True)
        self.scheme = "https" if context else "http"
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def base(self):
        # The TLS library here matches names, not addresses, against the certificate.
        host = "localhost" if self.scheme == "https" else "127.0.0.1"
        return f"{self.scheme}://{host}:{self.server_address[1]}"

    def close(self):
        self.stop.set()
        self.shutdown()
        self.server_close()


def make_ca(folder, name):
    folder.mkdir(parents=True, exist_ok=True)
    run = lambda *a: subprocess.run(["openssl", *a], cwd=folder, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", f"/CN={name}", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    (folder / "ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext")
    return folder


@pytest.fixture(scope="session")
def cas(tmp_path_factory):
    base = tmp_path_factory.mktemp("ca")
    return {"test": make_ca(base / "test", "Movrik Test CA"), "other": make_ca(base / "other", "Someone Else")}


@pytest.fixture
def files(tmp_path):
    root = tmp_path / "www"
    for rel, data in {"files/maps/stadium.bsp": b"BSP stadium", "files/maps/stadium.res": b"RES",
                      "files/sound/ambience/wind.wav": b"RIFF wind", "files/top.txt": b"top level"}.items():
        (root / rel).parent.mkdir(parents=True, exist_ok=True)
        (root / rel).write_bytes(data)
    return root


@pytest.fixture
def http_server(files):
    server = Server(files)
    yield server
    server.close()


@pytest.fixture
def https_server(files, cas):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cas["test"] / "server.pem", cas["test"] / "server.key")
    server = Server(files, context)
    yield server
    server.close()


@pytest.fixture
def dl_game(game, cas):
    """A game folder whose program trusts the test CA."""
    (game.folder / "cacert.pem").write_bytes((cas["test"] / "ca.pem").read_bytes())
    return game


def downloads(game):
    return game.folder / "svencoop_downloads"


def scenario(game, base, *lines, level="stadium"):
    game.scenario("".join(f"{line}\n" for line in [f"level_name {level}", f"download_url {base}", *lines]))


def queued_line(game, url, rel):
    dest = game.native(downloads(game).resolve()) + "/" + rel
    return f"Queued download task type map for URL {url} to {dest}\n"


def test_whole_road_of_a_map_download(dl_game, http_server):
    game = dl_game
    base = http_server.base + "/slow/300/files"  # each file takes a while, so the progress shows
    scenario(game, base,
             "http_can_use", "http_mark_map",
             "http_queue maps/stadium.bsp", "http_queue maps/stadium.res", "http_queue top.txt",
             "http_queue_size",
             "http_update_until_retry 20000",
             "http_can_use", "http_queue_size",
             "http_update",
             "http_cancel", "http_can_use",
             *[f"disconnect {n}" for n in range(1, 5 if game.system == "windows" else 3)])
    out = game.run()
    assert out.status == 0, out.stderr
    assert out.events("http_update_until_retry") == [["retry"]]
    for rel in ("maps/stadium.bsp", "maps/stadium.res", "top.txt"):
        name = rel.split("/")[-1]
        assert (downloads(game) / rel).read_bytes() == f"slow {name}".encode()
        assert queued_line(game, f"{base}/{rel}", rel if "/" in rel else "/" + rel) in out.console
    # Fetched in queue order, one after another.
    assert [r.split("/")[-1] for r in http_server.requests] == ["stadium.bsp", "stadium.res", "top.txt"]

    can_use = out.events("cl_can_use_http_download")
    assert can_use == [["1"], ["0"], ["1"]]  # before, after the download marked the map, after cancel
    sizes = out.events("cl_get_download_queue_size")
    assert sizes[-1] == ["0"] and int(sizes[0][0]) in (2, 3)

    texts = [t[0] for t in out.events("setSecondaryProgressBarText")]
    fractions = [f[0] for f in out.events("setSecondaryProgressBarProgress")]
    # The file in hand counts as one to come, so the total stays 3.
    assert "Completed 2 files out of 3" in texts
    allowed = {"Completed 0 files out of 3": "0.000", "Completed 1 files out of 3": "0.333",
               "Completed 2 files out of 3": "0.667"}
    assert all(allowed.get(t) == f for t, f in zip(texts, fractions)), list(zip(texts, fractions))
    assert len(out.events("setLoadingProgressBarStatusText")) == len(texts)
    assert set(t[0] for t in out.events("setLoadingProgressBarStatusText")) == {"#GameUI_VerifyingAndDownloading"}

    names = [t[0] for t in out.trace]
    # All done: the bar stops, then the engine is told to reconnect, and no progress call follows.
    end = names.index("http_update_until_retry")
    assert names[end - 2:end] == ["stopLoadingProgressBar", "cbuf"]
    assert out.events("cbuf") == [["retry\n"]]
    assert "setSecondaryProgressBarText" not in names[end:]  # the update after the reconnect does nothing
    assert "engineHttp: resetting\n" in out.console
    # Every disconnect site reaches the hook, which then runs the engine's own disconnect.
    sites = 4 if game.system == "windows" else 2
    assert out.console.count("engineHttp: client disconnected with missing resource error, "
                             "stopping all HTTP requests\n") == sites
    assert names.count("cl_disconnect") == sites
    assert not any(n.startswith("orig_") and "http" in n for n in names)
    assert not list(downloads(game).rglob("*.part*"))


@pytest.mark.parametrize("ending", ["/", "//"])
def test_address_ending_in_slash_is_joined_directly(dl_game, http_server, ending):
    game = dl_game
    base = http_server.base + "/files" + ending
    scenario(game, base, "http_queue maps/stadium.bsp", "http_update_until_retry 20000")
    out = game.run()
    assert queued_line(game, base + "maps/stadium.bsp", "maps/stadium.bsp") in out.console
    assert (downloads(game) / "maps/stadium.bsp").read_bytes() == b"BSP stadium"


DEBIAN_BUNDLE, FEDORA_BUNDLE = "ssl/certs/ca-certificates.crt", "pki/ca-trust/extracted/pem/tls-ca-bundle.pem"


@pytest.mark.parametrize("beside, stores, fetched_on", [
    ("test", {}, {"linux", "windows"}),  # nothing of the machine's is needed
    ("other", {}, set()),
    # cacert.pem replaces the system's authorities, it does not add to them
    ("other", {DEBIAN_BUNDLE: "test", "ssl/certs/test.pem": "test"}, set()),
    # the first system bundle found; Windows carries its own and never looks at the machine's folders
    (None, {DEBIAN_BUNDLE: "test", "ssl/certs/test.pem": "test"}, {"linux"}),
    (None, {DEBIAN_BUNDLE: "other", FEDORA_BUNDLE: "test"}, set()),
    (None, {FEDORA_BUNDLE: "test"}, {"linux"}),
    (None, {}, set()),
], ids=["beside", "untrusted", "beside-replaces-system", "debian", "first-bundle-only", "fedora", "none"])
def test_trusted_authorities_on_a_machine_without_the_test_machines(dl_game, player_etc, https_server, cas,
                                                                     beside, stores, fetched_on):
    game = dl_game
    if beside:
        (game.folder / "cacert.pem").write_bytes((cas[beside] / "ca.pem").read_bytes())
    else:
        (game.folder / "cacert.pem").unlink()
    for path, ca in stores.items():
        player_etc.put(path, (cas[ca] / "ca.pem").read_bytes())
    scenario(game, https_server.base + "/files", "http_queue maps/stadium.bsp", "http_update_until_retry 20000")
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]], out.stderr
    target = downloads(game) / "maps/stadium.bsp"
    if game.system in fetched_on:
        assert target.read_bytes() == b"BSP stadium", out.stderr
    else:
        assert not target.exists()
        assert "got status code 60" in out.stderr, out.stderr  # the peer's certificate was not verified
        assert not (downloads(game) / "maps").exists()


def test_missing_file_is_cleaned_up_and_counts_as_done(dl_game, http_server):
    game = dl_game
    base = http_server.base + "/delay/300/files"  # slow enough that every stage shows on the bar
    scenario(game, base, "http_queue maps/gone.bsp", "http_queue maps/stadium.bsp", "http_queue maps/stadium.res",
             "http_update_until_retry 20000")
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]]
    # A failed file counts in the total but not as completed: after it has failed and one more has arrived,
    # the bar reads 1 of 3.
    shown = list(zip([t[0] for t in out.events("setSecondaryProgressBarText")],
                     [f[0] for f in out.events("setSecondaryProgressBarProgress")]))
    assert ("Completed 1 files out of 3", "0.333") in shown
    assert set(shown) <= {("Completed 0 files out of 3", "0.000"), ("Completed 1 files out of 3", "0.333")}
    assert out.events("cbuf") == [["retry\n"]]
    url = base + "/maps/gone.bsp"
    trace = [line for line in out.stderr.splitlines() if line.startswith("curlbridge: ")]
    assert trace[:6] == [f"curlbridge: url {url}",
                         f"curlbridge: out_dir_path {game.native(downloads(game).resolve())}/maps",
                         f"curlbridge: out_full_path {game.native(downloads(game).resolve())}/maps/gone.bsp",
                         "curlbridge: before unlink", "curlbridge: before rmdir", "curlbridge: done removin"]
    assert f"error(download_client): DownloadClient: failed to URL {url} - got status code 22\n" in out.stderr
    assert ("error(download_client): DownloadClient: failed to process task for file gone.bsp with DownloadFailed\n"
            in out.stderr)
    assert sorted(p.name for p in (downloads(game) / "maps").iterdir()) == ["stadium.bsp", "stadium.res"]


@pytest.fixture(params=["files", "bytes"])
def full_downloads(request, game, player_etc):
    """The download folder on a small file system of its own, full of files (none can be made) or of bytes (files
    can be made, not written); files/maps/ and headers/ are there already."""
    folder = downloads(game)
    folder.mkdir()
    inside = player_etc.mount_tmpfs(folder, "size=16k,nr_inodes=16")
    (inside / "files" / "maps").mkdir(parents=True)
    (inside / "headers").mkdir()
    try:
        if request.param == "files":
            for n in range(16):
                (inside / f"filler{n}").touch()
        else:
            fd = os.open(inside / "filler", os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(fd, bytes(4096)):
                    pass
            finally:
                os.close(fd)
    except OSError as error:
        assert error.errno == errno.ENOSPC
    yield request.param, inside
    player_etc.unmount(folder)


def test_full_disk_is_named_and_a_missing_file_keeps_its_code(game, full_downloads, http_server):
    full_of, inside = full_downloads
    base = http_server.base
    cannot_make = ["files/maps/stadium.bsp", "files/sound/ambience/wind.wav"]
    if full_of == "files":
        # Its body never comes: the transfer must end at the answer, not wait for the body to fail its write.
        cannot_make.append("headers/x.bsp")
    scenario(game, base, "http_queue files/maps/gone.bsp", *[f"http_queue {rel}" for rel in cannot_make],
             "http_update_until_retry 20000")
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]], out.stderr
    folder = game.native(downloads(game).resolve())
    lines = out.stderr.splitlines()
    for rel in cannot_make:
        assert lines.count(f"curlbridge: cannot write {folder}/{rel}: No space left on device") == 1, out.stderr
        assert f"failed to URL {base}/{rel} - got status code 23\n" in out.stderr
    assert out.stderr.count("curlbridge: cannot write") == len(cannot_make)
    # The server's answer is the reason a missing file failed, whether or not it could have been stored.
    assert f"failed to URL {base}/files/maps/gone.bsp - got status code 22\n" in out.stderr
    assert not list(inside.rglob("*.bsp*")) and not list(inside.rglob("*.wav*"))


def test_failed_redownload_keeps_the_old_file(dl_game, http_server):
    game = dl_game
    old = downloads(game) / "maps" / "gone.bsp"
    old.parent.mkdir(parents=True)
    old.write_bytes(b"the old map")
    scenario(game, http_server.base + "/files", "http_queue maps/gone.bsp", "http_update_until_retry 20000")
    out = game.run()
    assert "got status code 22" in out.stderr
    assert old.read_bytes() == b"the old map"
    assert sorted(p.name for p in old.parent.iterdir()) == ["gone.bsp"]


@pytest.mark.parametrize("there", ["before", "made during the transfer"])
def test_successful_download_replaces_the_file_there(dl_game, http_server, there):
    game = dl_game
    target = downloads(game) / "maps" / "stadium.bsp"
    if there == "before":
        target.parent.mkdir(parents=True)
        target.write_bytes(b"the old map")
    else:
        http_server.before_answer = lambda: target.write_bytes(b"someone else's map")
    scenario(game, http_server.base + "/files", "http_queue maps/stadium.bsp", "http_update_until_retry 20000")
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]], out.stderr
    assert target.read_bytes() == b"BSP stadium"
    assert sorted(p.name for p in target.parent.iterdir()) == ["stadium.bsp"]


def test_url_that_failed_once_is_not_tried_again(dl_game, http_server):
    game = dl_game
    base = http_server.base + "/files"
    scenario(game, base, "http_queue maps/gone.bsp", "http_update_until_retry 20000",
             "http_queue maps/gone.bsp", "http_queue maps/gone.bsp", "sleep 300")
    out = game.run()
    # The reset of the finished download forgot the failure, so the second round fetches it once more.
    assert http_server.requests.count("/files/maps/gone.bsp") == 2
    assert out.stderr.count("with DownloadAlreadyFailed") == 1


@pytest.mark.parametrize("path, fetched", [
    ("/hop/3/x.bsp", b"after the hops"),
    ("/hop/5/x.bsp", b"after the hops"),
    ("/hop/6/x.bsp", None),       # more than five redirects
    ("/nolocation/x.bsp", None),  # a redirect without a target is not the file
])
def test_redirects(dl_game, http_server, path, fetched):
    game = dl_game
    base, rel = http_server.base + path.rsplit("/", 1)[0], path.rsplit("/", 1)[1]
    scenario(game, base, f"http_queue {rel}", "http_update_until_retry 20000")
    out = game.run()
    target = downloads(game) / rel
    if fetched:
        assert target.read_bytes() == fetched
    else:
        assert not target.exists()
        assert "failed to process task for file x.bsp with DownloadFailed" in out.stderr
    assert "redirect's own body" not in (target.read_text() if target.exists() else "")


def test_https_never_redirects_down_to_http(dl_game, https_server, http_server):
    game = dl_game
    h, s = http_server.server_address[1], https_server.server_address[1]
    scenario(game, f"{https_server.base}/to/{h}", "http_queue files/top.txt", "http_update_until_retry 20000")
    out = game.run()
    assert "got status code 1\n" in out.stderr  # unsupported protocol
    assert http_server.requests == []
    assert not list(downloads(game).iterdir())

    # Up from HTTP to HTTPS is fine; down again later in the same chain is not.
    scenario(game, f"{http_server.base}/tohttps/{s}", "http_queue files/top.txt", "http_update_until_retry 20000")
    out = game.run()
    assert (downloads(game) / "files/top.txt").read_bytes() == b"top level"
    scenario(game, f"{http_server.base}/tohttps/{s}/to/{h}", "http_queue files/maps/stadium.bsp",
             "http_update_until_retry 20000")
    out = game.run()
    assert "got status code 42\n" in out.stderr  # ended before the request
    assert "/files/maps/stadium.bsp" not in http_server.requests
    assert not (downloads(game) / "files/maps").exists()


def test_stalled_server_ends_the_transfer(dl_game, http_server):
    game = dl_game
    scenario(game, http_server.base, "http_queue stall/x.bsp", "http_update_until_retry 60000")
    start = time.monotonic()
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]]
    assert "got status code 28" in out.stderr  # timed out
    assert time.monotonic() - start < 50
    assert not (downloads(game) / "stall").exists()


@pytest.mark.parametrize("how", ["http_stop", "http_cancel", "disconnect 2"])
def test_stop_cancel_and_disconnect_abort_a_large_transfer(dl_game, http_server, how):
    game = dl_game
    scenario(game, http_server.base, "http_queue large/big.bsp", "sleep 1000", "http_update", how,
             "http_update", "http_queue_size")
    start = time.monotonic()
    out = game.run()
    assert out.status == 0, out.stderr
    assert time.monotonic() - start < 30
    assert "got status code 42" in out.stderr  # aborted
    assert not (downloads(game) / "large").exists()
    assert out.events("cl_get_download_queue_size") == [["0"]]
    # The file in hand is still to come; the update after the stop has nothing to show.
    assert out.events("setSecondaryProgressBarText") == [["Completed 0 files out of 1"]]
    assert out.events("setSecondaryProgressBarProgress") == [["0.000"]]


def test_slow_last_file_keeps_the_frames_coming(dl_game, http_server):
    game = dl_game
    scenario(game, http_server.base, "http_queue files/maps/stadium.bsp", "http_queue slow/3000/maps/last.bsp",
             "http_update_until_retry 20000")
    out = game.run()
    assert out.events("http_update_until_retry") == [["retry"]], out.stderr
    texts = [t[0] for t in out.events("setSecondaryProgressBarText")]
    # About a frame per 10 ms while the last file takes 3 s; a frame that waited for it would show a handful.
    assert len(texts) >= 100, len(texts)
    assert texts[-1] == "Completed 1 files out of 2"
    # The reconnect follows the end of the last file.
    assert (downloads(game) / "slow/3000/maps/last.bsp").read_bytes() == b"slow last.bsp"
    names = [t[0] for t in out.trace]
    end = names.index("http_update_until_retry")
    assert names[end - 2:end] == ["stopLoadingProgressBar", "cbuf"]


def test_cancel_during_the_last_file_returns_promptly(dl_game, http_server):
    game = dl_game
    scenario(game, http_server.base, "http_queue files/top.txt", "http_queue large/big.bsp", "sleep 1000",
             "http_update", "http_cancel", "http_update")
    start = time.monotonic()
    out = game.run()
    assert out.status == 0, out.stderr
    assert time.monotonic() - start < 30
    assert http_server.large_aborted.wait(10)
    assert out.events("setSecondaryProgressBarText") == [["Completed 1 files out of 2"]]
    assert out.events("cbuf") == []
    assert "engineHttp: resetting\n" in out.console
    assert "got status code 42" in out.stderr  # aborted
    assert (downloads(game) / "files/top.txt").read_bytes() == b"top level"
    assert not (downloads(game) / "large").exists()


def test_game_ending_during_a_large_transfer_exits_promptly(dl_game, http_server):
    game = dl_game
    target = downloads(game) / "large" / "big.bsp"
    target.parent.mkdir(parents=True)
    target.write_bytes(b"the old map")
    scenario(game, http_server.base, "http_queue large/big.bsp", "sleep 1000")
    start = time.monotonic()
    out = game.run()
    assert out.status == 0, out.stderr
    assert time.monotonic() - start < 30
    assert http_server.large_aborted.wait(10)
    assert "got status code 42" in out.stderr
    assert target.read_bytes() == b"the old map"
    assert sorted(p.name for p in target.parent.iterdir()) == ["big.bsp"]  # nothing partial beside it


@pytest.fixture
def unanswered_name_server(player_etc):
    """The runs' only name server: a UDP socket on a loopback address of its own that reads every query and
    answers none. The system's resolver asks it again and again for minutes before it gives up."""
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    while True:
        address = f"127.53.{random.randrange(1, 255)}.{random.randrange(1, 255)}"
        try:
            server.bind((address, 53))
            break
        except OSError as error:
            if error.errno != errno.EADDRINUSE:
                raise
    server.settimeout(0.1)
    queries, done = [], threading.Event()

    def read():
        while not done.is_set():
            try:
                queries.append(server.recv(4096))
            except socket.timeout:
                pass

    reader = threading.Thread(target=read)
    reader.start()
    resolv_conf = player_etc.etc / "resolv.conf"
    before = resolv_conf.read_bytes() if resolv_conf.exists() else b""
    player_etc.put("resolv.conf", f"nameserver {address}\noptions timeout:30 attempts:5\n".encode())
    yield queries
    player_etc.put("resolv.conf", before)
    done.set()
    reader.join()
    server.close()


@pytest.mark.parametrize("how", ["http_stop", "http_cancel", "disconnect 1", "exit"])
def test_unanswered_name_lookup_holds_up_no_stop_and_no_exit(game, unanswered_name_server, how):
    # A stop or an exit that waited for the lookup would not end within the run's time.
    after = [] if how == "exit" else [how, "http_queue_size"]
    scenario(game, "http://nowhere.test/files", "http_queue maps/x.bsp", "sleep 1000", *after)
    out = game.run(timeout=60)
    assert out.status == 0, out.stderr
    assert any(b"\x07nowhere\x04test\x00" in query for query in unanswered_name_server)  # it was being looked up
    assert "got status code 42" in out.stderr  # aborted
    if how != "exit":
        assert out.events("cl_get_download_queue_size") == [["0"]]


def test_url_of_256_bytes_is_queued_and_257_is_not(dl_game, http_server):
    game = dl_game
    base = http_server.base + "/files"
    room = 256 - len(base) - 1
    fits, too_long = "a" * (room - 4) + ".bsp", "a" * (room - 3) + ".bsp"
    scenario(game, base, f"http_queue {too_long}", "http_update", f"http_queue {fits}")
    out = game.run()
    assert f"engineHttp: failed to queue download for {too_long} with NoSpaceLeft\n" in out.console
    assert queued_line(game, f"{base}/{fits}", "/" + fits) in out.console
    # The refused file did not start a download: its update call showed nothing.
    assert out.events("setSecondaryProgressBarText") == []


def test_empty_download_address(dl_game):
    game = dl_game
    game.scenario("level_name stadium\nhttp_queue maps/stadium.bsp\nhttp_update\n")
    out = game.run()
    assert "engineHttp: failed to queue download for maps/stadium.bsp with EmptyDownloadUrl\n" in out.console
    assert out.events("setSecondaryProgressBarText") == []
    assert not list(downloads(game).iterdir())


HOSTILE = {
    "both": ["/etc/x.bsp", "../x.bsp", "maps/../../x.bsp", "maps//x.bsp", "maps/", ".."],
    "windows": ["C:x.bsp", "C:\\x.bsp", "\\x.bsp", "\\\\host\\share\\x.bsp", "maps\\..\\..\\x.bsp",
                "maps/x.bsp:stream", "maps/.. /x.bsp", "maps/nul.bsp", "COM1.bsp", "maps/con /x.bsp"],
}


def test_hostile_paths_are_refused_before_anything_is_queued(dl_game, http_server):
    game = dl_game
    paths = HOSTILE["both"] + (HOSTILE["windows"] if game.system == "windows" else [])
    scenario(game, http_server.base + "/files", *[f"http_queue {game.scenario_arg(p)}" for p in paths],
             "http_update", "http_queue_size")
    out = game.run()
    for path in paths:
        assert f"engineHttp: failed to queue download for {path} with InvalidResourcePath\n" in out.console
    assert "Queued download task" not in out.console
    assert out.events("cl_get_download_queue_size") == [["0"]]
    assert out.events("setSecondaryProgressBarText") == []
    assert http_server.requests == []
    # Only this game's own tree: the tests beside it fetch files of that name on purpose.
    assert not list(game.folder.rglob("x.bsp")) and not (game.folder.parent / "x.bsp").exists()
    assert not Path("/etc/x.bsp").exists()
    assert not list(downloads(game).iterdir())


def test_engine_keeps_its_own_downloader_when_switched_off(dl_game, http_server):
    game = dl_game
    game.config(".{ .input = .{ .disable_focus_key_clear = true }, .voice = .{ .bitrate = 24000, "
                ".min_average_volume = 100 }, .renderer = .{ .auto_model_download = true }, "
                ".sound = .{ .cache_word_files = true }, .http = .{ .new_resource_downloader = false } }\n")
    scenario(game, http_server.base + "/files", "http_queue maps/stadium.bsp", "http_update", "http_can_use",
             "http_stop", "disconnect 1")
    out = game.run()
    assert out.status == 0, out.stderr
    names = [t[0] for t in out.trace]
    for event in ("orig_cl_queue_http_download", "orig_cl_http_update", "orig_cl_can_use_http_download",
                  "orig_cl_http_stop_f", "cl_disconnect"):
        assert event in names
    assert "engineHttp" not in out.console and http_server.requests == []


def test_download_folder_that_is_a_file_is_fatal(game):
    (game.folder / "svencoop_downloads").write_text("not a folder")
    out = game.run()
    assert out.status == game.fatal_status
    if game.system == "linux":  # a Windows message box has no window to show in here
        assert out.stderr.endswith("Failed to start Movrik's download client with error NotDir.\n"
                                   "Did you put Movrik in your Sven Coop folder?\n")
    assert out.events("run") == []
