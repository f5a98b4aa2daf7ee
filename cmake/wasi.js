// Runs a WASI module under Node, the WebAssembly build's emulator as wine.sh is the Windows
// build's: node cmake/wasi.js MODULE [ARGS...]. Through the npm package's own launcher, so that
// every test run goes the way `hextext FILE` goes.
'use strict';

const { run } = require('../packaging/npm/hextext.js');

process.exitCode = run(process.argv[2], process.argv.slice(3));
