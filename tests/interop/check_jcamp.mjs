// Reads JCAMP-DX files that the Python package wrote with an independent reader,
// npm's jcampconverter, and checks each spectrum against what the package read from
// the SPC file: point count, x axis and values (within 1e-6 relative).
// Usage: node check_jcamp.mjs MANIFEST.json
// The manifest lists {file, blocks: [{firstX, lastX, y}]}.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import test from 'node:test';

let convert;
try {
  ({ convert } = await import('jcampconverter'));
} catch (error) {
  console.error(`jcampconverter is not installed next to this script: run scripts/install-deps.sh (${error.message})`);
  process.exit(1);
}

const manifest = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
assert.ok(manifest.length > 0, 'no file to check');

const close = (got, want, tolerance) => Math.abs(got - want) <= tolerance * Math.max(Math.abs(want), 1e-30);

for (const { file, blocks } of manifest) {
  test(file, () => {
    const parsed = convert(fs.readFileSync(file, 'utf8'));
    const spectra = parsed.flatten.filter((entry) => entry.spectra.length > 0).map((entry) => entry.spectra[0]);
    assert.equal(spectra.length, blocks.length, 'spectrum count');
    spectra.forEach((spectrum, k) => {
      const { firstX, lastX, y } = blocks[k];
      const n = y.length;
      assert.equal(spectrum.nbPoints, n, `block ${k}: NPOINTS`);
      assert.equal(spectrum.data.x.length, n, `block ${k}: x count`);
      assert.equal(spectrum.data.y.length, n, `block ${k}: y count`);
      const span = Math.max(Math.abs(lastX - firstX), 1e-30);
      spectrum.data.x.forEach((x, i) => {
        const want = n > 1 ? firstX + ((lastX - firstX) * i) / (n - 1) : firstX;
        assert.ok(Math.abs(x - want) <= 1e-9 * span, `block ${k}: x[${i}] ${x}, expected ${want}`);
      });
      spectrum.data.y.forEach((value, i) => {
        assert.ok(close(value, y[i], 1e-6), `block ${k}: y[${i}] ${value}, expected ${y[i]}`);
      });
    });
  });
}
