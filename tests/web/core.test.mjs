// The WebAssembly core as the page runs it (the window's logic, the worker's
// passes on one thread, the simulated board and its strict judge), in node:
// in the page's own simulated board, and over WebHID with a stand-in for
// navigator.hid that hands every report to the board's own module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWindow, waitFor, ctl, fakeHid, intelHex, deviceTable } from './rig.mjs';

function pattern(length) {
  const bytes = new Uint8Array(length);
  for (let i = 0; i < length; ++i) bytes[i] = (i * 7 + (i >> 8) + 3) & 0xff;
  return bytes;
}
const image = pattern(5000);
const images = {
  raw: { name: 'image.bin', bytes: image },
  hex: { name: 'image.hex', bytes: intelHex(image) },
};

// A window connected to its board, over the page's board or over WebHID.
async function connected(over, options = {}) {
  const board = over === 'webhid' ? fakeHid(options.board) : null;
  const w = await openWindow(
    over === 'webhid'
      ? { sim: null, hid: board.factory, config: 'config' in options ? options.config : deviceTable,
          holdBoxes: options.holdBoxes }
      : { sim: options.board ?? 'latency-ms=0,erase-ms=20' });
  w.fake = board;
  if (options.connects !== false) await waitFor(() => w.state().connected, 'Connected');
  return w;
}

function violationsOf(w) {
  return w.fake ? w.fake.violations() : w.board().violations;
}
function holds(w, bytes) {
  return w.fake ? w.fake.holds(bytes) : w.board().holdsImage;
}

for (const over of ['page', 'webhid']) {
  for (const kind of ['raw', 'hex']) {
    test(`a ${kind} image flashes the board (${over}) to PASS`, async () => {
      const w = await connected(over);
      w.openFile(images[kind].name, images[kind].bytes);
      assert.equal(w.ui.text(ctl.FileSize), '5000 Bytes');
      w.click(ctl.Start);
      await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result');
      assert.equal(w.ui.text(ctl.Result), 'PASS');
      assert.equal(w.ui.colourState.result, 2, 'PASS is green');
      assert.deepEqual(w.ui.beeps, ['default']);
      assert.deepEqual(violationsOf(w), []);
      assert.ok(holds(w, image), 'the chip holds the image');
      // The window closed the link after the goodbye, as it does on the desktop.
      assert.equal(w.ui.text(ctl.Status), 'Disconnected');
      assert.equal(w.ui.colourState.status, 1);
    });
  }
}

// Faults of the page's board, armed once connected; request 1 is the
// transfer's first packet.
const failures = [
  { name: 'a byte landing wrong in the flash', fault: 'corrupt@3', status: 'Disconnected', unplugged: false },
  { name: 'the board pulled out mid-transfer', fault: 'unplug@6', status: 'Disconnected', unplugged: true },
];
for (const f of failures) {
  test(`${f.name} ends in Fail, never PASS`, async () => {
    const w = await connected('page');
    w.openFile('image.bin', pattern(20000));
    assert.equal(w.arm(f.fault), '');
    w.click(ctl.Start);
    await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result');
    assert.equal(w.ui.text(ctl.Result), 'Fail');
    assert.equal(w.ui.colourState.result, 1, 'Fail is red');
    assert.ok(w.ui.beeps.includes('error'));
    await waitFor(() => !w.state().busy, 'the window idle');
    assert.equal(w.board().plugged, !f.unplugged);
    assert.deepEqual(w.board().violations, []);
    if (f.unplugged) await waitFor(() => w.ui.text(ctl.Status) === f.status, f.status);
  });
}

test('a WebHID board removed mid-transfer: Fail, Disconnected, and the Connect button back', async () => {
  const w = await connected('webhid');
  w.fake.onWrite = (writes) => { if (writes === 40) w.fake.unplug(); };
  w.openFile('image.bin', pattern(20000));
  w.click(ctl.Start);
  await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result');
  assert.equal(w.ui.text(ctl.Result), 'Fail');
  await waitFor(() => w.ui.text(ctl.Status) === 'Disconnected', 'Disconnected');
  assert.ok(w.ui.traceLines.some((l) => l.includes('Plug out')), 'the removal was seen');
  assert.equal(w.ui.text(ctl.Connect), 'Connect');
  assert.equal(w.ui.enabled.get(ctl.Connect), true);
  assert.deepEqual(w.fake.violations(), []);
});

// The device table comes from the operator's config.ini text: without the
// chip's entry the board is refused, with it the board connects.
const tables = [
  { name: 'the built-in config.ini (no chip entries)', config: null, connects: false },
  { name: 'a config.ini listing the chip', config: `; mine\r\n${deviceTable}`, connects: true },
];
for (const t of tables) {
  test(`device table from ${t.name}`, async () => {
    const w = await connected('webhid', { config: t.config, connects: false });
    await waitFor(() => w.state().connected || w.ui.boxes.length > 0, 'a connection or a box', 10000);
    assert.equal(w.state().connected, t.connects);
    if (!t.connects) {
      assert.deepEqual(w.ui.boxes.map((b) => b.text), ['Invalid chip ID']);
      await waitFor(() => !w.state().busy, 'the window idle');
      assert.equal(w.ui.text(ctl.Connect), 'Connect');
    }
  });
}

test('a box the worker shows holds the worker until OK, while the page goes on', async () => {
  const w = await connected('webhid', { config: null, connects: false, holdBoxes: true });
  await waitFor(() => w.ui.openBoxes.length === 1, 'the box');
  const requests = w.fake.device.writes;
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(w.fake.device.writes, requests, 'the worker waits on the box');
  assert.ok(JSON.parse(w.module.halvixCall('halvix_state', true)).busy, 'the page still answers');
  w.ui.closeBox();
  await waitFor(() => !w.state().busy, 'the connect to end');
  assert.deepEqual(w.fake.violations(), []);
});
