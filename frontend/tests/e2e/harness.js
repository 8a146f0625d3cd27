// SPDX-License-Identifier: GPL-3.0-or-later
// Serves the built page on loopback and drives it in Debian's Chromium with a fake shell.

import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { checkOf, installFakeShell } from './fakeShell.js';

const frontendDir = fileURLToPath(new URL('../../', import.meta.url));

// Builds the page into dist/, as the program's build does.
export function buildPage() {
  return build({ root: frontendDir, logLevel: 'warn' });
}

export const distDir = fileURLToPath(new URL('../../dist/', import.meta.url));
// The page's source modules are served too, under /src/, so tests can call page facilities that the
// built bundle keeps private (the notices) in the same browser and with the built style sheet.
const srcDir = fileURLToPath(new URL('../../src/', import.meta.url));

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
};

export function serveDist() {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const [root, rest] = path.startsWith('/src/') ? [srcDir, path.slice(5)] : [distDir, path];
    const file = normalize(join(root, rest === '/' ? 'index.html' : rest));
    if (!file.startsWith(root.endsWith(sep) ? root : root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': MIME[extname(file)] || 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) });
    });
  });
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // launch() gives every run a fresh, temporary user-data dir of its own.
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// The default configuration text as the store writes it at first start.
export const DEFAULT_CONFIG = `{
  "settings": {
    "intervalSeconds": 60,
    "logFileKeepDays": 10,
    "logViewerChecksMax": 10,
    "emailSendTo": [],
    "emailSMTP_Host": "",
    "emailSMTP_Port": "",
    "emailSMTP_UseSSL": false,
    "emailSMTP_UseTLS": true,
    "emailSMTP_Username": "",
    "emailSMTP_Password": "",
    "timing": [
      { "label": "Slow", "seconds": 2.0, "color": "#701a75" },
      { "label": "Late", "seconds": 1.0, "color": "#b91c1c" },
      { "label": "Caution", "seconds": 0.8, "color": "#d97706" },
      { "label": "OK", "seconds": 0.3, "color": "#2563eb" },
      { "label": "Fast", "seconds": 0, "color": "#16a34a" }
    ]
  },
  "targets": [
    { "labelServer": "Srv001", "labelName": "www.debian.org", "url": "https://www.debian.org", "expectedText": "Debian" },
    { "labelServer": "Srv002", "labelName": "www.kernel.org", "url": "https://www.kernel.org", "expectedText": "Linux" }
  ]
}`;

// The sign a status mark or a button shows: the class of its one drawn path (symbols.js). In the
// page as window.__shownSign; it must not use anything from its module.
export function shownSign(element) {
  return [...element.querySelectorAll('svg path')]
    .filter((path) => getComputedStyle(path).display !== 'none')
    .map((path) => path.getAttribute('class'))
    .join(' ');
}

const CLOCK_START = Date.parse('2026-01-05T09:00:00Z');

// Opens the page with a fake shell. With { clock: true } the page's timers are under the test's
// control: time stands still after load and moves only by page.clock.runFor(). A deviceScaleFactor
// above 1 gives glyphs pixels of their full colour, for tests that read colours off the screen.
// timezoneId runs the page in another time zone than the machine's.
export async function openPage(browser, url, { shell = {}, clock = false, viewport, deviceScaleFactor = 1, timezoneId } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 600, height: 800 }, deviceScaleFactor, timezoneId });
  const page = await context.newPage();
  const consoleLines = [];
  const alerts = [];
  const pageErrors = [];
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  page.on('pageerror', (error) => pageErrors.push(error));
  page.on('dialog', (dialog) => {
    alerts.push(dialog.message());
    dialog.accept().catch(() => {});
  });
  if (clock) await page.clock.install({ time: CLOCK_START });
  await page.addInitScript(installFakeShell, { defaultConfig: DEFAULT_CONFIG, ...shell });
  await page.addInitScript({ content: `window.__checkOf = ${checkOf};` });
  await page.addInitScript({ content: `window.__shownSign = ${shownSign};` });
  await page.goto(url);
  await page.waitForFunction(() => window.__shell.calls.some((call) => call.method === 'StartMonitor'));
  if (clock) await page.clock.pauseAt(CLOCK_START + 600_000);

  return {
    page,
    consoleLines,
    alerts,
    pageErrors,
    close: () => context.close(),
    emit: (name, ...payload) => page.evaluate(([n, p]) => window.__shell.emit(n, ...p), [name, payload]),
    // Sends a check (checkOf) as the monitor does: its line, then its result.
    check: (check) => page.evaluate((c) => window.__shell.check(c), check),
    calls: () => page.evaluate(() => window.__shell.calls),
    methods: () => page.evaluate(() => window.__shell.calls.map((call) => call.method)),
    text: (selector) => page.locator(selector).textContent(),
    // Lets pending bound calls and their follow-ups finish. A message-channel task, unlike a timer,
    // is not held back by a paused clock.
    settle: () =>
      page.evaluate(
        () =>
          new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(0);
          }),
      ),
  };
}

// Per file: one server and one browser, closed after the file's tests.
export async function startSuite() {
  const server = await serveDist();
  const browser = await launchChromium();
  return {
    open: (options) => openPage(browser, server.url, options),
    // Opens a page, runs body with it and closes it, whatever body does.
    async run(options, body) {
      const t = await openPage(browser, server.url, options);
      try {
        return await body(t);
      } finally {
        await t.close();
      }
    },
    url: server.url,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}
