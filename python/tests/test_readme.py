"""The README's Python section runs as shown: its example, in a folder with the data files
it names, and the command lines it gives on the files that run wrote."""
import os
import re
import subprocess
import sys

from conftest import ROOT, tool

SECTION = ROOT.joinpath("README.md").read_text().split("## Python\n", 1)[1].split("\n## ", 1)[0]


def test_the_readme_python_example_and_commands_run_as_shown(tmp_path):
    snippets = re.findall(r"```python\n(.*?)```", SECTION, re.S)
    assert len(snippets) == 1
    subprocess.run([tool("ZVK_GCIR_GENERATE", "tools", "gcir_generate"), "--points", "1024", "--scan-period", "10",
                    "--background-scans", "32", "--run-scans", "400", "--compound", "acetone:2:0.3:0.5"],
                   cwd=tmp_path, check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    result = subprocess.run([sys.executable, "-c", snippets[0]], cwd=tmp_path, env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert [int(line.split()[0]) for line in result.stdout.splitlines()] == list(range(100))
    for command in sorted(set(re.findall(r"`(python -m zvkinstrument [^`]+)`", SECTION))):
        if "FILE" in command:
            continue
        args = command.split()[1:]
        run = subprocess.run([sys.executable, *args], cwd=tmp_path, env=env, capture_output=True, text=True,
                             timeout=60)
        assert run.returncode == 0, (command, run.stderr)
    assert (tmp_path / "out" / "irdata.jdx").is_file()
    for name in re.findall(r"^\| `([\w.]+)` \|", SECTION, re.M):
        assert (tmp_path / "out" / name).is_file(), name
