"""The live view's server: runs started from the page, every completed file pushed to the
open pages over a WebSocket, a file's spectrum read back from the run's files, the run's
files and their conversions for download.

One run at a time, iterated on the event loop. Each page gets every chromatogram point
and run event in order, and of the spectra only the latest: a page that falls behind skips
spectra, never points. A page that stops reading altogether is dropped once it lags
`CLIENT_BACKLOG` messages; it reconnects and gets the whole state again.
"""
import asyncio
import collections
import json
import os
from pathlib import Path
from typing import Any, Awaitable, Callable, Deque, Dict, List, Optional, Set, Tuple

import numpy as np
from aiohttp import web

from ..convert import default_output, to_csv, to_jcamp  # a download is named as `convert` names its file
from ..errors import ZvkError, error_name
from ..spc import SpcFormatError, read_spc
from .analysis import find_peaks, strongest_bands
from .checks import RUN_FILES, SPC_FILES, Checks, run_file

STATIC = Path(__file__).with_name("static")
STATIC_FILES = {"live.js": "text/javascript", "live.css": "text/css",
                "uPlot.iife.min.js": "text/javascript", "uPlot.min.css": "text/css"}
STATUS_NAMES = {1: "Closed", 4: "Ready", 8: "Acquiring", 32: "Error"}
NOT_RUNNING, START_FAILED, STOPPED = 2, 10, 16
CONVERSIONS: Dict[str, Callable[[Any, float], str]] = {"jcamp": to_jcamp, "csv": lambda spc, mtime: to_csv(spc)}
CLIENT_BACKLOG = 20000
SCAN_TIMEOUT_S = 30
POLL_SECONDS = 0.25


def _error(code: int, action: str, status: int = 409, detail: str = "") -> web.Response:
    return web.json_response({"error": {"code": code, "name": error_name(code), "action": action,
                                        "detail": detail}}, status=status)


def _bad_request(text: str) -> web.Response:
    return web.json_response({"error": {"code": None, "name": "BAD_REQUEST", "detail": text}}, status=400)


def _whole(value: Any, default: int, least: int) -> int:
    """A count from the page: absent or null gives the default."""
    if value is None:
        return default
    if isinstance(value, bool) or not isinstance(value, int) or not least <= value <= 1_000_000:
        raise ValueError(value)
    return value


def _values(array: Optional["np.ndarray[Any, Any]"]) -> Optional[List[float]]:
    # Seven significant digits: what the SPC files keep (float32), at a third of the text.
    return None if array is None else [float(f"{v:.7g}") for v in array]


def _converted(path: Path, convert: Callable[[Any, float], str]) -> str:
    return convert(read_spc(path), os.path.getmtime(path))


class Client:
    """One open page: its ordered messages and the latest spectrum, sent as it reads them."""

    def __init__(self, ws: web.WebSocketResponse):
        self.ws = ws
        self.queue: Deque[str] = collections.deque()
        self.latest: Optional[str] = None
        self.wake = asyncio.Event()

    def put(self, message: str) -> bool:
        """False when the page lags too far behind to be kept."""
        self.queue.append(message)
        self.wake.set()
        return len(self.queue) <= CLIENT_BACKLOG

    def put_latest(self, message: str) -> None:
        self.latest = message
        self.wake.set()

    async def pump(self) -> None:
        try:
            while not self.ws.closed:
                await self.wake.wait()
                self.wake.clear()
                while self.queue:
                    await self.ws.send_str(self.queue.popleft())
                if self.latest is not None:
                    message, self.latest = self.latest, None
                    await self.ws.send_str(message)
        except ConnectionError:  # the page went while it was sent to
            pass


class LiveView:
    """The server of one open spectrometer. `data`: (background, run) simulator data files,
    None for the instrument."""

    def __init__(self, spectrometer: Any, folder: Path, data: Optional[Tuple[Path, Path]],
                 defaults: Dict[str, int]):
        self.s, self.folder, self.data, self.defaults = spectrometer, Path(folder), data, defaults
        self.checks: Optional[Checks] = None
        self.clients: Set[Client] = set()
        self.task: Optional["asyncio.Task[None]"] = None
        self.run: Dict[str, Any] = {}       # the current or latest run: mode, files, scans
        self.chromatogram: Tuple[List[int], List[float], List[float]] = ([], [], [])  # file, minutes, value
        self.first_stamp: Optional[float] = None
        self.latest: Optional[Dict[str, Any]] = None
        self.ended: Optional[Dict[str, Any]] = None
        self.reference: Optional[Dict[str, Any]] = None
        self.state: Dict[str, Any] = {}

    # The application and its guard
    def app(self) -> web.Application:
        app = web.Application(middlewares=[self._guard])
        app.add_routes([web.get("/", self._index), web.get("/static/{name}", self._static),
                        web.get("/ws", self._ws), web.get("/api/spectrum", self._spectrum),
                        web.get("/files/{name}", self._file),
                        web.post("/api/background", self._background),
                        web.post("/api/collection", self._collection),
                        web.post("/api/stop", self._stop)])
        return app

    @web.middleware
    async def _guard(self, request: web.Request,
                     handler: Callable[[web.Request], Awaitable[web.StreamResponse]]) -> web.StreamResponse:
        checks = self.checks
        host = request.headers.get("Host")
        if checks is None or not checks.host_ok(host):
            return web.Response(status=403, text="host not allowed")
        # The package's own page files carry no run data; everything else needs the token.
        if not request.path.startswith("/static/") and not checks.token_ok(request.query.get("token")):
            return web.Response(status=403, text="token missing or wrong")
        # Changes, and the stream of the run's data, only for this server's own page.
        if (request.method != "GET" or request.path == "/ws") and \
                not checks.origin_ok(request.headers.get("Origin"), host):
            return web.Response(status=403, text="origin not allowed")
        response = await handler(request)
        response.headers.update({"X-Content-Type-Options": "nosniff", "X-Frame-Options": "DENY",
                                 "Referrer-Policy": "no-referrer", "Cache-Control": "no-store",
                                 "Content-Security-Policy": "default-src 'self'; connect-src 'self'; "
                                                            "frame-ancestors 'none'"})
        return response

    async def _index(self, request: web.Request) -> web.StreamResponse:
        return web.FileResponse(STATIC / "index.html", headers={"Content-Type": "text/html"})

    async def _static(self, request: web.Request) -> web.StreamResponse:
        name = request.match_info["name"]
        if name not in STATIC_FILES:
            raise web.HTTPNotFound()
        return web.FileResponse(STATIC / name, headers={"Content-Type": STATIC_FILES[name]})

    # Pushing to the pages
    def _broadcast(self, message: Dict[str, Any], latest: bool = False) -> None:
        text = json.dumps(message)
        for client in list(self.clients):
            if latest:
                client.put_latest(text)
            elif not client.put(text):
                self.clients.discard(client)
                asyncio.ensure_future(client.ws.close(message=b"too far behind"))

    def _snapshot(self) -> Dict[str, Any]:
        return {"type": "snapshot", "state": self.state, "settings": self._settings(), "run": self.run,
                "defaults": self.defaults, "chromatogram": self.chromatogram, "latest": self.latest,
                "reference": self.reference, "ended": self.ended, "downloads": self._downloads()}

    async def _ws(self, request: web.Request) -> web.StreamResponse:
        ws = web.WebSocketResponse(heartbeat=30)
        await ws.prepare(request)
        client = Client(ws)
        client.put(json.dumps(self._snapshot()))
        self.clients.add(client)
        pump = asyncio.ensure_future(client.pump())
        try:
            async for _ in ws:  # the page sends nothing; this waits for it to go
                pass
        finally:
            self.clients.discard(client)
            pump.cancel()
        return ws

    async def poll(self) -> None:
        """Status, counters and the detector voltage, pushed when they change."""
        while True:
            state = self._read_state()
            if state != self.state:
                self.state = state
                self._broadcast({"type": "state", "state": state})
            await asyncio.sleep(POLL_SECONDS)

    def _read_state(self) -> Dict[str, Any]:
        s = self.s
        status, error = s.status, s.last_error
        return {"status": status, "status_name": STATUS_NAMES.get(status, str(status)),
                "files": s.file_progress, "scans": s.scan_progress, "voltage": s.voltage,
                "last_error": error, "last_error_name": error_name(error) if error else None}

    def _settings(self) -> Dict[str, Any]:
        s, settings = self.s, {}
        for name in ("scans", "files", "gain", "apodization", "phase_correction", "zero_fill", "laser_wavelength",
                     "wavelength_limits", "resolution", "scan_length", "simulator_sample_time",
                     "simulator_data_file", "storage_folder", "dll_version", "firmware_version"):
            try:
                value = getattr(s, name)
            except ZvkError as e:
                value = f"error {e.code} ({e.name})"
            settings[name] = value if isinstance(value, (int, float, str, type(None))) else \
                list(value) if isinstance(value, tuple) else os.fspath(value)
        return settings

    @property
    def running(self) -> bool:
        return self.task is not None and not self.task.done()

    # Runs
    async def _background(self, request: web.Request) -> web.Response:
        return await self._start(request, "background")

    async def _collection(self, request: web.Request) -> web.Response:
        return await self._start(request, "collection")

    async def _start(self, request: web.Request, mode: str) -> web.Response:
        try:
            body = await request.json() if request.can_read_body else {}
            files = _whole(body.get("files"), self.defaults[mode + "_files"], 0)
            scans = _whole(body.get("scans"), self.defaults["scans"], 1)
        except (ValueError, AttributeError):
            return _bad_request("files must be a whole number from 0 (until stopped), scans from 1")
        if self.running:  # the driver's own answer to a start during a run, without disturbing it
            return _error(START_FAILED, mode, detail="a run is in progress")
        if self.data is not None:
            try:
                self.s.simulator_data_file = self.data[0 if mode == "background" else 1]
            except ZvkError as e:
                return _error(e.code, mode)
        # The driver ends a run that goes SCAN_TIMEOUT_S without a scan: no file takes longer.
        run = (self.s.background if mode == "background" else self.s.collection)(
            files=files, scans=scans, timeout=SCAN_TIMEOUT_S * (scans + 1))
        self.task = asyncio.ensure_future(self._iterate(mode, run))
        await asyncio.sleep(0)  # the run starts in its first step, before it first waits
        if self.task.done() and self.ended and self.ended["refused"]:
            error = self.ended["error"]
            return _error(error["code"], mode)
        self.run, self.first_stamp, self.ended = {"mode": mode, "files": files, "scans": scans}, None, None
        if mode == "collection":
            self.chromatogram, self.latest = ([], [], []), None
        self._broadcast({"type": "started", "run": self.run, "settings": self._settings(),
                         "downloads": self._downloads()})
        return web.json_response({"started": mode})

    async def _iterate(self, mode: str, run: Any) -> None:
        count, error = 0, None
        try:
            async for f in run:
                count += 1
                self._on_file(mode, f)
        except ZvkError as e:
            if e.code != STOPPED:  # a stop asked for from the page or elsewhere ends it as planned
                error = {"code": e.code, "name": e.name}
        except Exception as e:  # the run is over whatever ended it; the page must hear of it
            error = {"code": None, "name": type(e).__name__, "detail": str(e)}
        finally:
            run.close()
        ended: Dict[str, Any] = {"type": "ended", "mode": mode, "files": count, "error": error,
                                 "refused": error is not None and count == 0,
                                 "stopped": self.s.last_error == STOPPED, "peaks": []}
        if mode == "collection" and count:
            ended["peaks"] = await asyncio.to_thread(self._peaks)
        if mode == "background" and error is None:
            self.reference = await asyncio.to_thread(self._reference)
            ended["reference"] = self.reference
        ended["downloads"] = self._downloads()
        self.ended = ended
        self.state = self._read_state()
        self._broadcast({"type": "state", "state": self.state})
        self._broadcast(ended)

    def _on_file(self, mode: str, f: Any) -> None:
        if self.first_stamp is None:
            self.first_stamp = f.timestamp
        minutes = (f.timestamp - self.first_stamp) / 60000.0
        if f.gram_schmidt is not None:
            files, times, values = self.chromatogram
            files.append(f.index)
            times.append(minutes)
            values.append(f.gram_schmidt)
            self._broadcast({"type": "point", "index": f.index, "minutes": minutes, "gs": f.gram_schmidt})
        self.latest = {"type": "latest", "mode": mode, "index": f.index, "minutes": minutes,
                       "voltage": f.voltage, "ifg": _values(f.interferogram),
                       "abs": None if f.absorbance is None else
                       {"first": float(f.wavenumbers[0]), "last": float(f.wavenumbers[-1]),
                        "y": _values(f.absorbance)}}
        self._broadcast(self.latest, latest=True)

    def _peaks(self) -> List[Dict[str, Any]]:
        """The peaks of the run as its files hold it: the chromatogram and the spectra."""
        try:
            chromatogram = read_spc(self.folder / "irdata.cgm")
            spectra = read_spc(self.folder / "irdata.spc")
        except (OSError, SpcFormatError):
            return []
        subfiles = spectra.subfiles
        peaks = []
        for i in find_peaks(chromatogram.y[:len(subfiles)]):
            bands = strongest_bands(subfiles[i].y, spectra.first_x, spectra.last_x)
            peaks.append({"index": i, "minutes": subfiles[i].time / 60.0, "gs": float(chromatogram.y[i]),
                          "bands": [[round(x, 1), round(a, 4)] for x, a in bands]})
        return peaks

    def _reference(self) -> Optional[Dict[str, Any]]:
        try:
            spc = read_spc(self.folder / "irref.spc")
        except (OSError, SpcFormatError):
            return None
        return {"first": spc.first_x, "last": spc.last_x, "y": _values(spc.y)}

    async def _stop(self, request: web.Request) -> web.Response:
        if not self.running:  # the driver's answer, without recording an error in it
            return _error(NOT_RUNNING, "stop")
        try:
            await asyncio.to_thread(self.s.stop)  # waits for the worker's end, up to seconds
        except ZvkError as e:
            return _error(e.code, "stop")
        return web.json_response({"stopped": True})

    async def stop_run(self) -> None:
        if self.task is not None and not self.task.done():
            try:
                await asyncio.to_thread(self.s.stop)
            except ZvkError:
                pass  # it had ended
            await asyncio.wait([self.task], timeout=10)

    # Reading the run's files back
    async def _spectrum(self, request: web.Request) -> web.Response:
        try:
            index = int(request.query.get("index", ""))
        except ValueError:
            return _bad_request("index must be a whole number")
        try:
            spc = await asyncio.to_thread(read_spc, self.folder / "irdata.spc")
        except FileNotFoundError:
            return web.json_response({"error": {"detail": "no collection run yet"}}, status=404)
        except (OSError, SpcFormatError) as e:
            return web.json_response({"error": {"detail": str(e)}}, status=500)
        if not 0 <= index < len(spc.subfiles):
            return web.json_response({"error": {"detail": f"no file {index} in the run"}}, status=404)
        sub = spc.subfiles[index]
        bands = strongest_bands(sub.y, spc.first_x, spc.last_x)
        return web.json_response({"index": index, "minutes": sub.time / 60.0, "first": spc.first_x,
                                  "last": spc.last_x, "y": _values(sub.y),
                                  "bands": [[round(x, 1), round(a, 4)] for x, a in bands]})

    def _downloads(self) -> List[Dict[str, Any]]:
        files = []
        for name in RUN_FILES:
            path = run_file(self.folder, name)
            if path is not None:
                files.append({"name": name, "size": path.stat().st_size, "conversions": name in SPC_FILES})
        return files

    async def _file(self, request: web.Request) -> web.StreamResponse:
        name = request.match_info["name"]
        path = run_file(self.folder, name)
        if path is None:
            raise web.HTTPNotFound(text="not a file of this run")
        kind = request.query.get("as")
        if kind is None:
            return web.FileResponse(path, headers={
                "Content-Disposition": f'attachment; filename="{name}"',
                "Content-Type": "text/plain" if name.endswith(".log") else "application/octet-stream"})
        if kind not in CONVERSIONS or name not in SPC_FILES:
            raise web.HTTPNotFound(text="no such conversion")
        convert = CONVERSIONS[kind]
        try:
            text = await asyncio.to_thread(_converted, path, convert)
        except (OSError, SpcFormatError, ValueError) as e:
            return web.json_response({"error": {"detail": str(e)}}, status=500)
        return web.Response(text=text, content_type="text/plain", headers={
            "Content-Disposition": f'attachment; filename="{default_output(name, kind)}"'})
