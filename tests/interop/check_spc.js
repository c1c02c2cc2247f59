'use strict';
// Reads the files that spc_samples writes with an independent SPC reader, npm's
// spc-parser, and checks that it finds what the driver meant to store.
// Usage: node check_spc.js PATH_OF_SPC_SAMPLES
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');

let parse;
try {
  ({ parse } = require('spc-parser'));
} catch (error) {
  console.error(`spc-parser is not installed next to this script: run scripts/install-deps.sh (${error.message})`);
  process.exit(1);
}

const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-spc-'));
process.on('exit', () => fs.rmSync(folder, { recursive: true, force: true }));
execFileSync(process.argv[2], [folder], { stdio: 'inherit' });

function read(name) {
  const buffer = fs.readFileSync(path.join(folder, name));
  return { buffer, parsed: parse(buffer) };
}

// The reader presents x ascending: a spectrum stored from high to low wavenumber
// comes back reversed, y with it.
function expectSpectrum(spectrum, { firstX, lastX, y }) {
  const n = y.length;
  let xs = y.map((_, i) => firstX + ((lastX - firstX) * i) / (n - 1));
  let ys = y.map(Math.fround);
  if (firstX > lastX) {
    xs = xs.reverse();
    ys = ys.reverse();
  }
  const x = Array.from(spectrum.variables.x.data);
  assert.equal(x.length, n);
  x.forEach((value, i) => assert.ok(Math.abs(value - xs[i]) < 1e-9, `x[${i}] = ${value}, expected ${xs[i]}`));
  assert.deepEqual(Array.from(spectrum.variables.y.data), ys);
}

function expectLog(parsed, text, blockOffset) {
  assert.equal(parsed.meta.logOffset, blockOffset);
  assert.equal(parsed.logs.text, text);
  assert.deepEqual(
    [parsed.logs.meta.size, parsed.logs.meta.memorySize, parsed.logs.meta.textOffset],
    [64 + text.length + 1, 4096, 64],
  );
}

const spectrum = [0.5, 0.25, -1.5, 0.1];

test('single-spectrum files', async (t) => {
  const cases = [
    { file: 'absorbance.spc', memo: 'absorbance', x: 'Wavenumber (cm-1)', y: 'Absorbance', firstX: 4000, lastX: 1000,
      values: spectrum, timestamp: 60000 },
    { file: 'irref.spc', memo: 'reference', x: 'Wavenumber (cm-1)', y: 'Arbitrary Intensity', firstX: 400,
      lastX: 4000, values: spectrum, timestamp: 125.5, log: 'operator: A. Tester\r\nrun 7' },
    { file: 'transmittance.spc', memo: '', x: 'Wavenumber (cm-1)', y: 'Transmission', firstX: 4000, lastX: 1000,
      values: spectrum, timestamp: 0 },
    { file: 'interferogram.spc', memo: 'ifg', x: 'Arbitrary', y: 'Interferogram', firstX: 0, lastX: 3,
      values: [-3, 7.5, 0, 2], timestamp: 0 },
    { file: 'irdata.cgm', memo: 'GC run', x: 'Minutes', y: 'Absorbance', experiment: 'Gas Chromatogram', firstX: 0,
      lastX: 2, values: [0, 0.5, 2.25, 1, 0.125], timestamp: 0, log: 'audit' },
    { file: 'raw.cgm', memo: 'GC run', x: 'Minutes', y: 'Absorbance', firstX: 0, lastX: 2,
      values: [0, 0.5, 2.25, 1, 0.125], timestamp: 0 },
  ];
  for (const c of cases) {
    await t.test(c.file, () => {
      const { buffer, parsed } = read(c.file);
      const { meta } = parsed;
      assert.equal(meta.fileVersion, 0x4b);
      assert.equal(meta.parameters.multiFile, false);
      assert.equal(meta.experimentType, c.experiment ?? 'General SPC (could be anything)');
      assert.deepEqual([meta.xUnitsType, meta.yUnitsType], [c.x, c.y]);
      assert.deepEqual([meta.numberPoints, meta.startingX, meta.endingX], [c.values.length, c.firstX, c.lastX]);
      assert.equal(meta.memo, c.memo);
      assert.equal(meta.spectra, 1);
      assert.equal(parsed.spectra.length, 1);
      expectSpectrum(parsed.spectra[0], { firstX: c.firstX, lastX: c.lastX, y: c.values });
      // The reader leaves the time stamp in the reserved area alone.
      assert.equal(buffer.readDoubleLE(500), c.timestamp);
      if (c.log) expectLog(parsed, c.log, 544 + 4 * c.values.length);
      else assert.equal(parsed.logs, null);
    });
  }
});

// Subfile k of every run, taken at 1000, 3000 and 4500 ms.
const subfileValues = (k) => [k + 0.5, k * 0.25, -1 - k, 0.1 * (k + 1)];
const subfileTimes = [0, 2, 3.5];

function expectRun(parsed, { x, y, firstX, lastX, subfiles }) {
  const { meta } = parsed;
  assert.equal(meta.parameters.multiFile, true);
  assert.deepEqual([meta.xUnitsType, meta.yUnitsType], [x, y]);
  assert.deepEqual([meta.numberPoints, meta.startingX, meta.endingX], [4, firstX, lastX]);
  assert.equal(meta.spectra, subfiles);
  assert.equal(parsed.spectra.length, subfiles);
  parsed.spectra.forEach((s, k) => {
    assert.equal(s.meta.indexNumber, k);
    assert.deepEqual([s.meta.startingZ, s.meta.endingZ], [subfileTimes[k], subfileTimes[k]]);
    assert.equal(s.meta.numberPoints, 4);
    expectSpectrum(s, { firstX, lastX, y: subfileValues(k) });
  });
}

test('multi-spectrum files of a closed run', async (t) => {
  const cases = [
    { file: 'BasisSet.spc', x: 'Arbitrary', y: 'Interferogram', firstX: 0, lastX: 3, log: 'basis trail' },
    { file: 'irdata_ifg.spc', x: 'Arbitrary', y: 'Interferogram', firstX: 0, lastX: 3, log: 'collection trail' },
    { file: 'irdata.spc', x: 'Wavenumber (cm-1)', y: 'Absorbance', firstX: 4000, lastX: 1000,
      log: 'collection trail' },
  ];
  for (const c of cases) {
    await t.test(c.file, () => {
      const { parsed } = read(c.file);
      expectRun(parsed, { ...c, subfiles: 3 });
      expectLog(parsed, c.log, 512 + 3 * (32 + 16));
    });
  }
});

test('a run that ended before its first file leaves a file without subfiles, with its log', () => {
  const { parsed } = read('empty_run.spc');
  assert.equal(parsed.meta.parameters.multiFile, true);
  assert.equal(parsed.spectra.length, 0);
  expectLog(parsed, 'stopped trail', 512);
});

const absorbanceRun = { x: 'Wavenumber (cm-1)', y: 'Absorbance', firstX: 4000, lastX: 1000 };

test('a multi-spectrum file copied while its writer is open holds the subfiles so far', () => {
  const { parsed } = read('irdata_open_copy.spc');
  expectRun(parsed, { ...absorbanceRun, subfiles: 2 });
  assert.equal(parsed.logs, null);
});

test('a run whose writer was never closed keeps every completed subfile', () => {
  const { parsed } = read('crashed.spc');
  expectRun(parsed, { ...absorbanceRun, subfiles: 3 });
  assert.equal(parsed.logs, null);
});
