// The page's module under Node: each kernel of its table over the same 256 KiB block, rounds in
// random order, and the plain JavaScript listing a page would otherwise use over the same block.
// Usage: node bench/wasm_kernels.js hextext-page.wasm [ROUNDS]
'use strict';
const fs = require('node:fs');
const e = new WebAssembly.Instance(new WebAssembly.Module(fs.readFileSync(process.argv[2])), {})
  .exports;
e._initialize();
const rounds = Number(process.argv[3] || 15);
const n = e.chunk_size();
const block = new Uint8Array(e.memory.buffer, e.bytes(), n);
require('node:crypto').randomFillSync(block);
const copy = block.slice();
const names = [];
for (let k = 0; k < e.kernel_count(); ++k) {
  const at = e.kernel_name(k);
  const bytes = new Uint8Array(e.memory.buffer, at, 32);
  names.push(Buffer.from(bytes.subarray(0, bytes.indexOf(0))).toString());
}
const sides = names.map((name, k) => ({ name, run: () => e.encode_with(k, n), reps: 400 }));
sides.push({
  name: 'plain JS',
  reps: 4,
  run: () => Array.from(copy, (b) => b.toString(16).padStart(2, '0') + ' ').join(''),
});
const best = new Map();
for (let r = 0; r < rounds; ++r) {
  for (const side of [...sides].sort(() => Math.random() - 0.5)) {
    const t = process.hrtime.bigint();
    for (let i = 0; i < side.reps; ++i) side.run();
    const mbs = (side.reps * n) / (Number(process.hrtime.bigint() - t) / 1e9) / 1e6;
    best.set(side.name, Math.max(best.get(side.name) || 0, mbs));
  }
}
for (const [name, mbs] of best) console.log(`${name}: ${mbs.toFixed(0)} MB/s (best of ${rounds})`);
console.log(`simd128 / scalar: ${(best.get('simd128') / best.get('scalar')).toFixed(2)}`);
console.log(`simd128 / plain JS: ${(best.get('simd128') / best.get('plain JS')).toFixed(1)}`);
