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

// The page has one thread: a wait of the core or of the board must hand it
// back to the browser, or no timer, click or paint gets through until the
// wait is over. Each case is seen from the page's side while the wait is on,
// which only a yielding wait allows, and then ended the way the page would.
const traced = (w, text) => w.ui.traceLines.some((line) => line.startsWith(text));
const waits = [
  {
    name: "the connect sequence's pause for the boot loader",
    board: 'latency-ms=0,erase-ms=20',
    during: (w) => traced(w, 'ISP device detected!') && !traced(w, 'Getting flash mode...'),
    then: async (w) => {
      await waitFor(() => w.state().connected, 'Connected');
      assert.deepEqual(w.board().violations, []);
    },
  },
  {
    name: "the board's hanging write, until the board is pulled out",
    board: 'latency-ms=0,erase-ms=20,hang-ms=600000',
    arm: 'hang@3',
    during: (w) => w.board().hanging,
    then: async (w) => {
      w.plug(false);
      await waitFor(() => w.ui.text(ctl.Result) !== '', 'the result');
      assert.equal(w.ui.text(ctl.Result), 'Fail');
      assert.equal(w.board().hanging, false);
    },
  },
];
for (const c of waits) {
  test(`the page's thread stays free during ${c.name}`, async () => {
    const w = await openWindow({ sim: c.board });
    if (c.arm) {
      await waitFor(() => w.state().connected, 'Connected');
      w.openFile('image.bin', pattern(5000));
      assert.equal(w.arm(c.arm), '');
      w.click(ctl.Start);
    }
    let ticks = 0;
    const timer = setInterval(() => ++ticks, 1);
    try {
      await waitFor(() => c.during(w), 'the wait, seen from the page');
      const seen = ticks;
      await new Promise((resolve) => setTimeout(resolve, 20));
      assert.ok(c.during(w), 'the wait goes on');
      assert.ok(ticks > seen, "the page's timers run meanwhile");
    } finally {
      clearInterval(timer);
    }
    await c.then(w);
  });
}

// The board's restart has no thread of its own to wait on here: it comes
// back when the page next looks at it (the panel does four times a second),
// and the window connects to it again by itself, as on the desktop.
test('a board that restarts after Disconnect leaves, comes back and connects again on the page', async () => {
  const w = await openWindow({ sim: 'latency-ms=0,erase-ms=20,reset-on-disconnect=200' });
  await waitFor(() => w.state().connected, 'Connected');
  w.click(ctl.Connect);
  await waitFor(() => !w.board().plugged, 'the board gone for its restart');
  await waitFor(() => w.board().plugged, 'the board back', 5000);
  assert.equal(w.board().disconnects, 1);
  await waitFor(() => w.state().connected, 'Connected again');
  assert.equal(w.board().disconnects, 1);
  assert.deepEqual(w.board().violations, []);
});
