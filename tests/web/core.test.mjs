// The WebAssembly core as the page runs it (the window's logic, the worker's
// passes on one thread, the simulated board and its strict judge), in node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, waitFor, ctl } from './rig.mjs';

function rawImage(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; ++i) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  return bytes;
}

test('a raw image flashes the simulated board to PASS', async () => {
  const w = await openWindow();
  await waitFor(() => w.state().connected, 'Connected');
  w.openFile('image.bin', rawImage(5000));
  assert.equal(w.ui.text(ctl.FileSize), '5000 Bytes');
  w.click(ctl.Start);
  await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result');
  assert.equal(w.ui.text(ctl.Result), 'PASS');
  assert.equal(w.ui.colourState.result, 2);
  const board = w.board();
  assert.deepEqual(board.violations, []);
  assert.equal(board.holdsImage, true);
});
