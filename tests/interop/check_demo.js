'use strict';
// Runs the GC-IR host demo on a short synthetic run and reads every file the run
// left in the storage folder with npm's spc-parser: what the files hold must be
// what the host fetched through the driver's interface while the run went on.
// Usage: node check_demo.js PATH_OF_GCIR_GENERATE PATH_OF_GCIR_HOST_DEMO
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { parse } = require('spc-parser');

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-demo-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
const [generator, demo] = process.argv.slice(2);
const run = path.join(folder, 'run');
const period = 10;
execFileSync(generator, ['--background', path.join(folder, 'bg.spc'), '--run', path.join(folder, 'gc.spc'),
  '--points', '1024', '--scan-period', String(period), '--background-scans', '16', '--run-scans', '120',
  '--compound', 'acetone:0.6:0.1:0.5'], { stdio: 'ignore' });
execFileSync(demo, ['--background', path.join(folder, 'bg.spc'), '--run', path.join(folder, 'gc.spc'),
  '--folder', run, '--sample-time', String(period), '--scans', '4', '--basis-files', '4',
  '--dump', path.join(folder, 'fetched.json')], { stdio: 'ignore' });
const fetched = JSON.parse(fs.readFileSync(path.join(folder, 'fetched.json'), 'utf8'));
const read = (name) => parse(fs.readFileSync(path.join(run, name)));
const float = (values) => values.map(Math.fround);

// Subfile k holds the k-th file the host fetched: same values (as stored, 32-bit),
// same time since the run's first file, same x range.
function expectSubfiles(name, records, values, stampOf, range) {
  const parsed = read(name);
  assert.equal(parsed.meta.subfiles ?? parsed.spectra.length, records.length, `${name}: subfile count`);
  assert.equal(parsed.spectra.length, records.length);
  parsed.spectra.forEach((spectrum, k) => {
    const r = records[k];
    const y = float(values(r));
    const seconds = (stampOf(r) - stampOf(records[0])) / 1000;
    assert.ok(Math.abs(spectrum.meta.startingZ - seconds) < 1e-3, `${name}[${k}] time ${spectrum.meta.startingZ}`);
    let got = Array.from(spectrum.variables.y.data);
    let x = Array.from(spectrum.variables.x.data);
    const [first, last] = range(r, y.length);
    if (first > last) got = got.reverse(); // the reader presents x ascending
    assert.deepEqual(got, y, `${name}[${k}] values`);
    assert.ok(Math.abs(Math.min(first, last) - x[0]) < 1e-6 && Math.abs(Math.max(first, last) - x[x.length - 1]) < 1e-6,
      `${name}[${k}] x range`);
  });
}

test('the background run wrote the interferograms the host fetched', () => {
  assert.equal(fetched.background.length, 4);
  expectSubfiles('BasisSet.spc', fetched.background, (r) => r.ifg, (r) => r.ifgStamp, (r, n) => [0, n - 1]);
  const reference = read('irref.spc').spectra[0];
  const x = reference.variables.x.data;
  assert.ok(Math.abs(x[0] - 700) < 20 && Math.abs(x[x.length - 1] - 4000) < 20, 'reference range');
  assert.ok(Array.from(reference.variables.y.data).every((v) => Number.isFinite(v)));
});

test('the collection run wrote the interferograms and spectra the host fetched', () => {
  assert.equal(fetched.collection.length, 30); // 120 scans, 4 per file
  expectSubfiles('irdata_ifg.spc', fetched.collection, (r) => r.ifg, (r) => r.ifgStamp, (r, n) => [0, n - 1]);
  expectSubfiles('irdata.spc', fetched.collection, (r) => r.abs, (r) => r.stamp, (r) => [r.firstX, r.lastX]);
});

test('both chromatograms hold the Gram-Schmidt values the host fetched', () => {
  const raw = fs.readFileSync(path.join(run, 'raw.cgm'));
  assert.deepEqual(raw, fs.readFileSync(path.join(run, 'irdata.cgm')));
  const chromatogram = parse(raw).spectra[0];
  assert.deepEqual(Array.from(chromatogram.variables.y.data), float(fetched.collection.map((r) => r.gs)));
  const minutes = (fetched.collection.at(-1).stamp - fetched.collection[0].stamp) / 60000;
  const x = chromatogram.variables.x.data;
  assert.ok(Math.abs(x[0]) < 1e-9 && Math.abs(x[x.length - 1] - minutes) < 1e-6, 'chromatogram x range');
  // The compound stands out where it elutes, at 0.6 s of a 1.2 s run.
  const gs = fetched.collection.map((r) => r.gs);
  const top = gs.indexOf(Math.max(...gs));
  assert.ok(top >= 12 && top <= 18, `peak at file ${top}`);
});
