"""Player model downloads through the renderer hook, from a model server on 127.0.0.1.

The program under test is the build's loopback copy, whose model server address is https://127.0.0.1:28517/.
The port is fixed, so the tests that serve models take a lock and run one at a time."""
import fcntl
import http.server
import shutil
import ssl
import subprocess
import threading
import urllib.parse
from pathlib import Path

import pytest

from conftest import LINUX_PROGRAM, REPO, SYSTEMS, configure_linux_build

PORT = 28517
SWITCHES = (".{{ .input = .{{ .disable_focus_key_clear = true }}, "
            ".voice = .{{ .bitrate = 24000, .min_average_volume = 100 }}, "
            ".renderer = .{{ .auto_model_download = {models} }}, .sound = .{{ .cache_word_files = true }}, "
            ".http = .{{ .new_resource_downloader = true }} }}\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.server.requests.append(self.path)
        # As a web server does: the path is decoded once.
        file = self.server.root / urllib.parse.unquote(self.path).lstrip("/")
        body, status = (file.read_bytes(), 200) if file.is_file() else (b"not here", 404)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class ModelServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root, context):
        super().__init__(("127.0.0.1", PORT), Handler)
        self.root = root
        self.requests = []
        self.socket = context.wrap_socket(self.socket, server_side=True)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def publish(self, name, index):
        """The two files of a model, where the model server keeps them."""
        folder = self.root / f"scmodels_data_{index}/models/player/{name.lower()}"
        folder.mkdir(parents=True, exist_ok=True)
        for ext in ("mdl", "bmp"):
            (folder / f"{name.lower()}.{ext}").write_bytes(f"{ext} of {name}".encode())

    def close(self):
        self.shutdown()
        self.server_close()


@pytest.fixture(scope="session")
def model_ca(tmp_path_factory):
    folder = tmp_path_factory.mktemp("model_ca")
    run = lambda *a: subprocess.run(["openssl", *a], cwd=folder, check=True, capture_output=True)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Movrik Model Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    # The TLS library here matches an address only against DNS names, so the address is one too.
    (folder / "ext").write_text("subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext")
    return folder


@pytest.fixture
def model_server(tmp_path, model_ca):
    with open(f"/tmp/movrik_model_server_{PORT}.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(model_ca / "server.pem", model_ca / "server.key")
        server = ModelServer(tmp_path / "models", context)
        yield server
        server.close()


@pytest.fixture
def model_game(game, model_server, model_ca):
    """A game folder with the loopback copy of the program, which trusts the test CA."""
    # A program given from elsewhere (the sanitized build) brings its own loopback copy.
    build = Path(LINUX_PROGRAM).parent if game.system == "linux" and LINUX_PROGRAM else SYSTEMS[game.system]["build"]
    shutil.copy2(build / "loopback" / game.program, game.folder / game.program)
    shutil.copy2(model_ca / "ca.pem", game.folder / "cacert.pem")
    return game


def downloaded(game, name, ext):
    return game.folder / "svencoop_downloads" / "models" / "player" / name / f"{name}.{ext}"


def test_missing_model_arrives_and_is_found_on_the_next_set_up(model_game, model_server):
    game = model_game
    model_server.publish("Abc", 2)
    game.scenario("player 0 Abc\n"
                  "draw_player 0\n"
                  "draw_player 0\n"
                  "draw_player_until 0 resolved 20000\n"
                  # The picture may still be on its way: a transfer in hand ends with the game.
                  "wait_file svencoop_downloads/models/player/Abc/Abc.bmp 20000\n")
    out = game.run()
    assert out.status == 0, out.stderr
    assert out.events("wait_file")[0][1] == "found"
    # Looked for under the name as the player holds it, fetched by its lower-case address.
    assert model_server.requests == ["/scmodels_data_2/models/player/abc/abc.mdl",
                                     "/scmodels_data_2/models/player/abc/abc.bmp"]
    for ext in ("mdl", "bmp"):
        assert downloaded(game, "Abc", ext).read_bytes() == f"{ext} of Abc".encode()
    assert out.events("player_model") == [["0", "Abc", "default"], ["0", "Abc", "found"]]
    assert out.events("draw_player") == [["0", "default"], ["0", "default"]]
    assert out.events("draw_player_until")[0][:2] == ["0", "resolved"]
    assert out.console.count("renderer: looking for player model Abc\n") == 1
    assert out.console.count("Queued 2 download tasks\n") == 1


def test_shared_failed_and_unsafe_models(model_game, model_server):
    game = model_game
    model_server.publish("Shared", model_index("shared"))
    game.scenario("player 1 Shared\n"
                  "player 2 Shared\n"
                  "player 3 gone\n"
                  "player 4 ../../x\n"
                  "draw_player 1\n"
                  "draw_player 2\n"
                  "draw_player 3\n"
                  "draw_player 4\n"
                  "draw_player 4\n"
                  "draw_player_until 1 resolved 20000\n"
                  "draw_player 2\n"
                  "command mvk_r_reset_models\n"
                  "draw_player 3\n")
    out = game.run()
    assert out.status == 0, out.stderr
    # Queued once, for the player whose set-up came first; the other player's record is left as it was.
    assert out.events("draw_player_until")[0][:2] == ["1", "resolved"]
    assert out.events("draw_player")[-2:] == [["2", "default"], ["3", "default"]]
    assert out.console.count("renderer: looking for player model Shared\n") == 1
    # The reset command makes the failed model tried again.
    assert out.console.count("Renderer: resetting tried mode list\n") == 1
    assert out.console.count("renderer: looking for player model gone\n") == 2
    # The unsafe name is reported once, never looked for and never fetched.
    assert out.console.count("renderer: failed to queue model ../../x for download with InvalidModelName\n") == 1
    # Only the engine's own resolution of the record looked for it, not the launcher.
    assert [e for e in out.events("fileExists") if "../../x" in e[0]] == [["models/player/../../x/../../x.mdl", "false"]]
    assert not [r for r in model_server.requests if "x" in r.split("/")[-1]]
    assert not (game.folder / "svencoop_downloads" / "x").exists()


def test_names_stay_one_segment_of_the_address(model_game, model_server):
    game = model_game
    # Windows allows no "?" in a file name: that model cannot be stored there, but its address is the same.
    names = ["a#b", "%2e%2e", "a%2fb", "x y"] + (["a?b"] if game.system == "linux" else [])
    lines = []
    for slot, name in enumerate(names):
        model_server.publish(name, model_index(name))
        escaped = game.scenario_arg(name).replace(" ", "\\x20")
        lines += [f"player {slot} {escaped}", f"draw_player_until {slot} resolved 10000",
                  f"wait_file svencoop_downloads/models/player/{escaped}/{escaped}.bmp 10000"]
    game.scenario("".join(line + "\n" for line in lines))
    out = game.run()
    assert out.status == 0, out.stderr
    expected = []
    for name in names:
        segment = urllib.parse.quote(name.lower(), safe="")
        expected += [f"/scmodels_data_{model_index(name)}/models/player/{segment}/{segment}.{ext}"
                     for ext in ("mdl", "bmp")]
    assert model_server.requests == expected
    for name in names:
        for ext in ("mdl", "bmp"):
            assert downloaded(game, name, ext).read_bytes() == f"{ext} of {name}".encode()


def test_switched_off_feature_leaves_models_alone(model_game, model_server):
    game = model_game
    game.config(SWITCHES.format(models="false"))
    game.scenario("player 0 Abc\ndraw_player 0\ncommand mvk_r_reset_models\n")
    out = game.run()
    assert out.status == 0, out.stderr
    assert out.events("draw_player") == [["0", "default"]]
    assert out.events("scenario_error")  # the command was never registered
    assert "renderer:" not in out.console and model_server.requests == []


def test_model_server_address_that_leaves_too_little_room_is_refused_by_the_build(tmp_path):
    script = tmp_path / "longest.cmake"
    script.write_text(f'include("{REPO}/cmake/model_server.cmake")\nmessage("${{MODEL_SERVER_MAX_LENGTH}}")\n')
    longest = int(subprocess.run(["cmake", "-P", str(script)], capture_output=True, text=True, check=True).stderr)

    def configure(length):
        address = "https://" + "m" * (length - 9) + "/"
        return configure_linux_build(tmp_path / f"build{length}", f"-DDATA_REPO_DOMAIN={address}")

    refused = configure(longest + 1)
    assert refused.returncode != 0
    assert (f"DATA_REPO_DOMAIN is {longest + 1} bytes long; at most {longest} leave room for every model's address"
            in " ".join(refused.stderr.split())), refused.stderr
    accepted = configure(longest)
    assert accepted.returncode == 0, accepted.stderr


def model_index(name):
    h = 0
    for c in name.lower().encode():
        h = (h * 31 + c) % 15485863
    return h & 31
