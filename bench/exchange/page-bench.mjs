// The page's module as the page runs it (Asyncify, the worker's passes and
// their yields, the window's events) in node: a 128 KB image to the page's
// simulated board answering at once, per exchange; and what the page
// downloads, gzip-compressed.
//   HALVIX_WEB_PAGE=build/web/page HALVIX_TEST_BOARD=build/web/tests/web/halvix_test_board.js \
//     node --no-experimental-fetch bench/exchange/page-bench.mjs
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { openWindow, waitFor, ctl } from '../../tests/web/rig.mjs';

const image = new Uint8Array(0x20000).map((_, i) => (i * 7 + 3) & 0xff);
let best = Infinity;
for (let run = 0; run < 5; ++run) {
  const w = await openWindow({ sim: 'latency-ms=0,erase-ms=0' });
  await waitFor(() => w.state().connected, 'Connected');
  w.openFile('image.bin', image);
  const before = w.board().requests;
  const t0 = performance.now();
  w.click(ctl.Start);
  await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result', 60000);
  const ms = performance.now() - t0;
  const exchanges = w.board().requests - before;
  if (w.ui.text(ctl.Result) !== 'PASS') throw new Error('no PASS');
  const us = (ms * 1000) / exchanges;
  best = Math.min(best, us);
  console.log(`run ${run}: ${exchanges} exchanges in ${ms.toFixed(1)} ms, ${us.toFixed(2)} us per exchange`);
}
console.log(`best: ${best.toFixed(2)} us per exchange`);

const dir = process.env.HALVIX_WEB_PAGE;
let raw = 0;
let gz = 0;
for (const name of fs.readdirSync(dir).filter((n) => /\.(html|js|css|wasm)$/.test(n))) {
  const bytes = fs.readFileSync(path.join(dir, name));
  const packed = zlib.gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gz += packed;
  console.log(`${name}: ${bytes.length} bytes, ${packed} gzipped`);
}
console.log(`the page downloads ${raw} bytes, ${gz} gzipped`);
process.exit(0);
