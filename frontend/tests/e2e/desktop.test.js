// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { checkOf } from './fakeShell.js';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { boardOf } from './historyFixtures.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const SETTINGS = JSON.parse(DEFAULT_CONFIG).settings;
const CREDITS = JSON.parse(readFileSync(new URL('../../../data/credits.json', import.meta.url), 'utf8'));
const modalShown = (t) => t.page.evaluate(() => document.getElementById('config-modal').style.display === 'flex');
const visible = (t, selector) => t.page.locator(selector).isVisible();

async function openEditor(t) {
  await t.page.click('#config-btn');
  await t.page.locator('#config-modal').waitFor({ state: 'visible' });
}

const KB = 1024;
const debian = (time, seconds) =>
  checkOf({ time, seconds, bodyBytes: 48 * KB, labelServer: 'Srv001', labelName: 'www.debian.org', message: 'OK' });
// Checks with their results, and a line without one.
const CHECKS = [
  debian('10:00:01', 0.231),
  checkOf({ time: '10:00:02', status: 'SLOW', seconds: 2.734, bodyBytes: 5 * KB, labelServer: 'Srv003', labelName: 'status.example.org', message: 'Slow response' }),
  checkOf({ time: '10:00:03', status: 'DOWN', seconds: 10.001, bodyBytes: 0, labelServer: 'Srv002', labelName: 'www.kernel.org', message: 'timeout' }),
  checkOf({ time: '10:00:04', seconds: 0.912, bodyBytes: 48 * KB, labelServer: 'Srv004', labelName: 'api.example.net', message: 'OK' }),
  'a line of another shape',
];
const LINES = CHECKS.map((check) => check.line ?? check);

async function fillPage(t, { board = false } = {}) {
  await t.emit('settingsLoaded', SETTINGS);
  await t.emit('summary', { down: 1, slow: 1, up: 2 });
  await t.emit('batchStart');
  for (const check of CHECKS) {
    if (typeof check === 'string') await t.emit('newLog', check);
    else await t.check(check);
  }
  await t.emit('batchComplete');
  if (board) {
    await t.page.click('#view-board');
    await t.settle();
  }
}

describe('a configuration that failed to load', () => {
  it('is told in a banner, and Settings opens on the defaults without reading the broken file', async () => {
    await suite.run({ shell: { config: '{"settings": {"intervalSeconds": 45}, "targets": []}' } }, async (t) => {
      const error = 'Could not load config: syntax error at line 3, column 5 (byte offset 40): unexpected "}"';
      assert.equal(await visible(t, '#config-banner'), false);
      await t.emit('settingsLoaded', { ...SETTINGS, configError: error });
      assert.equal(await visible(t, '#config-banner'), true);
      assert.equal(await t.text('#config-banner'), error);
      await openEditor(t);
      assert.equal(await t.page.inputValue('#cfg-interval'), '60');
      assert.equal(await visible(t, '#cfg-load-warning'), true);
      const methods = await t.methods();
      assert.ok(methods.includes('GetDefaultConfig'));
      assert.ok(!methods.includes('GetConfig'));
    });
  });
});

describe('desktop keys', () => {
  it('Escape closes the topmost layer only: the confirmation, then About, then the editor', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.click('#cfg-about');
      await page.locator('#about-dialog').waitFor({ state: 'visible' });
      await page.keyboard.press('Escape');
      assert.deepEqual([await visible(t, '#about-dialog'), await modalShown(t)], [false, true]);

      // The confirmation of Reset goes first, answered no; the editor stays.
      await page.click('#cfg-reset');
      await page.keyboard.press('Escape');
      await t.settle();
      assert.deepEqual([await page.locator('#custom-confirm-overlay').count(), await modalShown(t)], [0, true]);

      // Nothing changed: Escape closes the editor without asking.
      await page.keyboard.press('Escape');
      await t.settle();
      assert.equal(await modalShown(t), false);
      assert.equal(await page.locator('#custom-confirm-overlay').count(), 0);
      assert.deepEqual((await t.methods()).filter((m) => m === 'SaveConfig'), []);
    });
  });

  it('Escape with unsaved changes asks first: no keeps the edits, yes drops them', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.fill('#cfg-smtp-host', 'typed.example.org');
      await page.keyboard.press('Escape');
      assert.equal(
        await page.locator('#custom-confirm-overlay .confirm-message').textContent(),
        'Discard the unsaved changes to the settings?',
      );
      await page.keyboard.press('Escape'); // answers the question no
      await t.settle();
      assert.deepEqual([await modalShown(t), await page.inputValue('#cfg-smtp-host')], [true, 'typed.example.org']);

      // A refresh of the loop's fields alone does not make typed text count as saved.
      await t.emit('settingsLoaded', { ...SETTINGS, intervalSeconds: 90 });
      await page.keyboard.press('Escape');
      await page.click('#custom-confirm-overlay .confirm-ok');
      await t.settle();
      assert.equal(await modalShown(t), false);
      await openEditor(t);
      assert.equal(await page.inputValue('#cfg-smtp-host'), '');
    });
  });

  it('Ctrl+R and F5 check now instead of reloading; Ctrl+, opens Settings', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      const triggers = async () => (await t.methods()).filter((m) => m === 'TriggerCheck').length;
      await page.keyboard.press('Control+r');
      await page.keyboard.press('F5');
      await page.keyboard.press('Control+Shift+R');
      await t.settle();
      assert.equal(await triggers(), 3);
      assert.equal(await page.evaluate(() => window.__stillHere), true, 'the page was not reloaded');
      assert.equal(await t.text('#countdown'), 'Checking...');
      // During a batch the keys do what Check Now does: nothing.
      await t.emit('batchStart');
      await page.keyboard.press('F5');
      await t.settle();
      assert.equal(await triggers(), 3);

      await page.keyboard.press('Control+,');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      // With the editor open, a check key neither checks nor reloads.
      await t.emit('batchComplete');
      await page.keyboard.press('F5');
      await t.settle();
      assert.equal(await triggers(), 3);
      assert.equal(await page.evaluate(() => window.__stillHere), true);
    });
  });

  it('Ctrl+F filters the live log and the board by text, any case; Escape clears and closes it', async () => {
    const now = Date.now();
    await suite.run({ shell: { board: boardOf(120, now) } }, async (t) => {
      const { page } = t;
      await fillPage(t);
      await t.emit('batchStart');
      await t.check(debian('10:01:01', 0.2));
      await t.emit('batchComplete');
      const shownRows = () =>
        page.evaluate(() => [...document.querySelectorAll('#log-container .log-row')].filter((r) => r.offsetParent).map((r) => r.textContent));
      const shownGroups = () => page.evaluate(() => [...document.querySelectorAll('.log-batch')].filter((g) => g.offsetParent).length);

      await page.keyboard.press('Control+f');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'filter-input');
      await page.keyboard.type('DEBIAN');
      assert.deepEqual(await shownRows(), [
        '10:01:01 UP 0.200s 48KB/s Srv001 www.debian.org OK',
        '10:00:01 UP 0.231s 48KB/s Srv001 www.debian.org OK',
      ]);
      await page.fill('#filter-input', 'kernel');
      assert.deepEqual(await shownRows(), ['10:00:03 DOWN 10.001s 0KB/s Srv002 www.kernel.org timeout']);
      assert.equal(await shownGroups(), 1, 'a batch without a match is hidden whole');

      // Rows arriving under a filter are sorted as they come.
      await t.emit('batchStart');
      await t.check(debian('10:02:01', 0.2));
      await t.check(checkOf({ time: '10:02:02', status: 'DOWN', seconds: 0.1, bodyBytes: 0, labelServer: 'Srv002', labelName: 'www.Kernel.org', message: 'refused' }));
      await t.emit('batchComplete');
      assert.deepEqual(await shownRows(), [
        '10:02:02 DOWN 0.100s 0KB/s Srv002 www.Kernel.org refused',
        '10:00:03 DOWN 10.001s 0KB/s Srv002 www.kernel.org timeout',
      ]);

      // The board follows the same text, on its rows' names, servers and addresses.
      await page.click('#view-board');
      await t.settle();
      await page.fill('#filter-input', 'HOST7.EXAMPLE');
      const boardShown = () =>
        page.evaluate(() => [...document.querySelectorAll('#board-rows .board-row')].filter((r) => r.offsetParent).map((r) => r.querySelector('.board-name').textContent));
      assert.deepEqual(await boardShown(), ['host7.example.org']);

      await page.keyboard.press('Escape');
      assert.equal(await visible(t, '#filter-bar'), false);
      assert.equal((await boardShown()).length, 120);
      assert.equal(await page.locator('.filter-miss').count(), 0);
      await page.click('#view-log');
      assert.equal((await shownRows()).length, LINES.length + 3);
    });
  });

  it('filters 20,000 rows by toggling classes, without rebuilding a row', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await t.emit('settingsLoaded', { ...SETTINGS, logViewerChecksMax: 100 });
      await page.evaluate(() => {
        for (let b = 0; b < 20; b++) {
          window.__shell.emit('batchStart');
          for (let n = 0; n < 1000; n++) {
            window.__shell.check(
              window.__checkOf({ time: '10:00:00', seconds: 0.1, bodyBytes: 9 * 1024, labelServer: `Srv${n}`, labelName: `site-${b}-${n}.example`, message: 'OK' }),
            );
          }
          window.__shell.emit('batchComplete');
        }
      });
      await t.settle();
      const first = await page.evaluate(() => {
        window.__firstRow = document.querySelector('.log-row');
        return document.querySelectorAll('.log-row').length;
      });
      assert.equal(first, 20000);
      await page.keyboard.press('Control+f');
      await page.keyboard.type('site-3-99');
      const shown = await page.evaluate(() => ({
        rows: [...document.querySelectorAll('.log-row:not(.filter-miss)')].map((r) => r.textContent.split(' ')[5]),
        same: document.querySelector('.log-row') === window.__firstRow,
        total: document.querySelectorAll('.log-row').length,
      }));
      assert.deepEqual(shown, {
        rows: ['site-3-99.example', 'site-3-990.example', 'site-3-991.example', 'site-3-992.example', 'site-3-993.example', 'site-3-994.example', 'site-3-995.example', 'site-3-996.example', 'site-3-997.example', 'site-3-998.example', 'site-3-999.example'].sort(),
        same: true,
        total: 20000,
      });
    });
  });
});

// WCAG's contrast of each text against what is painted under it, from computed styles. Text
// painted through a gradient (a log row's runs) is measured colour by colour.
async function contrasts(page, selectors) {
  return page.evaluate(async (list) => {
    const { contrastRatio, parseRgb } = await import('/src/contrast.js');
    const rgba = (text) => {
      const m = /rgba?\(([\d.]+),? ([\d.]+),? ([\d.]+)(?:,? \/?\s*([\d.]+))?\)/.exec(text);
      return m ? [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]] : null;
    };
    // The colour under an element: its own background and its ancestors', composed.
    const backdrop = (element) => {
      const layers = [];
      for (let el = element; el; el = el.parentElement) {
        const c = rgba(getComputedStyle(el).backgroundColor);
        if (c && c[3] > 0) {
          layers.push(c);
          if (c[3] === 1) break;
        }
      }
      let colour = [255, 255, 255];
      for (const [r, g, b, a] of layers.reverse()) colour = [r, g, b].map((v, i) => v * a + colour[i] * (1 - a));
      return colour;
    };
    const out = [];
    for (const selector of list) {
      const elements = [...document.querySelectorAll(selector)];
      if (elements.length === 0) out.push({ selector, ratio: 0, missing: true });
      for (const element of elements) {
        const style = getComputedStyle(element);
        const under = backdrop(element);
        const inks = [rgba(style.color)];
        const image = style.backgroundImage;
        if (image.includes('gradient')) for (const m of image.matchAll(/rgba?\([^)]*\)/g)) inks.push(rgba(m[0]));
        for (const ink of inks) {
          out.push({ selector, text: element.textContent.slice(0, 30), ratio: contrastRatio(ink.slice(0, 3), under), ink, under });
        }
      }
    }
    void parseRgb;
    return out;
  }, selectors);
}

const PAIRS = [
  '#countdown',
  '.top-actions button',
  '#version-label',
  '.summary-part',
  '.summary-offline',
  '.log-row',
  '.status-toast-item',
];
const BOARD_PAIRS = ['#board-offline', '.board-mark', '.board-name', '.board-server', '.board-note', '.board-cert:not([hidden])', '.board-seconds', '.board-uptime', '.board-since', '.board-pause', '.board-mute', '.board-head span'];
const CERT_PAIRS = ['.board-cert:not([hidden])'];
const DETAIL_CERT_PAIRS = ['.detail-cert h4', '.detail-cert dt', '.detail-cert dd'];
// A certificate of each band, on rows of each tone: UP, SLOW, DOWN, UP.
const certOf = (daysLeft, now) => ({ notAfter: now + daysLeft * 86_400_000, daysLeft, subject: 'CN=host', issuer: 'CN=CA', readAt: now });
const CERT_DAYS = [40, 12, 3, -1];
const MAIL_PAIRS = ['#mail-banner', '.mail-table th', '.mail-table td', '.mail-state', '.mail-area button'];
// One outbox entry of each kind, and deliveries failing.
const mailEntry = (id, fields) => ({ id, key: null, subject: `mail ${id}`, recipients: 'ops@example.com', createdAt: Date.now(), attempts: 1, lastAttemptAt: null, lastError: 'timeout', nextAt: Date.now(), doneAt: Date.now(), held: false, ...fields });
const OUTBOX = {
  failingSince: Date.now(),
  entries: [mailEntry(3, { state: 'waiting' }), mailEntry(2, { state: 'sent' }), mailEntry(1, { state: 'dropped' })],
};
const EDITOR_PAIRS = [
  '.config-header h2',
  '.config-footer button',
  '.config-body h4',
  '.config-card label',
  '.target-item label',
  '.config-body input[type=text]',
  '.remove-target',
  '#cfg-add-target',
  '.field-msg.error',
  '.field-msg.warning',
  '.field-note',
  '#cfg-mute-clear',
  '#cfg-test-mail',
  '.load-warning',
  '#config-banner',
];

describe('dark scheme', () => {
  it('every status and text reads at 4.5:1 or better, measured', async () => {
    const now = Date.now();
    const board = boardOf(12, now);
    board.targets[5] = { ...board.targets[5], paused: true, pausedAt: now };
    // Notes on a DOWN row and an UP one; the muted row's bell is lit.
    board.targets[3] = { ...board.targets[3], confirming: { count: 2, of: 3 } };
    board.targets[4] = { ...board.targets[4], silence: { kind: 'muted', until: now + 3600_000 } };
    [0, 2, 3, 4].forEach((n, i) => {
      board.targets[n] = { ...board.targets[n], cert: certOf(CERT_DAYS[i], now) };
    });
    await suite.run({ shell: { board, outbox: OUTBOX } }, async (t) => {
      const { page } = t;
      await page.emulateMedia({ colorScheme: 'dark' });
      await fillPage(t);
      await t.emit('summary', { down: 1, slow: 1, up: 1, paused: 1, offline: true });
      await page.evaluate(async () => {
        const notices = await import('/src/notices.js');
        notices.showStatusToast('Mail sent: DOWN www.kernel.org', 60_000);
      });
      const low = (rows) => rows.filter((r) => r.missing || r.ratio < 4.5);
      const logRows = await contrasts(page, PAIRS);
      assert.ok(logRows.length > 15);
      assert.deepEqual(low(logRows), []);
      // The runs really were measured, in the dark scheme's colours.
      assert.ok(logRows.some((r) => r.selector === '.log-row' && r.ink.slice(0, 3).join() === '174,182,194'), 'the size run in its dark colour');

      await page.locator('#view-board').dispatchEvent('click'); // the notice lies over it
      await t.settle();
      await t.emit('checkResult', { key: (await page.evaluate(() => window.__shell.board.targets[0].key)), status: 'UP', at: now, seconds: 2.5, message: 'OK' });
      const boardRows = await contrasts(page, BOARD_PAIRS);
      assert.deepEqual(low(boardRows), []);
      assert.ok(boardRows.some((r) => r.selector === '.board-mark' && r.text === 'PAUSED'), 'the PAUSED mark was measured');
      assert.ok(boardRows.some((r) => r.selector === '.board-note' && r.text === 'confirming 2 of 3'), 'a note was measured');
      assert.ok(boardRows.some((r) => r.selector === '#board-offline' && r.text.startsWith('this computer is offline')), 'the offline notice was measured');
      // In the board's order: the DOWN row, the SLOW one, the UP one, the muted one.
      assert.deepEqual(boardRows.filter((r) => r.selector.startsWith('.board-cert')).map((r) => r.text), ['3 d', '12 d', '40 d', 'expired']);
      // The mute menu over the board, of the muted row.
      await page.locator('#board-rows .board-mute.muted').dispatchEvent('click');
      const menuRows = await contrasts(page, ['.mute-menu [role=menuitem]']);
      assert.equal(menuRows.length, 6);
      assert.deepEqual(low(menuRows), []);
      await page.keyboard.press('Escape');
      assert.ok(logRows.some((r) => r.selector === '.summary-part' && r.text === '1 PAUSED'), 'the PAUSED count was measured');
      // The paused row's own colours hold in the light scheme too.
      await page.emulateMedia({ colorScheme: 'light' });
      const pausedPairs = ['.tone-paused .board-mark', '.tone-paused .board-server', '.tone-paused .board-since', '.board-pause', '.summary-part.tone-paused', '.board-note', '.board-mute.muted'];
      assert.deepEqual(low(await contrasts(page, pausedPairs)), []);
      assert.equal((await contrasts(page, CERT_PAIRS)).length, 4);
      assert.deepEqual(low(await contrasts(page, CERT_PAIRS)), []);
      // A certificate in the detail, in both schemes: the DOWN row's, first on the board.
      await page.locator('#board-rows .board-row:nth-child(1) .board-name').dispatchEvent('click');
      await t.settle();
      assert.deepEqual(low(await contrasts(page, DETAIL_CERT_PAIRS)), []);
      await page.emulateMedia({ colorScheme: 'dark' });
      const detailRows = await contrasts(page, DETAIL_CERT_PAIRS);
      assert.equal(detailRows.length, 11);
      assert.deepEqual(low(detailRows), []);
      await page.locator('#detail-back').dispatchEvent('click');
      // The Mail view, in both schemes.
      await page.locator('#view-mail').dispatchEvent('click');
      await t.settle();
      const mailRows = await contrasts(page, MAIL_PAIRS);
      assert.deepEqual(low(mailRows), []);
      assert.equal(mailRows.filter((r) => r.selector === '.mail-state').length, 3);
      await page.emulateMedia({ colorScheme: 'light' });
      assert.deepEqual(low(await contrasts(page, [...MAIL_PAIRS, '.summary-offline'])), []);
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.locator('#view-board').dispatchEvent('click');
      await t.settle();
      // A band colour too dark for the dark rows is painted lighter: #701a75 (≥ 2 s) is lifted.
      const lifted = await page.evaluate(() => getComputedStyle(document.querySelector('.tone-up .board-seconds')).color);
      assert.notEqual(lifted, 'rgb(112, 26, 117)');

      await t.emit('settingsLoaded', { ...SETTINGS, configError: 'Could not load config: syntax error' });
      await page.locator('#config-btn').dispatchEvent('click');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      await page.fill('#cfg-interval', '0');
      await page.fill('#cfg-smtp-port', '465');
      await page.check('#cfg-smtp-none');
      assert.deepEqual(low(await contrasts(page, EDITOR_PAIRS)), []);
    });
  });

  it('the light scheme keeps its colours exactly', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await page.emulateMedia({ colorScheme: 'light' });
      await fillPage(t);
      const looks = await page.evaluate(() => {
        const css = (el, ...props) => props.map((p) => getComputedStyle(el)[p]).join(' | ');
        const rows = [...document.querySelectorAll('.log-row')];
        return {
          body: css(document.body, 'backgroundColor', 'color'),
          topBar: css(document.querySelector('.top-bar'), 'backgroundColor'),
          rows: rows.map((r) => css(r, 'backgroundColor', 'color')),
          // Each hard stop is computed as two stops of one colour.
          runs: getComputedStyle(rows.find((r) => r.textContent.includes('SLOW')))
            .backgroundImage.match(/rgb\([^)]*\)/g)
            .filter((colour, n, all) => colour !== all[n - 1]),
          mark: css(document.querySelector('.summary-part.tone-down'), 'color'),
        };
      });
      assert.deepEqual(looks, {
        body: 'rgb(255, 255, 255) | rgb(0, 0, 0)',
        topBar: 'rgb(243, 244, 246)',
        rows: [
          'rgb(254, 242, 242) | rgb(153, 27, 27)',
          'rgb(240, 253, 244) | rgb(22, 101, 52)',
          'rgb(255, 247, 237) | rgb(154, 52, 18)',
          'rgb(240, 253, 244) | rgb(22, 101, 52)',
          'rgba(0, 0, 0, 0) | rgb(0, 0, 0)',
        ],
        // time, the band of 2.734 s (#701a75), size; then the row's colour under them.
        runs: ['rgb(100, 107, 120)', 'rgb(154, 52, 18)', 'rgb(112, 26, 117)', 'rgb(154, 52, 18)', 'rgb(75, 85, 99)', 'rgb(154, 52, 18)'],
        mark: 'rgb(153, 27, 27)',
      });
    });
  });
});

describe('About', () => {
  it('shows the version, the three places with the history size, and opens each folder', async () => {
    const shell = { responses: {} };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.click('#cfg-about');
      await t.settle();
      const text = (id) => t.text(`#${id}`);
      assert.deepEqual(
        [await text('about-version'), await text('about-path-config'), await text('about-path-log'), await text('about-path-history'), await text('about-history-size')],
        ['v1.2.3', '/home/u/.config/Tallowick/config.json', '/home/u/Library/Logs/Tallowick/activity.log', '/home/u/.local/share/Tallowick/history.sqlite3', '(12.3 MB)'],
      );
      for (const kind of ['config', 'log', 'history']) await page.click(`[data-open-folder="${kind}"]`);
      await t.settle();
      const opened = (await t.calls()).filter((c) => c.method === 'OpenFolder').map((c) => c.args);
      assert.deepEqual(opened, [['config'], ['log'], ['history']]);
      assert.equal(await visible(t, '#about-error'), false);

      await page.evaluate(() => {
        window.__shell.responses.OpenFolder = { error: 'no file manager is installed' };
      });
      await page.click('[data-open-folder="log"]');
      await t.settle();
      assert.equal(await t.text('#about-error'), 'The folder could not be opened: no file manager is installed');
      await page.click('#about-close');
      assert.deepEqual([await visible(t, '#about-dialog'), await modalShown(t)], [false, true]);
    });
  });

  it('shows the licence, and credits each piece the program carries as data/credits.json lists it', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.click('#cfg-about');
      await t.settle();
      assert.equal(
        await t.text('#about-licence'),
        'Copyright © 2026 The Tallowick developers. ' +
          'Tallowick is free software, licensed under the GNU General Public License, version 3 or later (GPL-3.0-or-later).',
      );
      const notice = await page.locator('#about-notice p').allTextContents();
      assert.equal(notice.length, 3);
      assert.match(notice[1], /^This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY/);

      const credits = await page
        .locator('#about-credits li')
        .evaluateAll((items) => items.map((item) => [...item.children].map((line) => line.textContent)));
      assert.deepEqual(
        credits,
        CREDITS.thirdParty.map((piece) => [
          `${piece.name} ${piece.version}`,
          `${CREDITS.licenses[piece.license].title} (${piece.license})`,
          ...piece.copyright.map((line) => `Copyright © ${line}`),
          piece.use,
        ]),
      );
      // The chart and the font, each with its licence named in full.
      const creditOf = (name) => credits.find((lines) => lines[0].startsWith(`${name} `));
      assert.equal(creditOf('uPlot')?.[1], 'MIT License (MIT)');
      assert.equal(creditOf('Nunito')?.[1], 'SIL Open Font License, version 1.1 (OFL-1.1)');
      // The dialog opens at its top, and scrolls: the last credit can be brought into view inside it.
      assert.equal(await page.locator('.about-box').evaluate((box) => box.scrollTop), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'about-close');
      const last = page.locator('#about-credits li').last();
      await last.scrollIntoViewIfNeeded();
      assert.equal(await last.isVisible(), true);
      assert.equal(await visible(t, '#about-close'), true);
    });
  });
});

describe('mail you can see', () => {
  it('Send test mail sends the form as it stands, shows "Sending…", then the outcome or the exact error', async () => {
    const stored = JSON.parse(DEFAULT_CONFIG);
    Object.assign(stored.settings, { emailSMTP_Host: 'smtp.example.com', emailSMTP_Port: '587', emailSMTP_Password: 'protected:QUJD', emailSendTo: ['ops@example.com'] });
    const shell = { config: JSON.stringify(stored), responses: { SendTestMail: { hold: true } } };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await openEditor(t);
      await page.fill('#cfg-smtp-user', 'typed-user');
      await page.check('#cfg-smtp-ssl');
      await page.fill('#cfg-smtp-port', '465');
      await page.click('#cfg-test-mail');
      await t.settle();
      assert.equal(await t.text('#cfg-test-mail-result'), 'Sending…');
      assert.equal(await page.locator('#cfg-test-mail').isDisabled(), true);
      const [sent] = (await t.calls()).filter((c) => c.method === 'SendTestMail').map((c) => c.args[0]);
      assert.deepEqual(sent, {
        emailSMTP_Host: 'smtp.example.com',
        emailSMTP_Port: '465',
        emailSMTP_Username: 'typed-user',
        emailSMTP_Password: 'protected:QUJD',
        emailSMTP_UseSSL: true,
        emailSMTP_UseTLS: false,
        emailSendTo: ['ops@example.com'],
      });
      await page.evaluate(() => window.__shell.release('SendTestMail', { value: null }));
      await t.settle();
      assert.equal(await t.text('#cfg-test-mail-result'), 'Test mail sent.');

      const error = 'SMTP AUTH failed: 535 5.7.8 Authentication credentials invalid';
      await page.click('#cfg-test-mail');
      await page.evaluate((e) => window.__shell.release('SendTestMail', { error: e }), error);
      await t.settle();
      assert.equal(await t.text('#cfg-test-mail-result'), error);
      assert.equal(await page.locator('#cfg-test-mail').isDisabled(), false);

      // Nothing to send to: told beside the button, nothing called.
      await page.fill('#cfg-email-to', '');
      await page.click('#cfg-test-mail');
      assert.equal(await t.text('#cfg-test-mail-result'), 'Enter at least one recipient first.');
      assert.equal((await t.methods()).filter((m) => m === 'SendTestMail').length, 2);
      assert.deepEqual((await t.methods()).filter((m) => m === 'SaveConfig'), [], 'a test mail saves nothing');
    });
  });
});

describe('a narrow window', () => {
  it('at 360 px still shows which site each row is about', async () => {
    const now = Date.now();
    await suite.run({ viewport: { width: 360, height: 640 }, shell: { board: boardOf(6, now) } }, async (t) => {
      const { page } = t;
      await fillPage(t);
      const out = fileURLToPath(new URL('../../test-results/screenshots/', import.meta.url));
      mkdirSync(out, { recursive: true });
      await page.screenshot({ path: `${out}narrow-log.png` });
      // Every label lies inside the window: the rows wrap rather than run off to the right.
      const labelsInside = await page.evaluate(() =>
        [...document.querySelectorAll('.log-row')].map((row) => {
          const text = row.firstChild;
          const at = text.data.indexOf('Srv');
          if (at < 0) return true;
          const range = document.createRange();
          range.setStart(text, at);
          range.setEnd(text, text.data.length);
          return [...range.getClientRects()].every((r) => r.right <= window.innerWidth && r.left >= 0);
        }),
      );
      assert.deepEqual(labelsInside, LINES.map(() => true));
      assert.equal(await page.evaluate(() => document.querySelector('.log-area').scrollWidth <= document.querySelector('.log-area').clientWidth), true);

      await page.click('#view-board');
      await t.settle();
      await page.screenshot({ path: `${out}narrow-board.png` });
      const names = await page.evaluate(() =>
        [...document.querySelectorAll('.board-name')].map((n) => {
          const r = n.getBoundingClientRect();
          return r.width > 40 && r.left >= 0 && r.right <= window.innerWidth;
        }),
      );
      assert.deepEqual(names, [true, true, true, true, true, true]);
    });
  });
});
