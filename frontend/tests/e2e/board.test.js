// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { hue, hueDistance, measure } from './contrastTable.js';
import { checkOf } from './fakeShell.js';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { boardOf, boardTarget, historyOf, keyOf } from './historyFixtures.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const NOW = Date.parse('2026-10-25T12:00:00Z');
const HOUR = 3600_000;
const SETTINGS = JSON.parse(DEFAULT_CONFIG).settings;

const BOARD = {
  now: NOW,
  targets: [
    boardTarget({ labelServer: 'Srv001', labelName: 'www.debian.org', url: 'https://www.debian.org', status: 'UP', seconds: 0.9, now: NOW }),
    boardTarget({
      labelServer: 'Srv002',
      labelName: '<b>kernel</b>',
      url: 'https://www.kernel.org',
      status: 'DOWN',
      seconds: 10.001,
      now: NOW,
      since: NOW - 2 * 24 * HOUR - 4 * HOUR,
      downHours: [23, 24],
    }),
    boardTarget({ labelServer: 'Srv003', labelName: 'new.example.org', url: 'https://new.example.org', status: null, now: NOW }),
  ],
  history: { state: 'ok', text: '', dropped: 0 },
};

const rows = (t) =>
  t.page.evaluate(() =>
    [...document.querySelectorAll('#board-rows .board-row')].map((row) => {
      const cell = (cls) => row.querySelector(`.${cls}`);
      return {
        tone: row.className.replace('board-row ', ''),
        mark: cell('board-mark').textContent,
        name: cell('board-name').textContent,
        reason: cell('board-reason')?.textContent ?? '',
        server: cell('board-server').textContent,
        seconds: cell('board-seconds').textContent,
        secondsColour: getComputedStyle(cell('board-seconds')).color,
        uptime: [...row.querySelectorAll('.board-uptime')].map((c) => `${c.textContent} (${c.title})`),
        since: cell('board-since').textContent,
        spark: cell('spark-line').getAttribute('d') !== '',
        downHours: (cell('spark-down').getAttribute('d').match(/M/g) || []).length,
      };
    }),
  );

// A board row by its target's name, wherever the order puts it.
const exactly = (text) => new RegExp(`^${text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
const rowOf = (page, name) => page.locator('#board-rows .board-row').filter({ has: page.locator('.board-name', { hasText: exactly(name) }) });
const names = (t) => t.page.evaluate(() => [...document.querySelectorAll('#board-rows .board-row:not(.filter-miss)')].map((row) => row.querySelector('.board-name').textContent));

const pressed = (t) =>
  t.page.evaluate(() => ['view-log', 'view-board'].map((id) => document.getElementById(id).getAttribute('aria-pressed')));

describe('status board', () => {
  it('shows one row per target in order from the answer, follows results live and reloads after a batch', async () => {
    await suite.run({ shell: { board: BOARD } }, async (t) => {
      const { page } = t;
      await t.emit('settingsLoaded', SETTINGS);
      // The summary line waits for its first event; the board for its view.
      assert.equal(await page.locator('#summary-line').isVisible(), false);
      await t.emit('summary', { down: 1, slow: 0, up: 1, title: 'Tallowick — 1 DOWN' });
      assert.equal(await t.text('#summary-line'), '1 DOWN · 0 SLOW · 1 UP');
      assert.deepEqual(await t.methods(), ['GetLastView', 'GetAppInfo', 'StartMonitor']);
      assert.deepEqual(await pressed(t), ['true', 'false']);

      await page.click('#view-board');
      await t.settle();
      assert.deepEqual(await pressed(t), ['false', 'true']);
      assert.equal(await page.locator('.log-area').isVisible(), false);
      // DOWN first, then UP, then the target never checked.
      assert.deepEqual(await rows(t), [
        {
          tone: 'tone-down',
          mark: 'DOWN',
          name: '<b>kernel</b>',
          reason: 'connection refused',
          server: 'Srv002',
          seconds: '10.001 s',
          secondsColour: 'rgb(0, 0, 0)', // a timeout is no answer: no band colour
          uptime: ['99.65 % (1,440 checks in the last 24 h)', '99.91 % (10,080 checks in the last 7 d)', '100 % (43,200 checks in the last 30 d)'],
          since: '2 d 4 h',
          spark: true,
          downHours: 2,
        },
        {
          tone: 'tone-up',
          mark: 'UP',
          name: 'www.debian.org',
          reason: '',
          server: 'Srv001',
          seconds: '0.900 s',
          secondsColour: 'rgb(169, 93, 5)', // the "Caution" band, from 0.8 s, darkened to read
          uptime: ['99.65 % (1,440 checks in the last 24 h)', '99.91 % (10,080 checks in the last 7 d)', '100 % (43,200 checks in the last 30 d)'],
          since: '3 h 12 min',
          spark: true,
          downHours: 0,
        },
        {
          tone: 'tone-none',
          mark: '—',
          name: 'new.example.org',
          reason: '',
          server: 'Srv003',
          seconds: '—',
          secondsColour: 'rgb(0, 0, 0)',
          uptime: ['— (no checks in the last 24 h)', '— (no checks in the last 7 d)', '— (no checks in the last 30 d)'],
          since: '',
          spark: false,
          downHours: 0,
        },
      ]);
      // The marks carry a shape of their own besides their colour, drawn rather than a glyph.
      const shapes = await page.evaluate(() => [...document.querySelectorAll('.board-mark')].map((mark) => window.__shownSign(mark)));
      assert.deepEqual(shapes.slice(0, 3), ['sym-down', 'sym-up', 'sym-none']);

      // Live results change their rows without a round trip and move them to their group: two
      // DOWN in configuration order, then the SLOW one. The rows are moved, not made anew.
      const rowElement = await page.locator('#board-rows .board-row').first().elementHandle();
      await t.emit('checkResult', { key: BOARD.targets[0].key, status: 'DOWN', seconds: 10, at: Date.now(), message: 'refused' });
      await t.emit('checkResult', { key: BOARD.targets[2].key, status: 'SLOW', seconds: 2.5, at: Date.now(), message: 'slow' });
      await t.emit('checkResult', { key: keyOf('Gone', 'x', 'y'), status: 'UP', seconds: 1, at: Date.now(), message: '' });
      const live = await rows(t);
      assert.deepEqual(
        live.map((r) => [r.name, r.mark, r.seconds, r.since, r.reason]),
        [
          ['www.debian.org', 'DOWN', '10.000 s', '0 s', 'refused'],
          ['<b>kernel</b>', 'DOWN', '10.001 s', '2 d 4 h', 'connection refused'],
          ['new.example.org', 'SLOW', '2.500 s', '0 s', 'Slow answer: 2.500 s'],
        ],
      );
      assert.equal(live[2].secondsColour, 'rgb(112, 26, 117)');
      assert.ok(await rowElement.evaluate((row) => row === document.querySelectorAll('#board-rows .board-row')[1]), 'rows are kept');
      // A check as the monitor reports it, its line and then its result, reaches the board and the
      // log alike.
      const kernel = checkOf({ seconds: 0.5, labelServer: 'Srv002', labelName: '<b>kernel</b>', url: 'https://www.kernel.org' });
      assert.equal(kernel.result.key, BOARD.targets[1].key);
      await t.check(kernel);
      const { name, mark, seconds, reason } = (await rows(t))[2];
      assert.deepEqual([name, mark, seconds, reason], ['<b>kernel</b>', 'UP', '0.500 s', '']);
      const logRows = await page.evaluate(() =>
        [...document.querySelectorAll('.log-row')].map((row) => [row.classList.contains('log-up'), row.textContent]),
      );
      assert.deepEqual(logRows, [[true, kernel.line]]);
      assert.equal((await t.methods()).filter((m) => m === 'GetStatusBoard').length, 1);

      // A batch's end reloads the figures; the rows stay the same elements.
      await t.emit('batchComplete');
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'GetStatusBoard').length, 2);
      assert.deepEqual((await rows(t)).map((r) => `${r.name} ${r.mark}`), ['<b>kernel</b> DOWN', 'www.debian.org UP', 'new.example.org —']);
      assert.ok(await rowElement.evaluate((row) => row === document.querySelector('#board-rows .board-row')));

      // Not shown, the board is not asked for.
      await page.click('#view-log');
      await t.emit('batchComplete');
      await t.emit('configUpdated', JSON.parse(DEFAULT_CONFIG));
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'GetStatusBoard').length, 2);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('keeps each view\'s scroll position and is driven from the keyboard', async () => {
    const board = boardOf(80, NOW);
    await suite.run({ shell: { board, history: historyOf({ from: NOW - 24 * HOUR, to: NOW }) } }, async (t) => {
      const { page } = t;
      await t.emit('batchStart');
      for (let n = 0; n < 80; n++) {
        await t.check(checkOf({ time: `10:00:${String(n % 60).padStart(2, '0')}`, seconds: 0.1, bodyBytes: 1024, labelServer: `S${n}`, labelName: 'host', message: 'ok' }));
      }
      await page.locator('.log-area').evaluate((area) => {
        area.scrollTop = 300;
      });
      await page.focus('#view-board');
      await page.keyboard.press('Enter');
      await t.settle();
      // The board's fonts load once it is first laid out; one arriving after the scroll below would
      // move it (the browser keeps the rows in view), and the page would rightly keep that place.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => document.fonts.ready.then(() => resolve()))));
      await page.locator('#board-area').evaluate((area) => {
        area.scrollTop = 700;
      });
      await page.click('#view-log');
      assert.equal(await page.locator('.log-area').evaluate((area) => area.scrollTop), 300);
      await page.click('#view-board');
      await t.settle();
      assert.equal(await page.locator('#board-area').evaluate((area) => area.scrollTop), 700);

      // A row in view opens its detail with Enter; Back returns to the same place on the board.
      const inView = await page.evaluate(() => {
        const area = document.getElementById('board-area').getBoundingClientRect();
        const rows = [...document.querySelectorAll('#board-rows .board-row')];
        return rows.findIndex((row) => row.getBoundingClientRect().top > area.top + 200);
      });
      const shown = page.locator('#board-rows .board-row').nth(inView);
      const server = await shown.locator('.board-server').textContent();
      await shown.focus();
      await page.keyboard.press('Enter');
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), true);
      assert.equal(await t.text('#detail-server'), server);
      const asked = (await t.calls()).filter((c) => c.method === 'GetTargetHistory').at(-1);
      assert.equal(asked.args[0], board.targets.find((target) => target.labelServer === server).key);
      await page.click('#detail-back');
      assert.equal(await page.locator('#board-area').evaluate((area) => area.scrollTop), 700);
    });
  });

  it('tells a paused history once as a notice and keeps it on the board while it lasts', async () => {
    await suite.run({ clock: true, shell: { board: BOARD } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      await t.emit('historyState', { state: 'paused', text: 'history is behind: 3 results were not stored', dropped: 3 });
      await t.emit('historyState', { state: 'paused', text: 'history is behind: 9 results were not stored', dropped: 9 });
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['history is behind: 3 results were not stored']);
      assert.equal(await t.text('#board-history'), 'history is behind: 9 results were not stored');
      await t.emit('historyState', { state: 'paused', text: 'paused: the history file is in use', dropped: 0 });
      assert.equal((await page.locator('.status-toast-item').allTextContents()).length, 2);
      await t.emit('historyState', { state: 'ok', text: '', dropped: 0 });
      assert.equal(await page.locator('#board-history').isVisible(), false);
    });
  });

  // In Berlin, NOW is 13:00 local time.
  const pausedBoard = () => ({
    now: NOW,
    targets: [
      boardTarget({ labelServer: 'Srv001', labelName: 'www.debian.org', url: 'https://www.debian.org', status: 'UP', seconds: 0.2, now: NOW }),
      { ...boardTarget({ labelServer: 'Srv002', labelName: 'kernel', url: 'https://www.kernel.org', status: 'DOWN', now: NOW }), paused: true, pausedAt: NOW - 20 * 60_000 },
      { ...boardTarget({ labelServer: 'Srv003', labelName: 'gnu', url: 'https://www.gnu.org', status: 'UP', now: NOW }), paused: true, pausedAt: NOW - 24 * HOUR },
      { ...boardTarget({ labelServer: 'Srv004', labelName: 'old', url: 'https://old.example', status: null, now: NOW }), paused: true, pausedAt: null },
    ],
    history: { state: 'ok', text: '', dropped: 0 },
  });
  const CONFIG_WITH_ROWS = JSON.stringify({
    settings: SETTINGS,
    targets: pausedBoard().targets.map(({ labelServer, labelName, url, paused }) => ({ labelServer, labelName, url, expectedText: '', ...(paused ? { paused } : {}) })),
  });

  it('marks paused rows, keeps them in order and out of live results, and pauses or resumes from its button', async () => {
    const board = pausedBoard();
    await suite.run({ timezoneId: 'Europe/Berlin', shell: { board, config: CONFIG_WITH_ROWS } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      const view = async () => (await rows(t)).map((r) => [r.name, r.tone, r.mark, r.since]);
      assert.deepEqual(await view(), [
        ['www.debian.org', 'tone-up', 'UP', '3 h 12 min'],
        ['kernel', 'tone-paused', 'PAUSED', 'paused 12:40'],
        // A day back is summer time: 14:00.
        ['gnu', 'tone-paused', 'PAUSED', 'paused 24 Oct 14:00'],
        ['old', 'tone-paused', 'PAUSED', 'paused'],
      ]);
      const looks = await page.evaluate(() =>
        [...document.querySelectorAll('#board-rows .board-row')].map((row) => [
          window.__shownSign(row.querySelector('.board-mark')),
          window.__shownSign(row.querySelector('.board-pause')),
          row.querySelector('.board-pause').getAttribute('aria-label'),
        ]),
      );
      assert.deepEqual(looks, [
        ['sym-up', 'sym-paused', 'Pause Srv001 www.debian.org'],
        ['sym-paused', 'sym-resume', 'Resume Srv002 kernel'],
        ['sym-paused', 'sym-resume', 'Resume Srv003 gnu'],
        ['sym-paused', 'sym-resume', 'Resume Srv004 old'],
      ]);
      assert.equal(await page.locator('#board-rows .board-row:nth-child(3) .board-since').getAttribute('title'), 'paused 2026-10-24 14:00');

      // A result for a paused row (a check under way when it was paused) leaves it paused.
      await t.emit('checkResult', { key: board.targets[1].key, status: 'UP', seconds: 0.1, at: NOW, message: 'OK' });
      assert.deepEqual((await view())[1], ['kernel', 'tone-paused', 'PAUSED', 'paused 12:40']);

      // The filter sorts paused rows as any other.
      await page.keyboard.press('Control+f');
      await page.keyboard.type('KERN');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('#board-rows .board-row:not(.filter-miss) .board-name')].map((n) => n.textContent)),
        ['kernel'],
      );
      await page.click('#filter-close');

      // Resume by click; the row follows the board read after the call, to the head of the board
      // as it is DOWN, and no detail opens.
      await rowOf(page, 'kernel').locator('.board-pause').click();
      await t.settle();
      await t.settle();
      const setPaused = async () => (await t.calls()).filter((c) => c.method === 'SetPaused').map((c) => c.args);
      assert.deepEqual(await setPaused(), [[board.targets[1].key, false]]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.equal(await page.locator('#board-area').isVisible(), true);
      assert.deepEqual((await view())[0], ['kernel', 'tone-down', 'DOWN', '3 h 12 min']);
      assert.equal(await page.locator('#board-rows .board-row:nth-child(1) .board-pause').getAttribute('aria-label'), 'Pause Srv002 kernel');

      // Pause from the keyboard: Tab from the row reaches its button; Enter and Space act on it.
      // The row moves to the paused ones with its button still in focus.
      await page.focus('#board-rows .board-row:nth-child(2)');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'board-pause');
      await page.keyboard.press('Enter');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setPaused()).at(-1), [board.targets[0].key, true]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.deepEqual((await view()).slice(0, 2), [
        ['kernel', 'tone-down', 'DOWN', '3 h 12 min'],
        ['www.debian.org', 'tone-paused', 'PAUSED', 'paused 13:00'],
      ]);
      assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Resume Srv001 www.debian.org');
      await page.keyboard.press(' ');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setPaused()).at(-1), [board.targets[0].key, false]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      // The configuration the shell saved carries the flag only for the targets still paused.
      const saved = await page.evaluate(() => JSON.parse(window.__shell.config).targets.map((target) => target.paused));
      assert.deepEqual(saved, [undefined, undefined, true, true]);
      // The row itself still opens the detail.
      await rowOf(page, 'gnu').locator('.board-name').click();
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), true);
      assert.equal(await t.text('#detail-mark'), 'PAUSED');
      assert.deepEqual(t.pageErrors, []);
    });
  });

  // The page's clock (clock: true) stands at 2026-01-05 09:10 UTC, 10:10 in Berlin.
  const PAGE_NOW = Date.parse('2026-01-05T09:10:00Z');
  const silencedBoard = () => ({
    now: PAGE_NOW,
    targets: [
      { ...boardTarget({ labelServer: 'Srv001', labelName: 'debian', url: 'https://www.debian.org', status: 'DOWN', now: PAGE_NOW }), confirming: { count: 2, of: 3 }, silence: null },
      { ...boardTarget({ labelServer: 'Srv002', labelName: 'kernel', url: 'https://www.kernel.org', status: 'DOWN', now: PAGE_NOW }), confirming: null, silence: { kind: 'maintenance', until: Date.parse('2026-01-05T11:00:00Z') } },
      { ...boardTarget({ labelServer: 'Srv003', labelName: 'gnu', url: 'https://www.gnu.org', status: 'UP', now: PAGE_NOW }), silence: { kind: 'muted', until: Date.parse('2026-01-06T06:00:00Z') } },
      { ...boardTarget({ labelServer: 'Srv004', labelName: 'old', url: 'https://old.example', status: 'UP', now: PAGE_NOW }), silence: { kind: 'muted', until: null } },
      // An answer from before these members: nothing held back.
      boardTarget({ labelServer: 'Srv005', labelName: 'plain', url: 'https://plain.example', status: 'UP', now: PAGE_NOW }),
    ],
    history: { state: 'ok', text: '', dropped: 0 },
  });
  const notes = (t) =>
    t.page.evaluate(() =>
      [...document.querySelectorAll('#board-rows .board-row')].map((row) => [
        row.querySelector('.board-name').textContent,
        row.querySelector('.board-mark').textContent,
        row.querySelector('.board-note').textContent,
      ]),
    );
  const noteOf = async (t, name) => (await notes(t)).find((row) => row[0] === name).slice(1);

  it('notes a target whose alert waits for confirmation or is silenced, and follows results live', async () => {
    const board = silencedBoard();
    await suite.run({ clock: true, timezoneId: 'Europe/Berlin', shell: { board } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      // A maintenance window is no mute: that DOWN target stays with the DOWN ones.
      assert.deepEqual(await notes(t), [
        ['debian', 'DOWN', 'confirming 2 of 3'],
        ['kernel', 'DOWN', 'maintenance until 12:00'],
        ['plain', 'UP', ''],
        ['gnu', 'UP', 'muted until 6 Jan 07:00'],
        ['old', 'UP', 'muted until I unmute'],
      ]);
      // The server stays its own text; the note stands beside it.
      assert.equal(await t.text('#board-rows .board-row:nth-child(1) .board-server'), 'Srv001');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.board-mute')].map((b) => [b.getAttribute('aria-label'), b.classList.contains('muted')])),
        [
          ['Mute alerts about Srv001 debian', false],
          ['Mute alerts about Srv002 kernel', false],
          ['Mute alerts about Srv005 plain', false],
          ['Muted alerts about Srv003 gnu', true],
          ['Muted alerts about Srv004 old', true],
        ],
      );

      // Results carry the notes as they change; one without them holds nothing back.
      await t.emit('checkResult', { key: board.targets[0].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused', confirming: { count: 3, of: 3 }, silence: null });
      await t.emit('checkResult', { key: board.targets[1].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused' });
      await t.emit('checkResult', { key: board.targets[4].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused', recheck: true, confirming: { count: 1, of: 2 }, silence: null });
      assert.deepEqual((await notes(t)).map(([name, mark, note]) => `${name} ${mark} ${note}`), [
        'debian DOWN confirming 3 of 3',
        'kernel DOWN ',
        'plain DOWN confirming 1 of 2',
        'gnu UP muted until 6 Jan 07:00',
        'old UP muted until I unmute',
      ]);

      // Past midnight the note of a mute ending that morning drops its date.
      await page.clock.fastForward(14 * 3600_000);
      assert.deepEqual(await noteOf(t, 'gnu'), ['UP', 'muted until 07:00']);

      // The detail says the same and offers the same menu.
      await rowOf(page, 'old').locator('.board-name').click();
      await t.settle();
      assert.equal(await t.text('#detail-note'), 'muted until I unmute');
      assert.equal(await t.text('#detail-mute'), 'Muted');
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('mutes a target from its row, by mouse and by keyboard, and shows until when', async () => {
    const board = silencedBoard();
    const key = board.targets[4].key;
    const config = JSON.stringify({
      settings: SETTINGS,
      targets: board.targets.map(({ labelServer, labelName, url }) => ({ labelServer, labelName, url, expectedText: '' })),
    });
    await suite.run({ clock: true, timezoneId: 'Europe/Berlin', shell: { board, config } }, async (t) => {
      const { page } = t;
      const setMuted = async () => (await t.calls()).filter((c) => c.method === 'SetMuted').map((c) => c.args);
      const menuItems = () => page.locator('#mute-menu [role="menuitem"]').allTextContents();
      // Muted, the row moves among the muted ones, and back when unmuted.
      const button = rowOf(page, 'plain').locator('.board-mute');
      await page.click('#view-board');
      await t.settle();

      await button.click();
      assert.equal(await page.locator('#mute-menu').isVisible(), true);
      assert.equal(await button.getAttribute('aria-expanded'), 'true');
      assert.deepEqual(await menuItems(), ['Mute for 1 h', 'Mute for 4 h', 'Mute for 8 h', 'Mute until tomorrow 08:00', 'Mute until I unmute']);
      await page.click('#mute-menu >> text=Mute for 1 h');
      await t.settle();
      await t.settle();
      assert.deepEqual(await setMuted(), [[key, '2026-01-05T10:10:00Z']]);
      assert.equal(await page.locator('#mute-menu').isVisible(), false);
      assert.equal(await page.locator('#detail-area').isVisible(), false, 'the row did not open');
      assert.deepEqual((await notes(t))[4], ['plain', 'UP', 'muted until 11:10']);
      assert.equal(await button.getAttribute('aria-label'), 'Muted alerts about Srv005 plain');
      assert.equal(JSON.parse(await page.evaluate(() => window.__shell.config)).targets[4].mutedUntil, '2026-01-05T10:10:00Z');

      // From the keyboard: Tab from the row passes Pause and reaches the bell; the arrows move,
      // Escape closes and gives the focus back, Enter chooses.
      await rowOf(page, 'plain').focus();
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'board-mute muted');
      await page.keyboard.press('Enter');
      assert.deepEqual((await menuItems()).at(-1), 'Unmute');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Mute for 1 h');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#mute-menu').isVisible(), false);
      assert.equal(await page.evaluate(() => document.activeElement.className), 'board-mute muted');
      await page.keyboard.press(' ');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Mute until I unmute');
      await page.keyboard.press('Enter');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setMuted()).at(-1), [key, '9999-12-31T23:59:59Z']);
      assert.deepEqual((await notes(t))[4], ['plain', 'UP', 'muted until I unmute']);

      await button.focus();
      await page.keyboard.press('Enter');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setMuted()).at(-1), [key, '']);
      assert.deepEqual((await notes(t))[2], ['plain', 'UP', '']);
      assert.equal('mutedUntil' in JSON.parse(await page.evaluate(() => window.__shell.config)).targets[4], false);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('tells a refused mute as a notice and leaves the row as it was', async () => {
    const shell = { board: silencedBoard(), responses: { SetMuted: { error: 'config.json: read-only file system' } } };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      await rowOf(page, 'plain').locator('.board-mute').click();
      await page.click('#mute-menu >> text=Mute for 8 h');
      await t.settle();
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['config.json: read-only file system']);
      assert.deepEqual(await noteOf(t, 'plain'), ['UP', '']);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('tells a failed pause as a notice and leaves the row as it was', async () => {
    const shell = { board: pausedBoard(), responses: { SetPaused: { error: 'config.json: read-only file system' } } };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      await page.click('#board-rows .board-row:nth-child(1) .board-pause');
      await t.settle();
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['config.json: read-only file system']);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.equal((await rows(t))[0].mark, 'UP');
      assert.equal(await page.locator('#board-rows .board-row:nth-child(1) .board-pause').isDisabled(), false);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('counts paused targets on the summary line only while there are some', async () => {
    await suite.run({}, async (t) => {
      const parts = () => t.page.evaluate(() => [...document.querySelectorAll('.summary-part')].map((p) => p.className));
      await t.emit('summary', { down: 1, slow: 0, up: 3, paused: 2 });
      assert.equal(await t.text('#summary-line'), '1 DOWN · 0 SLOW · 3 UP · 2 PAUSED');
      assert.equal((await parts()).at(-1), 'summary-part tone-paused');
      await t.emit('summary', { down: 1, slow: 0, up: 5, paused: 0 });
      assert.equal(await t.text('#summary-line'), '1 DOWN · 0 SLOW · 5 UP');
      assert.equal((await parts()).length, 3);
      await t.emit('summary', { down: 0, slow: 0, up: 5, paused: 1 });
      assert.equal(await t.text('#summary-line'), '0 DOWN · 0 SLOW · 5 UP · 1 PAUSED');
    });
  });

  it('shows a failed board call as text', async () => {
    await suite.run({ shell: { responses: { GetStatusBoard: { error: 'no store' } } } }, async (t) => {
      await t.page.click('#view-board');
      await t.settle();
      assert.equal(await t.text('#board-error'), 'The board could not be read: no store');
      assert.deepEqual(t.pageErrors, []);
    });
  });
});

describe('a board that leads with problems', () => {
  const DAY = 24 * HOUR;
  const uptimeOf = (day) => ({
    day: day === null ? { ratio: null, checks: 0 } : { ratio: day, checks: 1440 },
    week: { ratio: 0.99, checks: 10080 },
    month: { ratio: 0.99, checks: 43200 },
  });
  const target = (labelName, fields, extra = {}) => ({
    ...boardTarget({ labelServer: 'Srv', labelName, url: `https://${labelName}.example`, now: NOW, ...fields }),
    ...extra,
  });
  // In configuration order; the board shows them DOWN, SLOW, UP, never checked, muted, paused.
  const mixedBoard = () => ({
    now: NOW,
    targets: [
      target('alpha', { status: 'UP', seconds: 0.2, uptime: uptimeOf(0.99) }),
      target('bravo', { status: 'DOWN', uptime: uptimeOf(0.5) }, { silence: { kind: 'muted', until: null } }),
      target('charlie', { status: 'SLOW', seconds: 2.5, uptime: uptimeOf(0.97) }),
      target('delta', { status: null }),
      target('echo', { status: 'DOWN', seconds: 10, uptime: uptimeOf(0.8) }),
      target('foxtrot', { status: 'DOWN', uptime: uptimeOf(0.95) }, { paused: true, pausedAt: NOW - HOUR }),
      target('downtown', { status: 'UP', seconds: 0.9, uptime: uptimeOf(1) }),
      target('hotel', { status: 'SLOW', seconds: 3.1, uptime: uptimeOf(0.97) }),
    ],
    history: { state: 'ok', text: '', dropped: 0 },
  });
  const STATUS_ORDER = ['echo', 'charlie', 'hotel', 'alpha', 'downtown', 'delta', 'bravo', 'foxtrot'];
  const sorts = (t) =>
    t.page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#board-head [aria-sort]')].map((cell) => [cell.textContent, cell.getAttribute('aria-sort')])));

  it('puts trouble first, sorts by a clicked column either way, and moves rows as results arrive', async () => {
    const board = mixedBoard();
    await suite.run({ shell: { board } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      assert.deepEqual(await names(t), STATUS_ORDER);
      assert.deepEqual(await sorts(t), { Status: 'ascending' });

      // Lowest uptime first; rows alike keep their configuration order in either direction, and a
      // target without checks in the period comes last either way.
      await page.click('#board-head [data-sort="day"]');
      assert.deepEqual(await names(t), ['bravo', 'echo', 'foxtrot', 'charlie', 'hotel', 'alpha', 'downtown', 'delta']);
      assert.deepEqual(await sorts(t), { '24 h': 'ascending' });
      await page.click('#board-head [data-sort="day"]');
      assert.deepEqual(await names(t), ['downtown', 'alpha', 'charlie', 'hotel', 'foxtrot', 'echo', 'bravo', 'delta']);
      assert.deepEqual(await sorts(t), { '24 h': 'descending' });
      await page.click('#board-head [data-sort="target"]');
      assert.deepEqual(await names(t), ['alpha', 'bravo', 'charlie', 'delta', 'downtown', 'echo', 'foxtrot', 'hotel']);

      // Slowest first; a result that changes the time moves its row.
      await page.click('#board-head [data-sort="last"]');
      assert.deepEqual(await sorts(t), { Last: 'descending' });
      assert.deepEqual(await names(t), ['echo', 'hotel', 'charlie', 'downtown', 'bravo', 'foxtrot', 'alpha', 'delta']);
      await t.emit('checkResult', { key: board.targets[0].key, status: 'SLOW', seconds: 4, at: NOW, message: '' });
      assert.deepEqual((await names(t)).slice(0, 2), ['echo', 'alpha']);

      // Back to the order of attention, in which the result moved alpha among the SLOW ones, and
      // the next moves echo among the UP ones; the header's button keeps the focus.
      await page.focus('#board-head [data-sort="status"]');
      await page.keyboard.press('Enter');
      assert.deepEqual(await sorts(t), { Status: 'ascending' });
      assert.deepEqual(await names(t), ['echo', 'alpha', 'charlie', 'hotel', 'downtown', 'delta', 'bravo', 'foxtrot']);
      await t.emit('checkResult', { key: board.targets[4].key, status: 'UP', seconds: 0.3, at: NOW, message: 'OK' });
      assert.deepEqual(await names(t), ['alpha', 'charlie', 'hotel', 'echo', 'downtown', 'delta', 'bravo', 'foxtrot']);
      await page.keyboard.press('Enter');
      assert.deepEqual(await sorts(t), { Status: 'descending' });
      assert.deepEqual((await names(t)).slice(0, 2), ['foxtrot', 'bravo']);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('filters the board to one status from the summary counts, from any view', async () => {
    const board = mixedBoard();
    await suite.run({ shell: { board } }, async (t) => {
      const { page } = t;
      const count = (tone) => page.locator(`#summary-line .summary-part.tone-${tone}`);
      const pressedCounts = () =>
        page.evaluate(() => [...document.querySelectorAll('#summary-line .summary-part[aria-pressed="true"]')].map((b) => b.textContent));
      await t.emit('summary', { down: 2, slow: 2, up: 2, paused: 1 });

      // From the log, a count shows the board with its status only (a muted DOWN target is DOWN).
      await count('down').click();
      await t.settle();
      assert.deepEqual(await pressed(t), ['false', 'true']);
      assert.deepEqual(await names(t), ['echo', 'bravo']);
      assert.deepEqual(await pressedCounts(), ['2 DOWN']);
      assert.equal(await t.text('.board-filter-note span'), 'Only DOWN targets are shown.');

      await count('up').click();
      assert.deepEqual(await names(t), ['alpha', 'downtown']);
      assert.deepEqual(await pressedCounts(), ['2 UP']);
      // A row that changes status joins or leaves the rows shown.
      await t.emit('checkResult', { key: board.targets[2].key, status: 'UP', seconds: 0.2, at: NOW, message: 'OK' });
      await t.emit('checkResult', { key: board.targets[0].key, status: 'DOWN', seconds: 10, at: NOW, message: 'refused' });
      assert.deepEqual(await names(t), ['charlie', 'downtown']);
      // Pressed again, it lets go.
      await count('up').click();
      assert.equal((await names(t)).length, 8);
      assert.deepEqual(await pressedCounts(), []);
      assert.equal(await page.locator('.board-filter-note').isVisible(), false);

      await count('paused').click();
      assert.deepEqual(await names(t), ['foxtrot']);
      await page.click('.board-filter-note button');
      assert.equal((await names(t)).length, 8);
      assert.deepEqual(await pressedCounts(), []);

      // From a target's detail, back to the board; a status with no target says so.
      await rowOf(page, 'delta').click();
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), true);
      // The board is read again as it comes back: App has no SLOW target by then.
      await page.evaluate(() => {
        for (const row of window.__shell.board.targets) if (row.status === 'SLOW') row.status = 'UP';
      });
      await count('slow').click();
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.equal(await page.locator('#board-area').isVisible(), true);
      assert.deepEqual(await names(t), []);
      assert.equal(await page.locator('.board-nomatch').isVisible(), true);
      assert.deepEqual(await pressedCounts(), ['2 SLOW']);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('answers the row filter by status words as well as by name, and says when nothing matches', async () => {
    await suite.run({ shell: { board: mixedBoard() } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      await page.keyboard.press('Control+f');
      const typed = async (text) => {
        await page.fill('#filter-input', text);
        return names(t);
      };
      // "down": the DOWN rows, muted or not, and a name that holds the word; a paused target is
      // paused, whatever its last status.
      for (const [text, shown] of [
        ['down', ['echo', 'downtown', 'bravo']],
        ['DOWN', ['echo', 'downtown', 'bravo']],
        ['slow', ['charlie', 'hotel']],
        ['muted', ['bravo']],
        ['paused', ['foxtrot']],
        ['up', ['alpha', 'downtown']],
        ['alpha.example', ['alpha']],
      ]) {
        assert.deepEqual(await typed(text), shown, text);
        assert.equal(await page.locator('.board-nomatch').isVisible(), false, text);
      }
      assert.deepEqual(await typed('nothing like it'), []);
      assert.equal(await page.locator('.board-nomatch').isVisible(), true);
      assert.equal(await t.text('.board-nomatch'), 'No target matches');
      // Nor with the DOWN count pressed and a word no DOWN row has.
      await t.emit('summary', { down: 2, slow: 2, up: 2 });
      await page.locator('#summary-line .tone-down').click();
      assert.deepEqual(await typed('slow'), []);
      assert.equal(await page.locator('.board-nomatch').isVisible(), true);
      assert.deepEqual(await typed('echo'), ['echo']);
      await page.locator('#summary-line .tone-down').click();

      await page.click('#filter-close');
      assert.deepEqual(await names(t), STATUS_ORDER);
      assert.equal(await page.locator('.board-nomatch').isVisible(), false);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('shows the span an uptime covers when the history is younger than its period', async () => {
    const full = { ratio: 0.991, checks: 180 };
    const spanBoard = {
      now: NOW,
      targets: [
        target('young', { uptime: { day: full, week: full, month: full } }, { firstAt: NOW - 3 * HOUR - 10 * 60_000 }),
        target('tenday', {}, { firstAt: NOW - 10 * DAY }),
        target('quiet', { uptime: { day: { ratio: null, checks: 0 }, week: { ratio: 0.5, checks: 100 }, month: { ratio: 0.9, checks: 1000 } } }),
      ],
      history: { state: 'ok', text: '', dropped: 0 },
    };
    // NOW is 13:00 in Berlin; ten days back, summer time, 14:00.
    await suite.run({ timezoneId: 'Europe/Berlin', shell: { board: spanBoard } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      const cells = await page.evaluate(() =>
        [...document.querySelectorAll('#board-rows .board-row')].map((row) => [
          row.querySelector('.board-name').textContent,
          ...[...row.querySelectorAll('.board-uptime')].map((cell) => {
            const span = cell.querySelector('.uptime-span');
            return [cell.firstChild.nodeValue, span?.checkVisibility() ? span.textContent : null, cell.title];
          }),
        ]),
      );
      assert.deepEqual(cells, [
        [
          'young',
          ['99.1 %', '3 h', '99.1 % over the last 3 h (history starts 09:50)'],
          ['99.1 %', '3 h', '99.1 % over the last 3 h (history starts 09:50)'],
          ['99.1 %', '3 h', '99.1 % over the last 3 h (history starts 09:50)'],
        ],
        [
          'tenday',
          ['99.65 %', null, '1,440 checks in the last 24 h'],
          ['99.91 %', null, '10,080 checks in the last 7 d'],
          ['100 %', '10 d', '100 % over the last 10 d (history starts 15 Oct 14:00)'],
        ],
        [
          'quiet',
          ['—', null, 'no checks in the last 24 h'],
          ['50 %', null, '100 checks in the last 7 d'],
          ['90 %', null, '1,000 checks in the last 30 d'],
        ],
      ]);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('tells why a target is DOWN or SLOW under its name, wrapped between words in a narrow window', async () => {
    const reasonBoard = {
      now: NOW,
      targets: [
        target('shop', { status: 'DOWN' }, { lastMessage: 'Missing expected text: Welcome to the members area of the shop' }),
        target('api', { status: 'SLOW', seconds: 2.734 }),
        target('blog', { status: 'UP' }),
        target('old', { status: 'DOWN' }, { paused: true, pausedAt: NOW - HOUR, lastMessage: 'HTTP 503' }),
      ],
      history: { state: 'ok', text: '', dropped: 0 },
    };
    await suite.run({ viewport: { width: 380, height: 700 }, shell: { board: reasonBoard } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      const reasons = await page.evaluate(() =>
        [...document.querySelectorAll('#board-rows .board-row')].map((row) => {
          const reason = row.querySelector('.board-reason');
          return [row.querySelector('.board-name').textContent, reason?.checkVisibility() ? reason.textContent : null];
        }),
      );
      assert.deepEqual(reasons, [
        ['shop', 'Missing expected text: Welcome to the members area of the shop'],
        ['api', 'Slow answer: 2.734 s'],
        ['blog', null],
        ['old', null],
      ]);
      // The long reason takes several lines, each word whole on one of them, and nothing of it is
      // cut off.
      const layout = await page.evaluate(() => {
        const reason = document.querySelector('#board-rows .board-row .board-reason');
        const text = reason.firstChild;
        const lines = new Set();
        const split = [];
        let at = 0;
        for (const word of text.data.split(' ')) {
          const range = document.createRange();
          range.setStart(text, at);
          range.setEnd(text, at + word.length);
          const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
          if (tops.size !== 1) split.push(word);
          for (const top of tops) lines.add(top);
          at += word.length + 1;
        }
        return { lines: lines.size, split, clipped: reason.scrollWidth > reason.clientWidth };
      });
      assert.ok(layout.lines >= 2, `${layout.lines} lines`);
      assert.deepEqual(layout.split, []);
      assert.equal(layout.clipped, false);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('paints each response time in its band\'s hue at 3:1 or more on its own row, in either scheme', async () => {
    // Every band on UP and on SLOW rows (a target's own SLOW threshold may be lower than a band).
    const bands = SETTINGS.timing.map((band) => ({ seconds: band.seconds, colour: band.color }));
    const secondsOf = [0.1, 0.5, 0.9, 1.5, 2.5];
    const inkBoard = {
      now: NOW,
      targets: ['UP', 'SLOW'].flatMap((status) => secondsOf.map((seconds) => target(`${status}-${seconds}`, { status, seconds }))),
      history: { state: 'ok', text: '', dropped: 0 },
    };
    const bandOf = (seconds) => bands.filter((band) => band.seconds <= seconds).sort((a, b) => b.seconds - a.seconds)[0].colour;
    const rgb = (colour) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
    await suite.run({ shell: { board: inkBoard } }, async (t) => {
      const { page } = t;
      await page.emulateMedia({ colorScheme: 'light' });
      await t.emit('settingsLoaded', SETTINGS);
      await page.click('#view-board');
      await t.settle();
      // The scheme changes under the open board: the times follow it.
      for (const scheme of ['light', 'dark']) {
        await page.emulateMedia({ colorScheme: scheme });
        // The page hears of the change as a frame is made, before it is painted.
        await page.waitForFunction((dark) => matchMedia('(prefers-color-scheme: dark)').matches === dark, scheme === 'dark');
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
        const measured = await measure(page, [{ selector: '.board-row .board-seconds', kind: 'text', min: 3 }]);
        assert.equal(measured.length, 10);
        for (const row of measured) {
          const band = rgb(bandOf(Number.parseFloat(row.text)));
          const what = `${scheme} ${row.text} ${row.ink} on ${row.under}`;
          assert.ok(row.ratio >= 3, `${what}: ${row.ratio.toFixed(2)}:1`);
          assert.ok(hueDistance(hue(row.ink), hue(band)) < 8, `${what}: the band's hue`);
        }
      }
      assert.deepEqual(t.pageErrors, []);
    });
  });
});

// The pixels of the chart's canvas: for each colour, whether some pixel row holds it across at
// least half the plot (a band line), and how many pixels are of the DOWN shading.
const canvasLines = (t, colours) =>
  t.page.evaluate((wanted) => {
    const canvas = document.querySelector('#detail-chart canvas');
    const { width, height } = canvas;
    const pixels = canvas.getContext('2d').getImageData(0, 0, width, height).data;
    const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
    return wanted.map((hex) => {
      const [r, g, b] = rgb(hex);
      for (let y = 0; y < height; y++) {
        let run = 0;
        for (let x = 0; x < width; x++) {
          const at = (y * width + x) * 4;
          if (pixels[at] === r && pixels[at + 1] === g && pixels[at + 2] === b && pixels[at + 3] === 255) run += 1;
        }
        if (run > width / 2) return true;
      }
      return false;
    });
  }, colours);

describe('target detail', () => {
  // Around the end of summer time in Berlin: the incident runs from 02:30 summer time to 02:30
  // standard time, one hour.
  const history = {
    ...historyOf({ from: NOW - 24 * HOUR, to: NOW }),
    incidents: [
      { start: NOW - 20 * 60_000, end: null, message: 'connection refused <b>literal</b>' },
      { start: Date.parse('2026-10-25T00:30:00Z'), end: Date.parse('2026-10-25T01:30:00Z'), message: 'timeout' },
    ],
    firstAt: NOW - 6 * HOUR,
  };

  it('draws the chart with the band lines and lists incidents and mails, in local time', async () => {
    await suite.run({ timezoneId: 'Europe/Berlin', shell: { board: BOARD, history } }, async (t) => {
      const { page } = t;
      await t.emit('settingsLoaded', SETTINGS);
      await page.click('#view-board');
      await t.settle();
      await rowOf(page, '<b>kernel</b>').click();
      await t.settle();
      await page.locator('#detail-chart canvas').waitFor();
      assert.equal(await t.text('#detail-mark'), 'DOWN');
      assert.equal(await t.text('#detail-name'), '<b>kernel</b>');

      // Every band with seconds above zero is a line in its colour; the fastest band is the axis.
      assert.deepEqual(await canvasLines(t, ['#701a75', '#b91c1c', '#d97706', '#2563eb', '#16a34a']), [true, true, true, true, false]);
      assert.deepEqual(await page.locator('#detail-key .band-key').allTextContents(), [
        'Slow ≥ 2 s',
        'Late ≥ 1 s',
        'Caution ≥ 0.8 s',
        'OK ≥ 0.3 s',
        'Fast ≥ 0 s',
      ]);

      const table = (id) =>
        page.evaluate((i) => [...document.querySelectorAll(`#${i} tbody tr`)].map((tr) => [...tr.cells].map((c) => c.textContent)), id);
      assert.deepEqual(await table('detail-incidents'), [
        ['2026-10-25 12:40', 'ongoing', '20 min', 'connection refused <b>literal</b>'],
        ['2026-10-25 02:30', '2026-10-25 02:30', '1 h', 'timeout'],
      ]);
      assert.deepEqual(await table('detail-mails'), [
        ['2026-10-25 12:41', 'DOWN: Srv001 host1.example.org', 'not sent: SMTP 535 authentication failed'],
        ['2026-10-25 05:46', 'DOWN: Srv001 host1.example.org', 'sent'],
      ]);
      // The rule about renaming is said once; the start of the history, within the period, beside it.
      assert.equal(await t.text('#detail-start'), 'History starts 2026-10-25 07:00.');
      assert.equal(await page.locator('#detail-area').evaluate((area) => area.textContent.split('starts a new history').length), 2);

      // The period asks App for that span; the export sends the same span and tells where the file went.
      await page.click('[data-period="week"]');
      await t.settle();
      const asked = (await t.calls()).filter((c) => c.method === 'GetTargetHistory');
      assert.equal(asked.length, 2);
      assert.equal(asked[1].args[0], BOARD.targets[1].key);
      assert.equal(asked[1].args[2] - asked[1].args[1], 7 * 24 * HOUR);
      assert.equal(await page.locator('[data-period="week"]').getAttribute('aria-pressed'), 'true');
      await page.click('#detail-export');
      await t.settle();
      const exported = (await t.calls()).find((c) => c.method === 'ExportHistoryCsv');
      assert.deepEqual(exported.args, asked[1].args);
      assert.match(await page.locator('.status-toast-item').first().textContent(), /^Exported 42 rows to \/home\/u\/Downloads\/tallowick-<b>kernel<\/b>-\d{4}-\d\d-\d\d\.csv$/);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('shows a failed history call as text in the detail', async () => {
    const shell = { board: BOARD, responses: { GetTargetHistory: { error: 'database is locked' } } };
    await suite.run({ shell }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      await page.click('#board-rows .board-row:nth-child(1)');
      await t.settle();
      assert.equal(await t.text('#detail-error'), 'The history could not be read: database is locked');
      assert.equal(await page.locator('#detail-chart canvas').count(), 0);
      assert.deepEqual(t.pageErrors, []);
    });
  });
});

describe('history card in the settings', () => {
  it('shows the store\'s size and state, and clears it only once confirmed in the page', async () => {
    const historyInfo = { path: '/x/history.db', sizeBytes: 12_345_678, state: 'paused', text: 'paused: the history file is in use', dropped: 0 };
    await suite.run({ clock: true, shell: { historyInfo } }, async (t) => {
      const { page } = t;
      await page.click('#config-btn');
      await page.locator('#config-modal').waitFor({ state: 'visible' });
      await t.settle();
      assert.equal(await t.text('#cfg-history-size'), '12.3 MB');
      assert.equal(await t.text('#cfg-history-state'), 'paused: the history file is in use');

      await page.click('#cfg-history-clear');
      assert.match(await page.locator('#custom-confirm-overlay .confirm-message').textContent(), /^Clear the check history of every target\?/);
      await page.click('#custom-confirm-overlay .confirm-cancel');
      await t.settle();
      assert.equal((await t.methods()).includes('ClearHistory'), false);

      await page.click('#cfg-history-clear');
      await page.click('#custom-confirm-overlay .confirm-ok');
      await t.settle();
      const methods = await t.methods();
      assert.deepEqual(methods.slice(methods.indexOf('ClearHistory')), ['ClearHistory', 'GetHistoryInfo']);
      assert.equal(await t.text('#cfg-history-size'), '4.1 KB');
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['History cleared']);
      assert.deepEqual(t.alerts, []);
    });
  });
});

describe('certificates', () => {
  const DAY = 24 * HOUR;
  // notAfter in UTC; NOW is 2026-10-25 13:00 in Berlin (standard time since 01:00 UTC).
  const certOf = (daysLeft, notAfter = NOW + daysLeft * DAY + 3 * HOUR) => ({
    notAfter,
    daysLeft,
    subject: 'CN=www.example.org',
    issuer: 'CN=Example <R3>, O=Example CA',
    readAt: NOW - 30_000,
  });
  const row = (name, daysLeft, url = `https://${name}.example`) => ({
    ...boardTarget({ labelServer: 'Srv', labelName: name, url, status: 'UP', now: NOW }),
    cert: daysLeft === null ? null : certOf(daysLeft),
  });
  const certBoard = () => ({
    now: NOW,
    targets: [row('far', 40), row('three-weeks', 21), row('eight', 8), row('week', 7), row('today', 0), row('gone', -2), row('plain', null, 'http://plain.example')],
    history: { state: 'ok', text: '', dropped: 0 },
  });
  const tags = (t) =>
    t.page.evaluate(() =>
      [...document.querySelectorAll('#board-rows .board-row')].map((r) => {
        const tag = r.querySelector('.board-cert');
        if (tag.hidden || getComputedStyle(tag).display === 'none') return [r.querySelector('.board-name').textContent, null];
        return [r.querySelector('.board-name').textContent, tag.textContent, tag.className.replace('board-cert ', ''), getComputedStyle(tag).color];
      }),
    );
  const NONE = 'rgb(75, 85, 99)';
  const AMBER = 'rgb(146, 64, 14)';
  const RED = 'rgb(153, 27, 27)';

  it('tags each https row with the days its certificate has left, banded, and follows every result', async () => {
    const board = certBoard();
    await suite.run({ shell: { board } }, async (t) => {
      const { page } = t;
      await page.emulateMedia({ colorScheme: 'light' });
      await page.click('#view-board');
      await t.settle();
      assert.deepEqual(await tags(t), [
        ['far', '40 d', 'cert-none', NONE],
        ['three-weeks', '21 d', 'cert-amber', AMBER],
        ['eight', '8 d', 'cert-amber', AMBER],
        ['week', '7 d', 'cert-red', RED],
        ['today', '0 d', 'cert-red', RED],
        ['gone', 'expired', 'cert-red', RED],
        ['plain', null],
      ]);
      assert.equal(await page.getAttribute('#board-rows .board-row:nth-child(2) .board-cert', 'title'), 'The certificate expires in 21 days');
      // The tag stands beside the server, which keeps its own text for the filter.
      assert.equal(await t.text('#board-rows .board-row:nth-child(1) .board-server'), 'Srv');

      // Each result brings the certificate as read at that check: a new reading, none (the
      // connection failed), or, from a result without the member, the last one stays.
      const result = (n, fields) => t.emit('checkResult', { key: board.targets[n].key, status: 'UP', seconds: 0.2, at: NOW, message: 'OK', ...fields });
      await result(0, { cert: certOf(5) });
      await result(1, { cert: null, status: 'DOWN', message: 'connection refused' });
      await result(2, {});
      await result(6, { cert: null });
      const live = await tags(t);
      // The DOWN row leads the board now.
      assert.deepEqual(live.slice(0, 3), [
        ['three-weeks', null],
        ['far', '5 d', 'cert-red', RED],
        ['eight', '8 d', 'cert-amber', AMBER],
      ]);
      assert.deepEqual(live[6], ['plain', null]);
      await result(1, { cert: certOf(90) });
      assert.deepEqual((await tags(t))[1], ['three-weeks', '90 d', 'cert-none', NONE]);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('shows the certificate and the target\'s conditions in the detail, and keeps them current', async () => {
    const board = certBoard();
    board.targets[0].cert = certOf(127, Date.parse('2027-03-01T12:00:00Z'));
    const config = JSON.stringify({
      settings: SETTINGS,
      targets: board.targets.map(({ labelServer, labelName, url }, n) => ({
        labelServer,
        labelName,
        url,
        expectedText: '',
        ...(n === 0 ? { acceptStatus: '200-299, 301', unexpectedText: 'Fatal error' } : {}),
        ...(n === 6 ? { unexpectedText: '<b>Oops</b>' } : {}),
      })),
    });
    await suite.run({ timezoneId: 'Europe/Berlin', shell: { board, config } }, async (t) => {
      const { page } = t;
      const shown = () =>
        page.evaluate(() => {
          const text = (id) => document.getElementById(id).textContent;
          const visible = (id) => document.getElementById(id).checkVisibility();
          return {
            conditions: visible('detail-conditions') ? text('detail-conditions') : null,
            cert: visible('detail-cert')
              ? ['subject', 'issuer', 'expires', 'days', 'read'].map((part) => text(`detail-cert-${part}`))
              : null,
            days: document.getElementById('detail-cert-days').className,
          };
        });
      await page.click('#view-board');
      await t.settle();
      await page.click('#board-rows .board-row:nth-child(1)');
      await t.settle();
      await t.settle();
      assert.deepEqual(await shown(), {
        conditions: 'Conditions: working statuses 200-299, 301; DOWN when the page contains "Fatal error"',
        cert: ['CN=www.example.org', 'CN=Example <R3>, O=Example CA', '2027-03-01 12:00 UTC', '127 days', '2026-10-25 12:59'],
        days: 'cert-none',
      });
      assert.equal(await page.locator('#detail-cert h4').textContent(), 'Certificate');

      // A result for the target shown moves its days at once.
      await t.emit('checkResult', { key: board.targets[0].key, status: 'UP', seconds: 0.2, at: NOW, message: 'OK', cert: certOf(-1) });
      assert.deepEqual((await shown()).cert.slice(3), ['expired 1 day ago', '2026-10-25 12:59']);
      assert.equal((await shown()).days, 'cert-red');

      // Without a certificate there is no section; a target with one condition names that one.
      await page.click('#detail-back');
      await page.click('#board-rows .board-row:nth-child(7)');
      await t.settle();
      await t.settle();
      const plain = await shown();
      assert.equal(plain.cert, null);
      assert.equal(plain.conditions, 'Conditions: DOWN when the page contains "<b>Oops</b>"');
      await page.click('#detail-back');
      await page.click('#board-rows .board-row:nth-child(2)');
      await t.settle();
      await t.settle();
      assert.equal((await shown()).conditions, null);
      // The configuration was asked for once, not at every opening.
      assert.equal((await t.methods()).filter((m) => m === 'GetConfig').length, 1);
      assert.deepEqual(t.pageErrors, []);
    });
  });
});
