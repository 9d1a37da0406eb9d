// Page load to ready in Debian's chromium: from navigation start until the
// window has its controls and has opened (body[data-ready]), best of five
// fresh loads. Needs `npm ci` in tests/web.
//   HALVIX_WEB_PAGE=build/web/page node bench/exchange/page-load.mjs
import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const require = createRequire(new URL('../../tests/web/package.json', import.meta.url));
const puppeteer = require('puppeteer-core');
const dir = path.resolve(process.env.HALVIX_WEB_PAGE);
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };
const server = http.createServer((request, response) => {
  const name = new URL(request.url, 'http://x').pathname;
  const file = path.join(dir, path.normalize(name));
  if (!file.startsWith(dir) || !fs.existsSync(file)) return response.writeHead(404).end();
  response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
    'Cache-Control': 'no-store' });
  response.end(fs.readFileSync(file));
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const args = ['--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid() === 0) args.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
const results = [];
for (const query of ['', '?sim=1']) {
  let best = Infinity;
  for (let i = 0; i < 5; ++i) {
    const page = await browser.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html${query}`);
    await page.waitForSelector('body[data-ready]');
    const ms = await page.evaluate(() => performance.now());
    best = Math.min(best, ms);
    await page.close();
  }
  results.push(`${query || '(WebHID)'}: ready ${best.toFixed(0)} ms after navigation start (best of 5)`);
}
console.log(results.join('\n'));
await browser.close();
server.close();
