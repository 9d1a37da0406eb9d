// The page's module in node, with the window's controls as plain values: a
// stand-in for the page's script (Module.halvixUi) that records what the
// window shows, and answers message boxes as the test says.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const pageDir = process.env.HALVIX_WEB_PAGE;
if (!pageDir) throw new Error('HALVIX_WEB_PAGE names the built page folder');
const HalvixModule = require(path.resolve(pageDir, 'halvix.js'));

export const ctl = {
  Connect: 1000, Start: 1004, Progress: 1008, SaveCheck: 1021, FileName: 1024, OpenFile: 1026,
  Checksum: 1039, FileSize: 1040, Status: 1048, Result: 1050, Counter: 1064,
};

export class FakeUi {
  constructor() {
    this.texts = new Map();
    this.enabled = new Map();
    this.checked = new Map();
    this.progressState = { low: 0, high: 100, position: 0 };
    this.colourState = { status: 0, result: 0, tooBig: false };
    this.boxes = [];
    this.beeps = [];
    this.traceLines = [];
    this.holdBoxes = false;  // true: a box the worker waits on stays open until closeBox()
    this.openBoxes = [];
  }
  setText(id, text) { this.texts.set(id, text); }
  enable(id, on) { this.enabled.set(id, on); }
  setCheck(id, on) { this.checked.set(id, on); }
  progress(low, high, position) { this.progressState = { low, high, position }; }
  colours(status, result, tooBig) { this.colourState = { status, result, tooBig }; }
  cursor() {}
  beep(error) { this.beeps.push(error ? 'error' : 'default'); }
  trace(line) { this.traceLines.push(line); }
  messageBox(text, caption) {
    this.boxes.push({ text, caption });
    if (!this.holdBoxes) return Promise.resolve();
    return new Promise((resolve) => this.openBoxes.push(resolve));
  }
  closeBox() { const resolve = this.openBoxes.shift(); if (resolve) resolve(); }
  releaseBoxes() { for (const resolve of this.openBoxes.splice(0)) resolve(); }
  text(id) { return this.texts.get(id) ?? ''; }
}

// One window, as the page opens it. `sim`: the simulated board's options, or
// null for WebHID (with `hid` standing in for navigator.hid); `config`: the
// text of the operator's config.ini, or null for the built-in one.
export async function openWindow({ sim = 'latency-ms=0,erase-ms=20', config = null, hid = null, holdBoxes = false } = {}) {
  const ui = new FakeUi();
  ui.holdBoxes = holdBoxes;
  const module = await HalvixModule({ halvixUi: ui, print: () => {}, printErr: () => {} });
  const call = module.halvixCall;
  // The stand-in for navigator.hid, with the IDs this build looks for.
  if (hid) module.hid = await hid(call('halvix_vendor_id', false), call('halvix_product_id', false));
  const why = call('halvix_open', true, sim, config);
  if (why !== '') throw new Error(`the window did not open: ${why}`);
  const json = (name) => JSON.parse(call(name, true));
  return {
    module,
    ui,
    state: () => json('halvix_state'),
    board: () => json('halvix_sim_state'),
    click: (id, checked = false) => call('halvix_click', false, id, checked ? 1 : 0),
    // The page's picker: the file's bytes land in the module's files, then Open File takes it.
    openFile(name, bytes) {
      module.FS.mkdirTree('/files');
      const where = `/files/${name}`;
      module.FS.writeFile(where, bytes);
      call('halvix_open_file', false, where);
    },
    plug: (inOut) => call('halvix_sim_plug', false, inOut ? 1 : 0),
    arm: (faults) => call('halvix_sim_arm', true, faults),
  };
}

// Resolves once `test()` holds; fails after `ms` with what `describe()` says.
export async function waitFor(test, what, ms = 20000) {
  const end = Date.now() + ms;
  while (!test()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

// navigator.hid as the page sees it, with one board behind it: the simulated
// board's own module (its strict judge included) answers every report the
// page sends, as an inputreport event a moment later.
export function fakeHid(boardOptions = 'latency-ms=0') {
  const made = {};
  made.factory = async (vendorId, productId) => {
    const HalvixBoard = require(path.resolve(process.env.HALVIX_TEST_BOARD));
    const board = await HalvixBoard({ print: () => {}, printErr: () => {} });
    if (board.ccall('board_new', 'number', ['string'], [boardOptions]) !== 1) throw new Error('bad board options');
    const request = board._malloc(65);
    const answer = board._malloc(65);
    const hid = new EventTarget();
    const device = new EventTarget();
    Object.assign(device, {
      vendorId, productId, productName: 'Halvix simulated board', opened: false, gone: false, writes: 0,
      async open() { if (this.gone) throw new Error('NotFoundError'); this.opened = true; },
      async close() { this.opened = false; },
      async sendReport(reportId, data) {
        if (this.gone || !this.opened) throw new Error('NotAllowedError: the device is gone');
        ++this.writes;
        board.HEAPU8[request] = reportId;
        board.HEAPU8.set(data, request + 1);
        const length = board._board_handle(request, 1 + data.length, answer);
        if (made.onWrite) made.onWrite(this.writes);
        if (length === 0) return;
        const bytes = board.HEAPU8.slice(answer + 1, answer + length);
        setTimeout(() => {
          if (this.gone) return;
          const event = new Event('inputreport');
          event.reportId = board.HEAPU8[answer];
          event.data = new DataView(bytes.buffer);
          this.dispatchEvent(event);
        }, 0);
      },
    });
    hid.getDevices = async () => (device.gone ? [] : [device]);
    made.device = device;
    made.unplug = () => {
      device.gone = true;
      const event = new Event('disconnect');
      event.device = device;
      hid.dispatchEvent(event);
    };
    made.violations = () => board.UTF8ToString(board._board_violations()).split('\n').filter((l) => l);
    made.holds = (bytes) => {
      const where = board._malloc(bytes.length);
      board.HEAPU8.set(bytes, where);
      const holds = board._board_holds(where, bytes.length) === 1;
      board._free(where);
      return holds;
    };
    return hid;
  };
  return made;
}

// An Intel HEX file of `bytes` from address 0: 16-byte data records, then
// the end-of-file record.
export function intelHex(bytes) {
  const hex = (v, n) => v.toString(16).toUpperCase().padStart(n, '0');
  let text = '';
  for (let at = 0; at < bytes.length; at += 16) {
    const chunk = bytes.subarray(at, Math.min(at + 16, bytes.length));
    const record = [chunk.length, (at >> 8) & 0xff, at & 0xff, 0, ...chunk];
    const sum = (0x100 - (record.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    text += ':' + record.map((b) => hex(b, 2)).join('') + hex(sum, 2) + '\r\n';
  }
  return new TextEncoder().encode(text + ':00000001FF\r\n');
}

// The simulated chip's entry of a config.ini, as an operator would write it.
export const deviceTable = '[0x01812000]\r\nFLASH_SIZE=128\r\nRAM_SIZE=16\r\nNAME_STRING=test chip\r\n';
