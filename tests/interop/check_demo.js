'use strict';
// Runs the GC-IR host demo on a short synthetic run and reads every file the run
// left in the storage folder with npm's spc-parser: what the files hold must be
// what the host fetched through the driver's interface while the run went on.
// Usage: node check_demo.js PATH_OF_GCIR_GENERATE PATH_OF_GCIR_HOST_DEMO [EMULATOR...]
// With an emulator (wine for the Windows build) both programs run under it, and the
// demo draws no plots: gnuplot is a program of this side, not of the emulated one.
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { isDeepStrictEqual } = require('node:util');
const { parse } = require('spc-parser');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-demo-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
const [generator, demo, ...emulator] = process.argv.slice(2);
// Error messages reach the test's output; a hung program is ended.
const start = (program, args) => {
  const [command, ...rest] = [...emulator, program, ...args];
  execFileSync(command, rest, { stdio: ['ignore', 'ignore', 'inherit'], timeout: 120000 });
};
// The files go where the driver takes a wide path to: a name beyond any code page.
const run = path.join(folder, 'run-été-αβ-中文');
const period = 10;
start(generator, ['--background', path.join(folder, 'bg.spc'), '--run', path.join(folder, 'gc.spc'),
  '--points', '1024', '--scan-period', String(period), '--background-scans', '16', '--run-scans', '120',
  '--compound', 'acetone:0.6:0.1:0.5']);
start(demo, ['--background', path.join(folder, 'bg.spc'), '--run', path.join(folder, 'gc.spc'),
  '--folder', run, '--sample-time', String(period), '--scans', '4', '--basis-files', '4',
  '--dump', path.join(folder, 'fetched.json'), ...(emulator.length ? ['--no-plots'] : [])]);
const fetched = JSON.parse(fs.readFileSync(path.join(folder, 'fetched.json'), 'utf8'));
const read = (name) => parse(fs.readFileSync(path.join(run, name)));
const float = (values) => values.map(Math.fround);

// Every file of a run is a subfile, whether or not the host fetched it: two files
// can complete before the host wakes, and it then fetches only the latest. Each
// record the host fetched is the subfile with its values, in order, with the same
// time since the run's first file and the same x range. Returns the subfile index
// of each record.
function expectSubfiles(name, files, records, values, stampOf, range) {
  const parsed = read(name);
  assert.equal(parsed.meta.subfiles ?? parsed.spectra.length, files, `${name}: subfile count`);
  assert.equal(parsed.spectra.length, files);
  assert.ok(records.length >= 1 && records.length <= files, `${name}: ${records.length} records fetched`);
  const ys = parsed.spectra.map((spectrum) => Array.from(spectrum.variables.y.data));
  const matched = [];
  records.forEach((r, i) => {
    const y = float(values(r));
    const [first, last] = range(r, y.length);
    const stored = (k) => (first > last ? ys[k].slice().reverse() : ys[k]); // the reader presents x ascending
    let k = i ? matched[i - 1] + 1 : 0;
    while (k < files && !isDeepStrictEqual(stored(k), y)) ++k;
    assert.ok(k < files, `${name}: no subfile holds record ${i}`);
    matched.push(k);
    const spectrum = parsed.spectra[k];
    const seconds = (stampOf(r) - stampOf(records[0])) / 1000;
    const stamped = spectrum.meta.startingZ - parsed.spectra[matched[0]].meta.startingZ;
    assert.ok(Math.abs(stamped - seconds) < 1e-3, `${name}[${k}] time ${stamped}`);
    const x = spectrum.variables.x.data;
    assert.ok(Math.abs(Math.min(first, last) - x[0]) < 1e-6 && Math.abs(Math.max(first, last) - x[x.length - 1]) < 1e-6,
      `${name}[${k}] x range`);
  });
  return { parsed, matched };
}

test('the background run wrote every file and the interferograms the host fetched', () => {
  expectSubfiles('BasisSet.spc', 4, fetched.background, (r) => r.ifg, (r) => r.ifgStamp, (r, n) => [0, n - 1]);
  const reference = read('irref.spc').spectra[0];
  const x = reference.variables.x.data;
  assert.ok(Math.abs(x[0] - 700) < 20 && Math.abs(x[x.length - 1] - 4000) < 20, 'reference range');
  assert.ok(Array.from(reference.variables.y.data).every((v) => Number.isFinite(v)));
});

const Files = 30; // 120 scans, 4 per file

test('the collection run wrote every file and the interferograms and spectra the host fetched', () => {
  const ifg = expectSubfiles('irdata_ifg.spc', Files, fetched.collection, (r) => r.ifg, (r) => r.ifgStamp,
    (r, n) => [0, n - 1]);
  const abs = expectSubfiles('irdata.spc', Files, fetched.collection, (r) => r.abs, (r) => r.stamp,
    (r) => [r.firstX, r.lastX]);
  assert.deepEqual(abs.matched, ifg.matched);
});

test('both chromatograms hold a Gram-Schmidt value for every file, the ones the host fetched among them', () => {
  const raw = fs.readFileSync(path.join(run, 'raw.cgm'));
  assert.deepEqual(raw, fs.readFileSync(path.join(run, 'irdata.cgm')));
  const chromatogram = parse(raw).spectra[0];
  const gs = Array.from(chromatogram.variables.y.data);
  assert.equal(gs.length, Files);
  const { parsed, matched } = expectSubfiles('irdata.spc', Files, fetched.collection, (r) => r.abs, (r) => r.stamp,
    (r) => [r.firstX, r.lastX]);
  matched.forEach((k, i) => assert.equal(gs[k], Math.fround(fetched.collection[i].gs), `value of file ${k}`));
  const minutes = (parsed.spectra[Files - 1].meta.startingZ - parsed.spectra[0].meta.startingZ) / 60;
  const x = chromatogram.variables.x.data;
  assert.ok(Math.abs(x[0]) < 1e-9 && Math.abs(x[x.length - 1] - minutes) < 1e-6, 'chromatogram x range');
  // The compound stands out where it elutes, at 0.6 s of a 1.2 s run.
  const top = gs.indexOf(Math.max(...gs));
  assert.ok(top >= 12 && top <= 18, `peak at file ${top}`);
});
