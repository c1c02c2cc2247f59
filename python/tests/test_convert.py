import csv
import json
import math
import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

from zvkinstrument import read_spc, to_jcamp
from zvkinstrument.__main__ import main

INTEROP = Path(os.environ.get("ZVK_INTEROP_DIR") or Path(__file__).resolve().parents[2] / "tests" / "interop")
RUN_FILES = ["BasisSet.spc", "irdata_ifg.spc", "irdata.spc", "irref.spc", "irdata.cgm", "raw.cgm"]


def test_jcampconverter_reads_every_jcamp_file_we_write(samples, driver_run, tmp_path, node):
    files = sorted(samples.glob("*.spc")) + sorted(samples.glob("*.cgm")) + [driver_run[0] / f for f in RUN_FILES]
    files = [f for f in files if read_spc(f).subfiles]
    manifest = []
    for k, spc_path in enumerate(files):
        output = tmp_path / f"{k}_{spc_path.stem}.jdx"
        assert main(["convert", str(spc_path), "--to", "jcamp", "-o", str(output)]) == 0
        spc = read_spc(spc_path)
        blocks = [{"firstX": spc.first_x, "lastX": spc.last_x,
                   "y": sub.y.tolist()} for sub in spc.subfiles]
        manifest.append({"file": str(output), "blocks": blocks})
        assert max(len(line) for line in output.read_text().splitlines()) <= 80
    (tmp_path / "manifest.json").write_text(json.dumps(manifest))
    result = subprocess.run([node, INTEROP / "check_jcamp.mjs", tmp_path / "manifest.json"],
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr


def test_jcamp_headers_of_a_single_and_a_compound_file(samples):
    single = to_jcamp(read_spc(samples / "irref.spc"))
    for label in ("##TITLE=reference", "##JCAMP-DX=5.01", "##DATA TYPE=INFRARED SPECTRUM", "##ORIGIN=",
                  "##OWNER=", "##LONG DATE=", "##XUNITS=1/CM", "##YUNITS=ARBITRARY UNITS", "##FIRSTX=400",
                  "##LASTX=4000", "##NPOINTS=4", "##XFACTOR=1", "##YFACTOR=1", "##XYDATA=(X++(Y..Y))",
                  "##$AUDIT TRAIL=operator: A. Tester\r\nrun 7\r\n"):
        assert label in single
    assert single.endswith("##END=\r\n")
    compound = to_jcamp(read_spc(samples / "irdata.spc"))
    assert "##DATA TYPE=LINK\r\n##BLOCKS=3" in compound
    assert compound.count("##END=") == 4
    assert "##$SUBFILE TIME=3.5" in compound
    assert "##DATA TYPE=CHROMATOGRAM" in to_jcamp(read_spc(samples / "irdata.cgm"))


@pytest.mark.parametrize("name", ["irref.spc", "irdata.spc"])
def test_csv_holds_x_and_one_column_per_spectrum(samples, tmp_path, name):
    output = tmp_path / "out.csv"
    assert main(["convert", str(samples / name), "--to", "csv", "-o", str(output)]) == 0
    rows = list(csv.reader(output.open()))
    spc = read_spc(samples / name)
    assert len(rows) == 1 + spc.points and len(rows[0]) == 1 + len(spc.subfiles)
    table = np.array(rows[1:], dtype=float)
    np.testing.assert_allclose(table[:, 0], spc.x)
    for k, sub in enumerate(spc.subfiles):
        np.testing.assert_array_equal(np.float32(table[:, k + 1]), np.float32(sub.y))


def test_values_that_are_not_finite_go_to_csv_but_not_to_jcamp(samples, tmp_path, capsys):
    source = tmp_path / "overflow.spc"
    data = bytearray((samples / "absorbance.spc").read_bytes())
    struct.pack_into("<ff", data, 544 + 4, math.inf, math.nan)
    source.write_bytes(data)
    assert main(["convert", str(source), "--to", "jcamp"]) == 1
    assert "not finite at point 1" in capsys.readouterr().err
    assert not (tmp_path / "overflow.jdx").exists()
    assert main(["convert", str(source), "--to", "csv"]) == 0
    rows = list(csv.reader((tmp_path / "overflow.csv").open()))
    assert [row[1] for row in rows[2:4]] == ["inf", "nan"]


def test_convert_writes_beside_the_file_and_refuses_a_damaged_one(samples, tmp_path, capsys):
    source = tmp_path / "copy.spc"
    source.write_bytes((samples / "irdata.spc").read_bytes())
    assert main(["convert", str(source), "--to", "jcamp"]) == 0
    assert (tmp_path / "copy.jdx").is_file()
    source.write_bytes(source.read_bytes()[:700])
    assert main(["convert", str(source), "--to", "csv"]) == 1
    assert "copy.spc: " in capsys.readouterr().err
    assert not (tmp_path / "copy.csv").exists()


def test_a_file_without_subfiles_reads_empty_and_converts_to_a_clear_error(samples, tmp_path, capsys):
    spc = read_spc(samples / "empty_run.spc")
    assert spc.multi and spc.subfiles == [] and "stopped trail" in spc.log_text
    for to in ("jcamp", "csv"):
        assert main(["convert", str(samples / "empty_run.spc"), "--to", to, "-o", str(tmp_path / f"out.{to}")]) == 1
        assert "holds no spectrum" in capsys.readouterr().err
        assert not (tmp_path / f"out.{to}").exists()


def test_default_names_are_distinct_and_nothing_is_overwritten_without_force(samples, tmp_path, capsys):
    for name in ("irdata.spc", "irdata.cgm"):
        (tmp_path / name).write_bytes((samples / name).read_bytes())
    for name, output in [("irdata.spc", "irdata.jdx"), ("irdata.cgm", "irdata_cgm.jdx")]:
        assert main(["convert", str(tmp_path / name), "--to", "jcamp"]) == 0
        assert capsys.readouterr().out.strip() == str(tmp_path / output)
    assert "DATA TYPE=LINK" in (tmp_path / "irdata.jdx").read_text()
    assert "DATA TYPE=CHROMATOGRAM" in (tmp_path / "irdata_cgm.jdx").read_text()
    (tmp_path / "irdata.csv").write_text("mine")
    assert main(["convert", str(tmp_path / "irdata.spc"), "--to", "csv"]) == 1
    assert "irdata.csv exists; --force replaces it" in capsys.readouterr().err
    assert (tmp_path / "irdata.csv").read_text() == "mine"
    assert main(["convert", str(tmp_path / "irdata.spc"), "--to", "csv", "--force"]) == 0
    assert (tmp_path / "irdata.csv").read_text().startswith("wavenumber (cm-1),")


@pytest.mark.parametrize("first_x, message", [
    (1e100, "does not fit a JCAMP-DX line"), (math.inf, "not finite"), (math.nan, "not finite"),
    (1.2345678901234567e-70, "does not fit a JCAMP-DX line"),
])
def test_x_values_jcamp_cannot_take_are_refused_at_once(samples, tmp_path, capsys, first_x, message):
    source = tmp_path / "x.spc"
    source.write_bytes(bytes(damaged_header(samples / "irref.spc", 8, "<d", first_x)))
    assert main(["convert", str(source), "--to", "jcamp"]) == 1
    assert message in capsys.readouterr().err
    assert not (tmp_path / "x.jdx").exists()


@pytest.mark.parametrize("stamp", [math.nan, math.inf, 1e300, -1e300])
def test_a_time_stamp_that_is_not_a_date_reads_as_none(samples, tmp_path, capsys, stamp):
    source = tmp_path / "stamp.spc"
    source.write_bytes(bytes(damaged_header(samples / "irref.spc", 500, "<d", stamp)))
    assert read_spc(source).date is None
    assert main(["info", str(source)]) == 0
    assert "date: none" in capsys.readouterr().out
    assert main(["convert", str(source), "--to", "jcamp"]) == 0


def damaged_header(path, offset, fmt, value):
    data = bytearray(path.read_bytes())
    struct.pack_into(fmt, data, offset, value)
    return data
