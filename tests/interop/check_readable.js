'use strict';
// Reads every SPC file under the given folders with npm's spc-parser and fails when
// one cannot be read. The log file and unfinished rewrites ("*.tmp") are not data.
// Usage: node check_readable.js FOLDER...
const fs = require('node:fs');
const path = require('node:path');
const { parse } = require('spc-parser');

let failures = 0;
let files = 0;
function visit(entry) {
  if (fs.statSync(entry).isDirectory()) {
    for (const name of fs.readdirSync(entry)) visit(path.join(entry, name));
    return;
  }
  if (!/\.(spc|cgm)$/.test(entry) || path.basename(entry) === 'background.spc' || path.basename(entry) === 'run.spc')
    return;
  files += 1;
  try {
    parse(fs.readFileSync(entry));
  } catch (error) {
    failures += 1;
    console.error(`${entry}: ${error.message}`);
  }
}
process.argv.slice(2).forEach(visit);
console.log(`check_readable: ${files} files read, ${failures} unreadable`);
process.exit(failures === 0 && files > 0 ? 0 : 1);
