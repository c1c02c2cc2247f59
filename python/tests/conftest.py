"""Fixtures: the built tools (from the environment ctest sets, else the build tree), simulator
data made by gcir_generate, one background and collection run on the simulator, and the
sample SPC files of every kind that spc_samples writes."""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

from zvkinstrument import Spectrometer  # noqa: E402

SCAN_PERIOD_MS = 10


def tool(variable, *build_path):
    path = os.environ.get(variable) or str(ROOT.joinpath("build", *build_path))
    if not Path(path).is_file():
        pytest.skip(f"{variable} not set and {path} not built")
    return path


@pytest.fixture(scope="session")
def sim_data(tmp_path_factory):
    """Simulator data: a 32-scan background and a 120-scan GC run with one compound at 0.6 s."""
    folder = tmp_path_factory.mktemp("simdata")
    subprocess.run([tool("ZVK_GCIR_GENERATE", "tools", "gcir_generate"),
                    "--background", folder / "bg.spc", "--run", folder / "gc.spc", "--points", "1024",
                    "--scan-period", str(SCAN_PERIOD_MS), "--background-scans", "32", "--run-scans", "120",
                    "--compound", "acetone:0.6:0.1:0.5"], check=True, stdout=subprocess.DEVNULL)
    return folder


def prepare(s, sim_data, folder):
    s.storage_folder = folder
    s.simulator_sample_time = SCAN_PERIOD_MS
    s.simulator_data_file = sim_data / "bg.spc"
    s.scans = 4
    s.wavelength_limits = (700.0, 4000.0)


@pytest.fixture
def spectrometer(sim_data, tmp_path):
    """The open simulator with fast settings and a storage folder of its own."""
    with Spectrometer.open(simulator=True) as s:
        prepare(s, sim_data, tmp_path)
        yield s


@pytest.fixture(scope="session")
def driver_run(sim_data, tmp_path_factory):
    """A background run of 4 files, then a 30-file collection: (folder, background, collection)."""
    folder = tmp_path_factory.mktemp("run")
    with Spectrometer.open(simulator=True) as s:
        prepare(s, sim_data, folder)
        s.add_audit_text("operator: pytest")
        background = list(s.background(files=4))
        s.simulator_data_file = sim_data / "gc.spc"
        collection = list(s.collection(files=30))
    return folder, background, collection


@pytest.fixture(scope="session")
def samples(tmp_path_factory):
    """One SPC file of each kind the driver writes (spc_samples)."""
    folder = tmp_path_factory.mktemp("samples")
    subprocess.run([tool("ZVK_SPC_SAMPLES", "tests", "interop", "spc_samples"), folder], check=True)
    return folder


@pytest.fixture(scope="session")
def node():
    path = os.environ.get("ZVK_NODE") or shutil.which("node")
    if not path:
        pytest.skip("node not found")
    return path
