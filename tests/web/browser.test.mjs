// The page in Debian's chromium (headless, driven by puppeteer-core; the
// browser is the system's, never downloaded), served from a static server
// on localhost: the simulated board in the page flashed to PASS with a raw
// and a HEX image, a fault and a removal ending in Fail, and the window's
// labels, texts and colours, and the window laid out as the desktop lays it
// out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { intelHex } from './rig.mjs';

const pageDir = process.env.HALVIX_WEB_PAGE;
const sample = fs.readFileSync(path.join(process.env.HALVIX_SOURCE, 'res/sample/blinky.bin'));
const big = new Uint8Array(60000).map((_, i) => (i * 13 + 5) & 0xff);
// What the server serves besides the page's own folder.
const extra = {
  '/blinky.bin': sample,
  '/blinky.hex': intelHex(new Uint8Array(sample)),
  '/big.bin': big,
};
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const RED = 'rgb(255, 0, 0)';
const GREEN = 'rgb(73, 200, 73)';
// The Windows desktop's default highlight, which the bar fills with.
const HIGHLIGHT = 'rgb(0, 120, 215)';

let server;
let browser;
let origin;

before(async () => {
  server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const name = url.pathname === '/' ? '/index.html' : url.pathname;
    let body = extra[name];
    if (!body) {
      const file = path.join(pageDir, path.normalize(name));
      if (!file.startsWith(pageDir) || !fs.existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      body = fs.readFileSync(file);
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(name)] || 'application/octet-stream' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({
    executablePath: process.env.HALVIX_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// A page on `query`, with the HALVIX-RESULT lines it logs.
async function open(query) {
  const page = await browser.newPage();
  await page.setViewport({ width: 820, height: 640 });
  const results = [];
  const errors = [];
  page.on('console', (message) => {
    const text = message.text();
    if (text.startsWith('HALVIX-RESULT ')) results.push(JSON.parse(text.slice(14)));
  });
  page.on('pageerror', (error) => errors.push(error.message));
  const requests = [];
  page.on('request', (request) => requests.push(request.url()));
  page.requests = requests;
  await page.goto(`${origin}/index.html${query}`);
  await page.waitForSelector('body[data-ready]');
  page.results = results;
  page.errors = errors;
  return page;
}

const control = (page, id) => page.$(`[data-control-id="${id}"]`);
async function look(page, id) {
  return page.$eval(`[data-control-id="${id}"]`, (e) => ({
    text: e.tagName === 'INPUT' ? e.value : e.textContent,
    colour: getComputedStyle(e).color,
    disabled: 'disabled' in e ? e.disabled : e.classList.contains('disabled'),
  }));
}
async function result(page) {
  await page.waitForFunction(() => document.body.dataset.result, { timeout: 30000 });
  return page.results.at(-1);
}

test('the window: every control of dialog 102 with its ID, texts and label colours', async () => {
  const page = await open('?sim=1');
  const ids = await page.$$eval('[data-control-id]', (all) => all.map((e) => Number(e.dataset.controlId)));
  assert.deepEqual(ids.sort(), [1000, 1004, 1008, 1021, 1024, 1026, 1039, 1040, 1048, 1050, 1064]);
  assert.equal(await page.$eval('#caption', (e) => e.textContent), 'Ostrel Quelmir');
  // The sample program is the simulated board's remembered image, as in the demo.
  await page.waitForFunction(() => document.querySelector('[data-control-id="1000"]').textContent === 'Disconnect');
  const status = await look(page, 1048);
  assert.deepEqual([status.text, status.colour], ['Connected', GREEN]);
  assert.equal((await look(page, 1040)).text, `${sample.length} Bytes`);
  assert.equal((await look(page, 1004)).disabled, false);
  const groups = await page.$$eval('.dialog .group-caption', (all) => all.map((e) => e.textContent));
  assert.deepEqual(groups, ['Status', 'Load file', 'Connection check']);
  assert.equal(await page.$eval('#notice', (e) => e.hidden), true, 'chromium has WebHID: no notice');
  assert.deepEqual(page.errors, []);
  await page.close();
});

for (const image of ['blinky.bin', 'blinky.hex']) {
  test(`?image=${image}&start=1 flashes the page's board to PASS with no click`, async () => {
    const page = await open(`?sim=1&image=${image}&start=1`);
    const line = await result(page);
    assert.deepEqual(
      { result: line.result, status: line.status, bytes: line.bytes, violations: line.violations },
      { result: 'PASS', status: 'Disconnected', bytes: sample.length, violations: [] });
    const pass = await look(page, 1050);
    assert.deepEqual([pass.text, pass.colour], ['PASS', GREEN]);
    const status = await look(page, 1048);
    assert.deepEqual([status.text, status.colour], ['Disconnected', RED]);
    const board = await page.evaluate(() => JSON.parse(document.defaultView.halvixBoardState()));
    assert.equal(board.holdsImage, true);
    if (image === 'blinky.bin' && process.env.HALVIX_SCREENSHOT) {
      await page.evaluate(() => { document.getElementById('trace-panel').open = true; });
      const main = await page.$('main');
      await main.screenshot({ path: process.env.HALVIX_SCREENSHOT });
    }
    await page.close();
  });
}

test('a fault armed in the panel, then Open File and Start: Fail in red', async () => {
  const page = await open('?sim=1');
  await page.waitForFunction(() => document.querySelector('[data-control-id="1026"]').disabled === false);
  await page.select('#sim-fault', 'corrupt');
  await page.$eval('#sim-request', (e) => { e.value = '4'; });
  await page.click('#sim-arm');
  assert.equal(await page.$eval('#sim-armed', (e) => e.textContent), 'armed: corrupt@4');
  const [chooser] = await Promise.all([page.waitForFileChooser(), (await control(page, 1026)).click()]);
  const file = path.join(pageDir, '..', 'big-image.bin');
  fs.writeFileSync(file, big);
  await chooser.accept([file]);
  await page.waitForFunction(() => document.querySelector('[data-control-id="1040"]').value === '60000 Bytes');
  await (await control(page, 1004)).click();
  const line = await result(page);
  assert.equal(line.result, 'Fail');
  const fail = await look(page, 1050);
  assert.deepEqual([fail.text, fail.colour], ['Fail', RED]);
  assert.deepEqual(line.violations, []);
  await page.close();
});

test('a HEX file of three gigabytes: the too-big box, and the page never reads it whole', async () => {
  const page = await open('?sim=1');
  await page.waitForFunction(() => document.querySelector('[data-control-id="1026"]').disabled === false);
  const file = path.join(pageDir, '..', 'huge.hex');
  fs.writeFileSync(file, ':10000000');
  fs.truncateSync(file, 3 * 1024 * 1024 * 1024);  // sparse: nothing of it is on the disk
  const [chooser] = await Promise.all([page.waitForFileChooser(), (await control(page, 1026)).click()]);
  await chooser.accept([file]);
  await page.waitForFunction(() => !document.getElementById('overlay').hidden);
  assert.equal(await page.$eval('#box-text', (e) => e.textContent), 'File size is too big');
  await page.click('#box-ok');
  assert.equal((await look(page, 1040)).text, '0 Bytes');
  assert.deepEqual(page.errors, []);
  fs.rmSync(file);
  await page.close();
});

test('the board pulled out mid-transfer: Fail, Disconnected, and the chip never called good', async () => {
  const page = await open('?sim=1&simopts=latency-ms=2&image=big.bin');
  await page.waitForFunction(() => document.querySelector('[data-control-id="1040"]').value === '60000 Bytes');
  await (await control(page, 1004)).click();
  await page.waitForFunction(
    () => Number(document.querySelector('[data-control-id="1008"]').getAttribute('aria-valuenow')) >= 10);
  await page.click('#sim-unplug');
  const line = await result(page);
  assert.equal(line.result, 'Fail');
  assert.deepEqual(page.results.map((r) => r.result), ['Fail']);
  await page.waitForFunction(() => document.querySelector('[data-control-id="1048"]').textContent === 'Disconnected');
  assert.ok((await page.$eval('#trace', (e) => e.textContent)).includes('Plug out'));
  assert.equal(await page.$eval('#sim-state', (e) => e.textContent), 'pulled out');
  await page.close();
});

// Where each part of the window lies, relative to the dialog's client area.
function layoutOf() {
  const dialog = document.getElementById('dialog');
  const origin = dialog.getBoundingClientRect();
  const box = (e) => {
    const r = e.getBoundingClientRect();
    return { left: r.left - origin.left, top: r.top - origin.top, right: r.right - origin.left,
      bottom: r.bottom - origin.top };
  };
  const banner = dialog.querySelector('img.banner');
  const bar = document.querySelector('[data-control-id="1008"]');
  return {
    base: dialog.dataset.baseUnits.split('x').map(Number),
    dialog: { width: dialog.clientWidth, height: dialog.clientHeight },
    insideWindowBorder: (() => {
      const w = dialog.parentElement.getBoundingClientRect();
      return origin.left >= w.left + 1 && origin.right <= w.right - 1 && origin.bottom <= w.bottom - 1;
    })(),
    connect: box(document.querySelector('[data-control-id="1000"]')),
    banner: { ...box(banner), loaded: banner.complete && banner.naturalWidth === 300 &&
      banner.naturalHeight === 100, src: banner.src },
    parts: [...dialog.children].map((e) => ({
      name: e.dataset.controlId || e.textContent || e.className, ...box(e) })),
    groups: [...dialog.querySelectorAll('.group')].map((g) => {
      const [before, after] = g.querySelectorAll('.edge');
      return { name: g.textContent, caption: box(g.querySelector('.group-caption')),
        line: box(before).top, before: box(before), after: box(after), group: box(g) };
    }),
    bar: { fill: getComputedStyle(bar.firstChild).backgroundColor,
      filled: bar.firstChild.getBoundingClientRect().width, inside: bar.clientWidth - 2 },
  };
}

test('the window as the desktop lays it out: banner, frames and captions, controls inside, the bar', async () => {
  const page = await open('?sim=1&image=blinky.bin&start=1');
  assert.equal((await result(page)).result, 'PASS');
  await page.waitForFunction(() => document.querySelector('img.banner').complete);
  const l = await page.evaluate(layoutOf);
  // Dialog units by the desktop's rule, rounded half away from zero.
  const [bx, by] = l.base;
  const x = (v) => Math.floor((v * bx + 2) / 4);
  const y = (v) => Math.floor((v * by + 4) / 8);
  assert.deepEqual(l.dialog, { width: x(395), height: y(132) });
  assert.deepEqual(l.connect, { left: x(208), top: y(43), right: x(208) + x(53), bottom: y(43) + y(15) });
  assert.ok(l.insideWindowBorder, 'the client area lies inside the window border');

  // Bitmap 133 at the top left, 300 x 100 pixels, from the page's own folder.
  assert.ok(l.banner.loaded, 'the banner is drawn');
  assert.deepEqual([l.banner.left, l.banner.top, l.banner.right, l.banner.bottom], [0, 0, 300, 100]);
  assert.equal(l.banner.src, `${origin}/banner.png`);
  assert.deepEqual(page.requests.filter((u) => !u.startsWith(`${origin}/`) && !u.startsWith('data:')), []);

  for (const part of l.parts) {
    assert.ok(part.left >= 0 && part.top >= 0 && part.right <= l.dialog.width && part.bottom <= l.dialog.height,
      `${part.name} lies inside the window: ${JSON.stringify(part)}`);
  }
  assert.deepEqual(l.groups.map((g) => g.name), ['Status', 'Load file', 'Connection check']);
  for (const g of l.groups) {
    // The frame's top line runs through the caption, broken around it.
    assert.ok(g.caption.top < g.line && g.line < g.caption.bottom, `${g.name}: caption on the frame line`);
    assert.ok(g.caption.left > g.group.left && g.caption.right < g.group.right, `${g.name}: caption inside its frame`);
    assert.ok(g.before.right < g.caption.left && g.after.left > g.caption.right, `${g.name}: the line stops at the caption`);
    assert.equal(g.after.right, g.group.right);
  }
  // A finished run: the bar full, in the highlight colour.
  assert.equal(l.bar.fill, HIGHLIGHT);
  assert.equal(l.bar.filled, l.bar.inside);
  assert.deepEqual(page.errors, []);
  await page.close();
});
