// The page's side of hextext: the chosen file read in chunks through its stream, each chunk
// listed by the encoder in hextext-page.wasm (the kernels hextext itself runs), and the listing
// written out as it goes: to a file the user picks where the browser has the File System Access
// API, so that memory stays flat whatever the size, else gathered into a download.
'use strict';

const $ = (id) => document.getElementById(id);
const input = $('file'), drop = $('drop'), save = $('save'), cancel = $('cancel');
const progress = $('progress'), percent = $('percent'), status = $('status');

// What a download can hold: the listing is gathered in the browser's memory (and its disk, past
// a point) before it is saved, and Chromium refuses a Blob past a few GiB.
const kDownloadLimit = 1 << 30;

let encoder = null;
let running = null;  // the listing under way: { cancelled }
let chosen = null;  // the file chosen or dropped, listed when the user asks

function say(text, failed = false) {
  status.textContent = text;
  status.classList.toggle('failed', failed);
}

function show(done, total) {
  const fraction = total === 0 ? 1 : done / total;
  progress.value = fraction;
  percent.textContent = `${Math.floor(fraction * 100)}%`;
}

async function load() {
  const { instance } = await WebAssembly.instantiateStreaming(fetch('hextext-page.wasm'), {});
  const e = instance.exports;
  e._initialize();
  encoder = { e, chunk: e.chunk_size(), bytes: e.bytes(), cells: e.cells() };
}

// Where the listing goes: the save picker's file, or a download made at the end.
async function openOutput(name, size) {
  if (typeof window.showSaveFilePicker === 'function') {
    const handle = await window.showSaveFilePicker({ suggestedName: name });
    const writable = await handle.createWritable();
    return {
      write: (cells) => writable.write(cells),
      close: () => writable.close(),
      abort: () => writable.abort(),
    };
  }
  if (size > kDownloadLimit) {
    throw new Error(`This browser can save a listing only as a download, which holds files of up ` +
                    `to 1 GiB; this one is ${(size / 2 ** 30).toFixed(1)} GiB. Chrome and Edge ` +
                    `write any size straight to disk.`);
  }
  const parts = [];
  return {
    write: async (cells) => { parts.push(cells); },
    close: async () => {
      const url = URL.createObjectURL(new Blob(parts, { type: 'text/plain' }));
      const link = Object.assign(document.createElement('a'), { href: url, download: name });
      document.body.append(link);
      link.click();
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    },
    abort: async () => { parts.length = 0; },
  };
}

// Lists piece (at most a chunk) through the module and returns its cells, a copy of their own:
// the module's memory is listed into again for the next piece.
function encode(piece) {
  const { e, bytes, cells } = encoder;
  new Uint8Array(e.memory.buffer, bytes, piece.length).set(piece);
  e.encode(piece.length);
  return new Uint8Array(e.memory.buffer, cells, 3 * piece.length).slice();
}

async function list(file) {
  const run = { cancelled: false };
  running = run;
  cancel.disabled = false;
  show(0, file.size);
  const name = `${file.name}.txt`;
  let output;
  try {
    output = await openOutput(name, file.size);
  } catch (error) {
    running = null;
    cancel.disabled = true;
    if (error.name === 'AbortError') return say('No file chosen to save the listing in.', true);
    return say(error.name === 'Error' ? error.message : `The listing cannot be saved: ${error.message}`, true);
  }
  say(`Listing ${file.name}…`);
  const reader = file.stream().getReader();
  let done = 0;
  try {
    for (;;) {
      let chunk;
      try {
        chunk = await reader.read();
      } catch (error) {
        throw Object.assign(new Error(`${file.name} cannot be read (${error.message}).`), { stage: 'read' });
      }
      if (chunk.done) break;
      if (run.cancelled) break;
      for (let at = 0; at < chunk.value.length; at += encoder.chunk) {
        const cells = encode(chunk.value.subarray(at, at + encoder.chunk));
        try {
          await output.write(cells);
        } catch (error) {
          throw Object.assign(new Error(`${name} cannot be written: the disk may be full or the ` +
                                        `file refused (${error.message}).`), { stage: 'write' });
        }
      }
      done += chunk.value.length;
      show(done, file.size);
    }
    if (run.cancelled) {
      await reader.cancel();
      await output.abort();
      return say(`Cancelled: ${name} was not saved.`, true);
    }
    await output.close();
    show(done, done);
    say(`Done: ${name}, ${3 * done} bytes.`);
  } catch (error) {
    await reader.cancel().catch(() => {});
    await output.abort().catch(() => {});
    say(error.stage ? error.message : `The listing failed: ${error.message}`, true);
  } finally {
    running = null;
    cancel.disabled = true;
  }
}

// The save picker opens only in answer to the user's own click, which a chosen file's change
// event is not: the file is chosen first, and listed by the button.
function choose(file) {
  if (!file) return;
  chosen = file;
  save.disabled = !encoder;
  say(`${file.name}, ${file.size} bytes: press “List and save”.`);
}

function start() {
  if (!chosen) return say('Choose a file first.', true);
  if (!encoder) return say('The encoder has not loaded: reload the page.', true);
  if (running) return say('A file is being listed: cancel it first.', true);
  save.disabled = true;
  list(chosen).finally(() => { save.disabled = false; });
}

input.addEventListener('change', () => choose(input.files[0]));
save.addEventListener('click', start);
cancel.addEventListener('click', () => { if (running) running.cancelled = true; });
for (const type of ['dragenter', 'dragover']) {
  drop.addEventListener(type, (event) => { event.preventDefault(); drop.classList.add('over'); });
}
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  choose(event.dataTransfer.files[0]);
});

$('how').textContent = typeof window.showSaveFilePicker === 'function'
  ? 'You choose where the listing is saved; it is written there as it is made.'
  : 'The listing is saved as a download, for files of up to 1 GiB.';
load().then(() => { say('Ready: choose a file.'); save.disabled = !chosen; },
            (error) => say(`The encoder could not be loaded: ${error.message}`, true));
