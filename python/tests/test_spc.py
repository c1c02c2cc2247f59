import struct

import numpy as np
import pytest

from zvkinstrument import SpcFormatError, read_spc, to_csv, to_jcamp
from zvkinstrument.__main__ import main

SPECTRUM = [0.5, 0.25, -1.5, 0.1]
RUN_TIMES = [0.0, 2.0, 3.5]


def run_values(k):
    return [k + 0.5, k * 0.25, -1.0 - k, 0.1 * (k + 1)]


# file, multi, x range, x units, y units, values (one list per subfile), log text
SAMPLES = [
    ("absorbance.spc", False, (4000.0, 1000.0), 1, 2, [SPECTRUM], None),
    ("irref.spc", False, (400.0, 4000.0), 1, 0, [SPECTRUM], "operator: A. Tester\r\nrun 7"),
    ("transmittance.spc", False, (4000.0, 1000.0), 1, 128, [SPECTRUM], None),
    ("interferogram.spc", False, (0.0, 3.0), 0, 1, [[-3.0, 7.5, 0.0, 2.0]], None),
    ("irdata.cgm", False, (0.0, 2.0), 5, 2, [[0.0, 0.5, 2.25, 1.0, 0.125]], "audit"),
    ("BasisSet.spc", True, (0.0, 3.0), 0, 1, [run_values(k) for k in range(3)], "basis trail"),
    ("irdata.spc", True, (4000.0, 1000.0), 1, 2, [run_values(k) for k in range(3)], "collection trail"),
]


@pytest.mark.parametrize("name, multi, x_range, x_units, y_units, values, log", SAMPLES)
def test_reads_every_kind_of_file_the_driver_writes(samples, name, multi, x_range, x_units, y_units, values, log):
    spc = read_spc(samples / name)
    assert (spc.multi, spc.complete, spc.x_units, spc.y_units) == (multi, True, x_units, y_units)
    assert (spc.first_x, spc.last_x) == x_range
    assert len(spc.subfiles) == len(values)
    for k, (sub, want) in enumerate(zip(spc.subfiles, values)):
        np.testing.assert_array_equal(sub.y, np.float32(want))
        np.testing.assert_allclose(sub.x, np.linspace(*x_range, len(want)))
        assert sub.time == pytest.approx(RUN_TIMES[k] if multi else 0.0)
    assert spc.log_text == log
    assert spc.chromatogram == (x_units == 5)


def test_single_file_header_fields(samples):
    spc = read_spc(samples / "absorbance.spc")
    assert (spc.comment, spc.timestamp, spc.date) == ("absorbance", 60000.0, None)
    assert read_spc(samples / "irdata.cgm").experiment == 1


@pytest.mark.parametrize("name, count", [("irdata_open_copy.spc", 2), ("crashed.spc", 3)])
def test_a_file_of_a_run_still_going_or_cut_short_gives_its_subfiles(samples, name, count):
    spc = read_spc(samples / name)
    assert [s.index for s in spc.subfiles] == list(range(count))
    np.testing.assert_array_equal(spc.subfiles[-1].y, np.float32(run_values(count - 1)))


def test_a_multi_file_without_a_subfile_count_gives_its_complete_subfiles(samples):
    # as a writer that counts only at close leaves it; the last subfile half written
    data = damaged((samples / "crashed.spc").read_bytes(), 24, "<i", 0)[:-6]
    spc = read_spc(data)
    assert not spc.complete
    assert [s.index for s in spc.subfiles] == [0, 1]


def test_bytes_after_the_counted_subfiles_are_reported_not_refused(samples):
    # The writer appends a subfile, then counts it: a kill or a full disk in between,
    # or a read during the run, finds the bytes of a subfile after the counted ones.
    multi = (samples / "irdata.spc").read_bytes()
    body = damaged(multi[:struct.unpack_from("<I", multi, 248)[0]], 248, "<I", 0)
    for data, trailing in [(damaged(body, 24, "<i", 2), 48), (damaged(body, 24, "<i", 2)[:-7], 41),
                           (body + bytes(5), 5), (body, 0)]:
        spc = read_spc(data)
        assert spc.trailing_bytes == trailing
        assert len(spc.subfiles) == (2 if trailing > 5 else 3)
        np.testing.assert_array_equal(spc.subfiles[1].y, np.float32(run_values(1)))


def damaged(data, offset, fmt, value):
    data = bytearray(data)
    struct.pack_into(fmt, data, offset, value)
    return bytes(data)


def test_damaged_files_are_refused_with_a_clear_error(samples):
    single = (samples / "irref.spc").read_bytes()      # 512 + 32 + 16, then the log block
    multi = (samples / "irdata.spc").read_bytes()      # 512 + 3 x 48, then the log block
    log_at = struct.unpack_from("<I", multi, 248)[0]
    cases = [
        (b"", "too short"),
        (single[:300], "too short"),
        (bytes(24) + struct.pack("<i", 0), "holds no spectrum"),  # a run closed before its first file
        (damaged(single, 1, "B", 0x4D), "version byte 0x4D"),
        (damaged(single, 0, "B", 0x80), "flags 0x80"),
        (damaged(single, 3, "B", 0), "scaled integer"),
        (damaged(single, 4, "<i", 1 << 30), "cut short"),
        (damaged(single, 4, "<i", -1), "negative"),
        (damaged(single, 24, "<i", 2), "subfile count of 2"),
        (damaged(single, 248, "<I", 0), "bytes after"),
        (damaged(single, 248, "<I", len(single) + 10), "outside the file"),
        (damaged(single, 560, "<I", 1 << 20), "inconsistent sizes"),  # log block size
        (damaged(single, 568, "<I", 10), "inconsistent sizes"),       # text inside the block header
        (single[:-5], "inconsistent sizes"),
        (damaged(multi, 24, "<i", 4), "subfile 3 of 4 is missing"),
        (damaged(multi, 512 + 48 + 2, "<H", 5), "subfile 1 carries the index 5"),
        (damaged(multi, 512 + 16, "<i", 3), "subfile 0 has 3 points"),
        (damaged(multi, 512 + 48 + 16, "<i", 100), "cut short"),
        (multi[:log_at - 4], "outside the file"),
    ]
    for data, message in cases:
        with pytest.raises(SpcFormatError, match=message):
            read_spc(data)


def test_no_cut_of_a_file_crashes_the_reader(samples):
    for name in ("irref.spc", "irdata.spc"):
        data = (samples / name).read_bytes()
        for end in range(len(data)):
            try:
                read_spc(data[:end])
            except SpcFormatError:
                pass


def test_info_prints_header_subfiles_times_and_log(samples, capsys):
    assert main(["info", str(samples / "irdata.spc")]) == 0
    out = capsys.readouterr().out
    for text in ("multi-spectrum", "4000 to 1000 wavenumber (cm-1), 4 points", "subfiles: 3",
                 "times (s): 0.000 2.000 3.500", "collection trail"):
        assert text in out
    (samples.parent / "bad.spc").write_bytes(b"\0" * 600)
    assert main(["info", str(samples.parent / "bad.spc")]) == 1
    assert "bad.spc: " in capsys.readouterr().err


def test_a_subfile_with_another_point_count_has_no_x_axis_and_is_not_converted(samples):
    data = (samples / "BasisSet.spc").read_bytes()
    data = damaged(data[:struct.unpack_from("<I", data, 248)[0]], 248, "<I", 0)  # without the log block
    data = damaged(data, 512 + 2 * 48 + 16, "<i", 2)[:-8]  # the last subfile: 2 points
    spc = read_spc(data)
    assert spc.subfiles[1].x is not None and spc.subfiles[2].x is None
    np.testing.assert_array_equal(spc.subfiles[2].y, np.float32(run_values(2)[:2]))
    for convert in (to_jcamp, to_csv):
        with pytest.raises(ValueError, match="subfile 2 has 2 points"):
            convert(spc)
