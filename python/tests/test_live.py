"""The live view's request checks, on their own and through the server: a foreign Host
(DNS rebinding) or Origin (another site's page) is refused, as is a request without the
token where one is asked, and nothing outside the run's own files is served."""
import asyncio
import os
import subprocess
import sys

import pytest
from conftest import ROOT

from zvkinstrument.live.analysis import find_peaks, strongest_bands
from zvkinstrument.live.checks import Checks, run_file

PORT = 8765


@pytest.mark.parametrize("host, ok", [
    ("127.0.0.1:8765", True), ("localhost:8765", True), ("LOCALHOST.:8765", True), ("[::1]:8765", True),
    ("10.1.2.3:8765", True),             # an IP literal cannot be rebound
    ("127.0.0.1:8766", False), ("127.0.0.1", False),  # another port (no port: 80)
    ("attacker.example:8765", False), ("attacker.example", False), ("127.0.0.1.nip.io:8765", False),
    ("", False), (None, False), ("[::1:8765", False), ("127.0.0.1:port", False), ("127.0.0.1:99999", False),
])
def test_host_header(host, ok):
    assert Checks("127.0.0.1", PORT).host_ok(host) is ok


def test_a_server_for_other_machines_also_takes_its_own_name():
    import socket
    name = socket.gethostname()
    assert Checks("0.0.0.0", PORT).host_ok(f"{name}:{PORT}")
    assert not Checks("127.0.0.1", PORT).host_ok(f"{name}:{PORT}") or name == "localhost"


@pytest.mark.parametrize("origin, ok", [
    ("http://127.0.0.1:8765", True),
    ("http://localhost:8765", False),     # another origin than the page's, though the same server
    ("https://127.0.0.1:8765", False), ("http://127.0.0.1:8766", False), ("http://attacker.example", False),
    ("null", False), ("", False), (None, False),
])
def test_origin_header(origin, ok):
    assert Checks("127.0.0.1", PORT).origin_ok(origin, "127.0.0.1:8765") is ok


def test_token():
    assert Checks("127.0.0.1", PORT).token_ok(None)
    checks = Checks("0.0.0.0", PORT, token="s3cret")
    assert checks.token_ok("s3cret")
    assert not any(checks.token_ok(given) for given in (None, "", "s3cre", "s3crét", "s3cret\udcff"))


@pytest.fixture
def run_folder(tmp_path):
    """A run folder with its files, and beside it a file that is not the run's."""
    folder = tmp_path / "run"
    folder.mkdir()
    for name in ("irdata.spc", "zvkDLL.log"):
        (folder / name).write_bytes(b"run file")
    (tmp_path / "secret.spc").write_bytes(b"secret")
    os.symlink(tmp_path / "secret.spc", folder / "irdata.cgm")  # a run file's name, pointing out
    os.mkdir(folder / "raw.cgm")
    return folder


@pytest.mark.parametrize("name, ok", [
    ("irdata.spc", True), ("zvkDLL.log", True),
    ("irdata_ifg.spc", False),             # not written
    ("irdata.cgm", False),                 # a link out of the folder
    ("raw.cgm", False),                    # not a file
    ("../secret.spc", False), ("..", False), ("", False), ("/etc/passwd", False), ("secret.spc", False),
    ("irdata.spc/../../secret.spc", False), ("..%2fsecret.spc", False), ("IRDATA.SPC", False),
])
def test_only_the_runs_own_files(run_folder, name, ok):
    assert (run_file(run_folder, name) is not None) is ok


def test_peaks_and_bands():
    x = list(range(60))
    values = [1.0 + 0.01 * (i % 3) + 50 * (abs(i - 20) < 3) * (3 - abs(i - 20)) + 30 * (i == 45) for i in x]
    assert find_peaks(values) == [20, 45]
    assert find_peaks([1.0] * 4) == []
    # Bands 4000 to 400 cm-1 over 721 points (5 cm-1 a point): a maximum 10 cm-1 from a
    # stronger one is the same band.
    a = [0.0] * 721
    a[200], a[199], a[198], a[400], a[600] = 1.0, 0.9, 0.95, 0.5, 0.7
    assert [round(w) for w, _ in strongest_bands(a, 4000, 400)] == [3000, 1000, 2000]
    assert strongest_bands(a, 4000, 400, count=1) == [(3000.0, 1.0)]


aiohttp = pytest.importorskip("aiohttp", reason="the live view needs aiohttp (Debian: python3-aiohttp)")


class NoDriver:
    """What the requests refused before reaching the driver need of it: nothing."""

    def __getattr__(self, name):
        raise AssertionError(f"the driver was reached ({name})")


def requests(run_folder, token, calls):
    """The server's answers (status, text) to `calls` of (method, path, headers[, body])."""
    from aiohttp.test_utils import TestClient, TestServer

    from zvkinstrument.live.server import LiveView

    async def main():
        view = LiveView(NoDriver(), run_folder, None, {"background_files": 8, "collection_files": 30, "scans": 4})
        async with TestClient(TestServer(view.app(), host="127.0.0.1")) as client:
            view.checks = Checks("127.0.0.1", client.port, token)
            answers = []
            for method, path, headers, *body in calls:
                headers = {k: v.replace("PORT", str(client.port)) for k, v in headers.items()}
                response = await client.request(method, path, headers=headers, data=body[0] if body else None,
                                                allow_redirects=False)
                answers.append((response.status, await response.text()))
            return answers

    return asyncio.run(main())


OWN = {"Host": "127.0.0.1:PORT", "Origin": "http://127.0.0.1:PORT"}


def test_the_server_refuses_foreign_hosts_and_origins_before_the_driver(run_folder):
    ws = {"Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
          "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ=="}
    answers = requests(run_folder, None, [
        ("GET", "/", {"Host": "attacker.example:PORT"}),
        ("GET", "/files/irdata.spc", {"Host": "attacker.example:PORT"}),
        ("POST", "/api/stop", {"Host": "attacker.example:PORT", "Origin": "http://attacker.example:PORT"}),
        ("POST", "/api/stop", {"Host": "127.0.0.1:PORT"}),
        ("POST", "/api/collection", {"Host": "127.0.0.1:PORT", "Origin": "http://attacker.example"}),
        ("POST", "/api/background", {"Host": "127.0.0.1:PORT", "Origin": "null"}),
        ("GET", "/ws", {**ws, "Host": "127.0.0.1:PORT", "Origin": "http://attacker.example"}),
        ("GET", "/", OWN),
        ("POST", "/api/stop", OWN),  # no run: refused by the server, the driver untouched
    ])
    assert [status for status, _ in answers] == [403, 403, 403, 403, 403, 403, 403, 200, 409]
    assert answers[0][1] == "host not allowed" and answers[3][1] == "origin not allowed"
    assert '"NOT_RUNNING"' in answers[-1][1]


def test_the_server_serves_only_the_runs_files(run_folder):
    paths = ["/files/irdata.spc", "/files/zvkDLL.log", "/files/..%2fsecret.spc", "/files/%2e%2e/secret.spc",
             "/files/../secret.spc", "/files/irdata.cgm", "/files/raw.cgm", "/files/irdata.spc?as=exe",
             "/files/zvkDLL.log?as=csv", "/static/../../checks.py", "/static/index.html", "/static/live.js"]
    answers = requests(run_folder, None, [("GET", path, OWN) for path in paths])
    assert [status for status, _ in answers] == [200, 200, 404, 404, 404, 404, 404, 404, 404, 404, 404, 200]
    assert answers[0][1] == "run file" and all("secret" not in text for _, text in answers)


@pytest.mark.parametrize("body", ['{"files": "4"}', '{"files": 4.5}', '{"files": -1}', '{"scans": 0}',
                                  '{"files": true}', '{"files": 10000000}', "[4]", "{files: 4", "\xff"])
def test_a_start_with_bad_counts_is_refused_before_the_driver(run_folder, body):
    [(status, text)] = requests(run_folder, None, [("POST", "/api/collection", OWN, body.encode("latin-1"))])
    assert status == 400 and "whole number" in text


def test_a_token_is_asked_of_everything_but_the_page_code(run_folder):
    answers = requests(run_folder, "s3cret", [
        ("GET", "/", OWN), ("GET", "/?token=wrong", OWN), ("GET", "/files/irdata.spc", OWN),
        ("POST", "/api/stop", OWN), ("GET", "/static/live.js", OWN),
        ("GET", "/?token=s3cret", OWN), ("GET", "/files/irdata.spc?token=s3cret", OWN),
    ])
    assert [status for status, _ in answers] == [403, 403, 403, 403, 200, 200, 200]


def test_an_address_other_machines_reach_needs_the_explicit_flag(tmp_path):
    result = subprocess.run([sys.executable, "-m", "zvkinstrument", "live", "--usb", "--bind", "0.0.0.0",
                             "--folder", tmp_path / "out"], cwd=tmp_path, capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=str(ROOT / "python")))
    assert result.returncode == 1 and "--allow-remote" in result.stderr
    assert not (tmp_path / "out").exists()
