#!/usr/bin/env node
// hextext under Node: runs hextext.wasm, the program built for WASI, as the native program runs,
// the same arguments, messages, statuses and listings. `hextext FILE` writes FILE.txt.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

// Node 20 says on standard error that WASI is experimental, and hextext writes nothing there.
// Only that warning is kept quiet; any other is Node's to show.
const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
  if (String(warning).includes('WASI')) return;
  emitWarning.call(process, warning, ...rest);
};
const { WASI } = require('node:wasi');

// Runs the WASI module at modulePath with args after its name and returns its exit status.
// The whole file system is preopened as "/", so that an absolute path, a path through "..",
// and a symbolic link to anywhere (/dev/full, another directory) reach what they reach for the
// native program; preopening only the input's directory would refuse all three. Relative paths
// are looked up from this process's directory, which the module takes from PWD
// (src/console_wasi.cpp): wasi-libc starts every module in "/".
function run(modulePath, args) {
  const wasi = new WASI({
    version: 'preview1',
    args: [path.basename(modulePath), ...args],
    env: { ...process.env, PWD: process.cwd() },
    preopens: { '/': '/' },
    returnOnExit: true,
  });
  const module = new WebAssembly.Module(fs.readFileSync(modulePath));
  const instance = new WebAssembly.Instance(module, wasi.getImportObject());
  return wasi.start(instance);
}

module.exports = { run };

if (require.main === module) {
  process.exitCode = run(path.join(__dirname, 'hextext.wasm'), process.argv.slice(2));
}
