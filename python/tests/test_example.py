import os
import re
import shutil
import subprocess
import sys

from conftest import ROOT, SCAN_PERIOD_MS


def test_fresh_venv_installs_the_package_offline_and_runs_the_example(sim_data, tmp_path):
    # A copy, as pip builds in the folder it is given.
    source = tmp_path / "python"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", venv], check=True)
    python = venv / "bin" / "python"
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-build-isolation",
                    "--disable-pip-version-check", source], check=True, timeout=600)
    env = dict(os.environ, ZVK_LIBRARY=os.environ.get("ZVK_LIBRARY") or str(ROOT / "build" / "libzvkInstrument.so"))
    (tmp_path / "run").mkdir()
    result = subprocess.run([python, ROOT / "python" / "examples" / "gcir_demo.py", sim_data / "bg.spc",
                             sim_data / "gc.spc", tmp_path / "run", str(SCAN_PERIOD_MS)],
                            cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    assert "30 files collected" in result.stdout
    # acetone, eluting at 0.6 s: its carbonyl band at 1731 cm-1 the strongest
    peaks = [line for line in result.stdout.splitlines() if line.startswith("peak at")]
    assert len(peaks) == 1, result.stdout
    assert abs(float(re.search(r": (\d+) cm-1", peaks[0]).group(1)) - 1731) < 10, peaks[0]
