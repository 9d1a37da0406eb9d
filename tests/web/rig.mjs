// The page's module in node, with the window's controls as plain values: a
// stand-in for the page's script (Module.halvixUi) that records what the
// window shows, and answers message boxes as the test says.
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(import.meta.url);
const pageDir = process.env.HALVIX_WEB_PAGE;
if (!pageDir) throw new Error('HALVIX_WEB_PAGE names the built page folder');
const HalvixModule = require(path.join(pageDir, 'halvix.js'));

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
export async function openWindow({ sim = 'latency-ms=0,erase-ms=20', config = null, hid = null } = {}) {
  const ui = new FakeUi();
  const module = await HalvixModule({ halvixUi: ui, hid, print: () => {}, printErr: () => {} });
  const call = module.halvixCall;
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
