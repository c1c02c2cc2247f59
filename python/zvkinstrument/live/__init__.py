"""`python -m zvkinstrument live`: a live view of the run in the browser.

    python -m zvkinstrument live [--simulator [DATA] | --usb] [--folder F] [--port 8765]

DATA is a folder with the simulator's "background.spc" and "gcrun.spc" (as scripts/demo.sh
makes them); without it a demo run is generated into F first. The run's files go to F/run.
The server listens on 127.0.0.1 only; `--bind ADDRESS --allow-remote` opens it to other
machines, and then the page's address carries a token that every request must show.
"""
import argparse
import asyncio
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import webbrowser
from pathlib import Path
from typing import Dict, List, Optional, Tuple

from ..errors import ZvkError
from ..spc import read_spc
from .checks import LOOPBACK, Checks, is_loopback

BACKGROUND, RUN = "background.spc", "gcrun.spc"
BACKGROUND_FILES, SCANS = 8, 4
# scripts/demo.sh's run: 20 scans a second, three compounds in 50 s.
DEMO_PERIOD_MS = 50
DEMO = ["--scan-period", str(DEMO_PERIOD_MS), "--background-scans", "64", "--run-scans", "1000",
        "--compound", "methanol:12:0.8:0.4", "--compound", "acetone:25:1.0:0.6", "--compound", "toluene:38:1.2:0.5"]


def add_parser(commands: "argparse._SubParsersAction[argparse.ArgumentParser]") -> None:
    p = commands.add_parser("live", help="serve a live view of the run in the browser",
                            description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    source = p.add_mutually_exclusive_group()
    source.add_argument("--simulator", nargs="?", const="", metavar="DATA",
                        help="run the simulator (the default) on the data in DATA, or on a generated demo run")
    source.add_argument("--usb", action="store_true", help="run the instrument on USB")
    p.add_argument("--folder", default="live-output", help="where the run's files go, in F/run (default %(default)s)")
    p.add_argument("--port", type=int, default=8765, help="default %(default)s; 0: any free port")
    p.add_argument("--bind", default=LOOPBACK, help="address to listen on (default %(default)s)")
    p.add_argument("--allow-remote", action="store_true",
                   help="needed for an address other machines reach; the page's address then carries a token")
    p.add_argument("--sample-time", type=int, metavar="MS",
                   help="the simulator's time between scans (default: that of the data)")
    p.add_argument("--open", action="store_true", help="open the page in this machine's browser")
    p.set_defaults(run=main)


def _generator() -> str:
    """gcir_generate: named by ZVK_GCIR_GENERATE, else in a build tree here or above, else on PATH."""
    named = os.environ.get("ZVK_GCIR_GENERATE")
    if named:
        return named
    for folder in (Path.cwd(), *Path.cwd().parents):
        candidate = folder / "build" / "tools" / "gcir_generate"
        if candidate.is_file():
            return str(candidate)
    found = shutil.which("gcir_generate")
    if not found:
        raise SystemExit("zvkinstrument: no DATA given and gcir_generate not found to make a demo run "
                         "(build the tools, or set ZVK_GCIR_GENERATE)")
    return found


def _simulator_data(data: str, folder: Path) -> Tuple[Path, Path]:
    if data:
        files = Path(data) / BACKGROUND, Path(data) / RUN
        for path in files:
            if not path.is_file():
                raise SystemExit(f"zvkinstrument: {path} not found (DATA holds {BACKGROUND} and {RUN})")
        return files
    files = folder / BACKGROUND, folder / RUN
    if not all(path.is_file() for path in files):
        print(f"generating a demo run into {folder}", flush=True)
        subprocess.run([_generator(), "--background", files[0], "--run", files[1], *DEMO], check=True,
                       stdout=subprocess.DEVNULL)
    return files


def _period_ms(times: List[float]) -> Optional[int]:
    """The scan period the data was recorded with, from its first subfile times (s)."""
    return round((times[1] - times[0]) * 1000) if len(times) >= 2 and times[1] > times[0] else None


def main(args: argparse.Namespace) -> None:
    if not is_loopback(args.bind) and not args.allow_remote:
        raise SystemExit(f"zvkinstrument: {args.bind} may be reached from other machines, which could then "
                         "start and stop runs; add --allow-remote to allow it (the address then needs a token)")
    try:
        import aiohttp  # noqa: F401
    except ImportError:
        raise SystemExit("zvkinstrument: the live view needs aiohttp (Debian: python3-aiohttp)")
    folder = Path(args.folder)
    storage = folder / "run"
    storage.mkdir(parents=True, exist_ok=True)
    data = None if args.usb else _simulator_data(args.simulator or "", folder)
    try:
        asyncio.run(_serve(args, storage, data))
    except ZvkError as e:
        raise SystemExit(f"zvkinstrument: {e}")
    except KeyboardInterrupt:
        pass


async def _serve(args: argparse.Namespace, storage: Path, data: Optional[Tuple[Path, Path]]) -> None:
    from aiohttp import web

    from ..spectrometer import Spectrometer
    from .server import LiveView

    with Spectrometer.open(simulator=data is not None) as s:
        s.storage_folder = storage
        s.scans = SCANS
        s.wavelength_limits = (700.0, 4000.0)  # the detector's useful range
        defaults: Dict[str, int] = {"background_files": BACKGROUND_FILES, "collection_files": 0, "scans": SCANS}
        if data is not None:
            scans = read_spc(data[1]).subfiles
            s.simulator_sample_time = args.sample_time or _period_ms([scan.time for scan in scans[:2]]) or 250
            defaults["collection_files"] = len(scans) // SCANS  # the whole GC run
        view = LiveView(s, storage, data, defaults)
        runner = web.AppRunner(view.app(), access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, args.bind, args.port)
        await site.start()
        port = runner.addresses[0][1]
        token = None if is_loopback(args.bind) else secrets.token_urlsafe(24)
        view.checks = Checks(args.bind, port, token)
        host = socket.gethostname() if args.bind in ("0.0.0.0", "::") else args.bind
        url = f"http://{'[' + host + ']' if ':' in host else host}:{port}/" + (f"?token={token}" if token else "")
        print(f"live view: {url}", flush=True)
        if args.open:
            webbrowser.open(url)
        poll = asyncio.ensure_future(view.poll())
        done = asyncio.Event()
        loop = asyncio.get_running_loop()
        for sig in (signal.SIGINT, signal.SIGTERM):
            try:
                loop.add_signal_handler(sig, done.set)
            except (NotImplementedError, AttributeError):  # Windows: Ctrl-C raises KeyboardInterrupt
                pass
        try:
            await done.wait()
        finally:
            poll.cancel()
            await view.stop_run()
            await runner.cleanup()
    print("live view closed", file=sys.stderr)
