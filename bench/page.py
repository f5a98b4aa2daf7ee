#!/usr/bin/python3
"""The page in Chromium, driven as tests/page_test.py drives it (the same flags, the save picker's
way into the origin's private file system), side by side with the plain JavaScript listing a page
would otherwise use and with native hextext, sides in random order, the best of each side's rounds
and the ratios of the same run. Every side goes over the same file in /dev/shm, the in-page ones
over the chunks the page's own read of it gets from file.stream():

  read      file.stream() read to its end, nothing done with the chunks
  page's encode   web/hextext.js's encode() over each chunk, a piece of the module's size at a
            time: the copy into the module, the kernel, the copy out
  plain JS  Array.from(chunk, b => b.toString(16).padStart(2, '0') + ' ').join('') over each chunk
  copy in, kernel, copy out   the three steps of the page's encode, each alone
  write     the page's listing, its pieces as the page writes them, through a writable of the
            origin's file system to its close: the save stream's own speed, the page's floor
  write, 16 MiB   the same listing in blocks of 16 MiB: what the stream costs a call
  page      web/hextext.js's list() of the file, from the picker to the listing's close
  native    hextext FILE, the listing written beside it in /dev/shm

Usage: bench/page.py WEB_DIR NATIVE_HEXTEXT [MIB] [ROUNDS] (default 64 MiB, 5 rounds).
"""
import os, random, shutil, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from page_browser import open_page, serve, start  # noqa: E402

web, native = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
mib = int(sys.argv[3]) if len(sys.argv) > 3 else 64
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
size = mib << 20

with open("/proc/cpuinfo") as f:
    cpu = next(line.split(":", 1)[1].strip() for line in f if line.startswith("model name"))
with open("/proc/loadavg") as f:
    print(f"{cpu}, {os.cpu_count()} CPUs, load {' '.join(f.read().split()[:3])}")
print(f"chromium: {subprocess.run(['chromium', '--version'], capture_output=True, text=True).stdout.strip()}")

work = tempfile.mkdtemp(prefix="hextext-page-bench-", dir="/dev/shm")
path = os.path.join(work, "input.bin")
with open(path, "wb") as f:
    f.write(os.urandom(size))
server, url, _ = serve(web)
browser = start(work, os.path.join(work, "downloads"))

# The chunks the page's read of the file gets, kept for the sides that need them; each side's
# script ends with done(seconds).
SETUP = """
  const done = arguments[0];
  const file = document.getElementById('file').files[0];
  const reader = file.stream().getReader();
  const chunks = [];
  for (;;) {
    const { done: end, value } = await reader.read();
    if (end) break;
    chunks.push(value);
  }
  const pieces = [];
  for (const chunk of chunks)
    for (let at = 0; at < chunk.length; at += encoder.chunk)
      pieces.push(chunk.subarray(at, at + encoder.chunk));
  const cells = pieces.map((p) => encode(p));
  // The same listing in 16 MiB blocks, for the save stream's cost a call against its cost a byte.
  const blocks = [];
  for (let i = 0; i < cells.length;) {
    let n = 0, j = i;
    while (j < cells.length && n + cells[j].length <= 16 << 20) n += cells[j++].length;
    const block = new Uint8Array(n);
    for (let at = 0; i < j; at += cells[i++].length) block.set(cells[i], at);
    blocks.push(block);
  }
  window.bench = { file, chunks, pieces, cells, blocks };
  const sizes = chunks.map((c) => c.length);
  done([chunks.length, Math.min(...sizes), Math.max(...sizes), pieces.length]);
"""

SIDES = {
    "read": """
      const reader = bench.file.stream().getReader();
      while (!(await reader.read()).done) {}""",
    "page's encode": """
      for (const piece of bench.pieces) encode(piece);""",
    "plain JS": """
      let length = 0;
      for (const chunk of bench.chunks)
        length += Array.from(chunk, (b) => b.toString(16).padStart(2, '0') + ' ').join('').length;
      if (length !== 3 * bench.file.size) throw new Error(`plain JS listed ${length} chars`);""",
    "copy in": """
      const { e, bytes } = encoder;
      for (const piece of bench.pieces) new Uint8Array(e.memory.buffer, bytes, piece.length).set(piece);""",
    "kernel": """
      const { e } = encoder;
      for (const piece of bench.pieces) e.encode(piece.length);""",
    "copy out": """
      const { e, cells } = encoder;
      for (const piece of bench.pieces) new Uint8Array(e.memory.buffer, cells, 3 * piece.length).slice();""",
    "write": """
      const root = await navigator.storage.getDirectory();
      const writable = await (await root.getFileHandle('write.txt', { create: true })).createWritable();
      for (const cells of bench.cells) await writable.write(cells);
      await writable.close();""",
    "write, 16 MiB": """
      const root = await navigator.storage.getDirectory();
      const writable = await (await root.getFileHandle('write.txt', { create: true })).createWritable();
      for (const block of bench.blocks) await writable.write(block);
      await writable.close();""",
    "page": """
      await list(bench.file);
      const text = document.getElementById('status').textContent;
      if (!text.startsWith('Done')) throw new Error(text);""",
}


def in_page(body):
    # performance.now() is coarsened to 0.1 ms here (no cross-origin isolation): nothing timed
    # below takes less than some milliseconds.
    return browser.execute_async_script(f"""
      const done = arguments[0];
      (async () => {{
        const t0 = performance.now();
        {body}
        return (performance.now() - t0) / 1000;
      }})().then(done, (error) => done('failed: ' + error.message));""")


def native_side():
    t0 = time.perf_counter()
    subprocess.run([native, "input.bin"], cwd=work, check=True)
    return time.perf_counter() - t0


try:
    open_page(browser, url, True)
    browser.find_element("id", "file").send_keys(path)
    chunks, smallest, largest, pieces = browser.execute_async_script(
        f"(async () => {{ {SETUP} }})().catch((e) => arguments[0](['failed: ' + e.message]));")
    print(f"{mib} MiB of random bytes in /dev/shm: the page reads {chunks} chunks of "
          f"{smallest} to {largest} bytes, listed in {pieces} pieces; {rounds} rounds")
    times = {side: [] for side in [*SIDES, "native"]}
    for _ in range(rounds):
        for side in random.sample(list(times), len(times)):
            t = native_side() if side == "native" else in_page(SIDES[side])
            if isinstance(t, str):
                raise SystemExit(f"{side}: {t}")
            times[side].append(t)
        os.remove(os.path.join(work, "input.bin.txt"))
finally:
    browser.quit()
    server.shutdown()
    shutil.rmtree(work, ignore_errors=True)

best = {side: min(t) for side, t in times.items()}
for side, t in times.items():
    print(f"{side:>13}: {size / best[side] / 1e6:9.0f} MB/s of input, {best[side]:7.3f} s "
          f"(best of {rounds}; median {statistics.median(t):.3f} s)")


def ratio(a, b):
    each = [y / x for x, y in zip(times[a], times[b])]
    return f"{best[b] / best[a]:.1f} (round by round {min(each):.1f} to {max(each):.1f})"


print("page's encode / plain JS: " + ratio("page's encode", "plain JS") + " times as fast; goal 10")
print(f"page / native hextext: {best['native'] / best['page']:.3f} of native's speed")
print(f"page / write (its floor): {best['write'] / best['page']:.2f} of the save stream's speed")
parts = ["read", "copy in", "kernel", "copy out", "write"]
print("the page's time, part by part: " +
      ", ".join(f"{p} {best[p]:.3f} s" for p in parts) +
      f"; their sum {sum(best[p] for p in parts):.3f} s against the page's {best['page']:.3f} s")
