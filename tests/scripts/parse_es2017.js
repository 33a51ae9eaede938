// Parses each file named as an ECMAScript 2017 script, the newest syntax that Safari 11.0 (macOS
// 10.13.0) reads. Prints every file that does not parse, with the parser's reason, and exits 1
// when there was one.
'use strict';
const fs = require('fs');
let acorn;
try {
  acorn = require('acorn');
} catch (e) {
  acorn = require('/usr/share/nodejs/acorn/dist/acorn.js');
}
let failed = 0;
for (const file of process.argv.slice(2)) {
  try {
    acorn.parse(fs.readFileSync(file, 'utf8'), {ecmaVersion: 2017, sourceType: 'script'});
  } catch (e) {
    console.log(file + ': ' + e.message);
    failed = 1;
  }
}
process.exit(failed);
