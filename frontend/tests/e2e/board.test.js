// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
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
      assert.deepEqual(await rows(t), [
        {
          tone: 'tone-up',
          mark: 'UP',
          name: 'www.debian.org',
          server: 'Srv001',
          seconds: '0.900 s',
          secondsColour: 'rgb(169, 93, 5)', // the "Caution" band, from 0.8 s, darkened to read
          uptime: ['99.65 % (1,440 checks in the last 24 h)', '99.91 % (10,080 checks in the last 7 d)', '100 % (43,200 checks in the last 30 d)'],
          since: '3 h 12 min',
          spark: true,
          downHours: 0,
        },
        {
          tone: 'tone-down',
          mark: 'DOWN',
          name: '<b>kernel</b>',
          server: 'Srv002',
          seconds: '10.001 s',
          secondsColour: 'rgb(0, 0, 0)', // a timeout is no answer: no band colour
          uptime: ['99.65 % (1,440 checks in the last 24 h)', '99.91 % (10,080 checks in the last 7 d)', '100 % (43,200 checks in the last 30 d)'],
          since: '2 d 4 h',
          spark: true,
          downHours: 2,
        },
        {
          tone: 'tone-none',
          mark: '—',
          name: 'new.example.org',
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
      assert.deepEqual(shapes.slice(0, 3), ['sym-up', 'sym-down', 'sym-none']);

      // Live results change their rows without a round trip and never reorder them.
      const rowElement = await page.locator('#board-rows .board-row').first().elementHandle();
      await t.emit('checkResult', { key: BOARD.targets[0].key, status: 'DOWN', seconds: 10, at: Date.now(), message: 'refused' });
      await t.emit('checkResult', { key: BOARD.targets[2].key, status: 'SLOW', seconds: 2.5, at: Date.now(), message: 'slow' });
      await t.emit('checkResult', { key: keyOf('Gone', 'x', 'y'), status: 'UP', seconds: 1, at: Date.now(), message: '' });
      const live = await rows(t);
      assert.deepEqual(
        live.map((r) => [r.name, r.mark, r.seconds, r.since]),
        [
          ['www.debian.org', 'DOWN', '10.000 s', '0 s'],
          ['<b>kernel</b>', 'DOWN', '10.001 s', '2 d 4 h'],
          ['new.example.org', 'SLOW', '2.500 s', '0 s'],
        ],
      );
      assert.equal(live[2].secondsColour, 'rgb(112, 26, 117)');
      assert.ok(await rowElement.evaluate((row) => row === document.querySelector('#board-rows .board-row')), 'rows are kept');
      // A check as the monitor reports it, its line and then its result, reaches the board and the
      // log alike.
      const kernel = checkOf({ seconds: 0.5, labelServer: 'Srv002', labelName: '<b>kernel</b>', url: 'https://www.kernel.org' });
      assert.equal(kernel.result.key, BOARD.targets[1].key);
      await t.check(kernel);
      const { mark, seconds } = (await rows(t))[1];
      assert.deepEqual([mark, seconds], ['UP', '0.500 s']);
      const logRows = await page.evaluate(() =>
        [...document.querySelectorAll('.log-row')].map((row) => [row.classList.contains('log-up'), row.textContent]),
      );
      assert.deepEqual(logRows, [[true, kernel.line]]);
      assert.equal((await t.methods()).filter((m) => m === 'GetStatusBoard').length, 1);

      // A batch's end reloads the figures; the rows stay the same elements.
      await t.emit('batchComplete');
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'GetStatusBoard').length, 2);
      assert.equal((await rows(t))[0].mark, 'UP');
      assert.ok(await rowElement.evaluate((row) => row.isConnected));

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

      // A row opens its detail with Enter; Back returns to the same place on the board.
      await page.focus('#board-rows .board-row:nth-child(20)');
      await page.keyboard.press('Enter');
      await t.settle();
      assert.equal(await page.locator('#detail-area').isVisible(), true);
      assert.equal(await t.text('#detail-server'), 'Srv020');
      const asked = (await t.calls()).filter((c) => c.method === 'GetTargetHistory').at(-1);
      assert.equal(asked.args[0], board.targets[19].key);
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

      // Resume by click; the row follows the board read after the call, and no detail opens.
      await page.click('#board-rows .board-row:nth-child(2) .board-pause');
      await t.settle();
      await t.settle();
      const setPaused = async () => (await t.calls()).filter((c) => c.method === 'SetPaused').map((c) => c.args);
      assert.deepEqual(await setPaused(), [[board.targets[1].key, false]]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.equal(await page.locator('#board-area').isVisible(), true);
      assert.deepEqual((await view())[1], ['kernel', 'tone-down', 'DOWN', '3 h 12 min']);
      assert.equal(await page.locator('#board-rows .board-row:nth-child(2) .board-pause').getAttribute('aria-label'), 'Pause Srv002 kernel');

      // Pause from the keyboard: Tab from the row reaches its button; Enter and Space act on it.
      await page.focus('#board-rows .board-row:nth-child(1)');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.className), 'board-pause');
      await page.keyboard.press('Enter');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setPaused()).at(-1), [board.targets[0].key, true]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      assert.deepEqual((await view())[0], ['www.debian.org', 'tone-paused', 'PAUSED', 'paused 13:00']);
      await page.focus('#board-rows .board-row:nth-child(1) .board-pause');
      await page.keyboard.press(' ');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setPaused()).at(-1), [board.targets[0].key, false]);
      assert.equal(await page.locator('#detail-area').isVisible(), false);
      // The configuration the shell saved carries the flag only for the targets still paused.
      const saved = await page.evaluate(() => JSON.parse(window.__shell.config).targets.map((target) => target.paused));
      assert.deepEqual(saved, [undefined, undefined, true, true]);
      // The row itself still opens the detail.
      await page.click('#board-rows .board-row:nth-child(3) .board-name');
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
  const notes = (t) => t.page.evaluate(() => [...document.querySelectorAll('#board-rows .board-row')].map((row) => [row.querySelector('.board-mark').textContent, row.querySelector('.board-note').textContent]));

  it('notes a target whose alert waits for confirmation or is silenced, and follows results live', async () => {
    const board = silencedBoard();
    await suite.run({ clock: true, timezoneId: 'Europe/Berlin', shell: { board } }, async (t) => {
      const { page } = t;
      await page.click('#view-board');
      await t.settle();
      assert.deepEqual(await notes(t), [
        ['DOWN', 'confirming 2 of 3'],
        ['DOWN', 'maintenance until 12:00'],
        ['UP', 'muted until 6 Jan 07:00'],
        ['UP', 'muted until I unmute'],
        ['UP', ''],
      ]);
      // The server stays its own text; the note stands beside it.
      assert.equal(await t.text('#board-rows .board-row:nth-child(1) .board-server'), 'Srv001');
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.board-mute')].map((b) => [b.getAttribute('aria-label'), b.classList.contains('muted')])),
        [
          ['Mute alerts about Srv001 debian', false],
          ['Mute alerts about Srv002 kernel', false],
          ['Muted alerts about Srv003 gnu', true],
          ['Muted alerts about Srv004 old', true],
          ['Mute alerts about Srv005 plain', false],
        ],
      );

      // Results carry the notes as they change; one without them holds nothing back.
      await t.emit('checkResult', { key: board.targets[0].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused', confirming: { count: 3, of: 3 }, silence: null });
      await t.emit('checkResult', { key: board.targets[1].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused' });
      await t.emit('checkResult', { key: board.targets[4].key, status: 'DOWN', seconds: 10, at: PAGE_NOW, message: 'refused', recheck: true, confirming: { count: 1, of: 2 }, silence: null });
      assert.deepEqual((await notes(t)).map(([mark, note]) => `${mark} ${note}`), [
        'DOWN confirming 3 of 3',
        'DOWN ',
        'UP muted until 6 Jan 07:00',
        'UP muted until I unmute',
        'DOWN confirming 1 of 2',
      ]);

      // Past midnight the note of a mute ending that morning drops its date.
      await page.clock.fastForward(14 * 3600_000);
      assert.equal((await notes(t))[2][1], 'muted until 07:00');

      // The detail says the same and offers the same menu.
      await page.click('#board-rows .board-row:nth-child(4) .board-name');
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
      const button = '#board-rows .board-row:nth-child(5) .board-mute';
      await page.click('#view-board');
      await t.settle();

      await page.click(button);
      assert.equal(await page.locator('#mute-menu').isVisible(), true);
      assert.equal(await page.getAttribute(button, 'aria-expanded'), 'true');
      assert.deepEqual(await menuItems(), ['Mute for 1 h', 'Mute for 4 h', 'Mute for 8 h', 'Mute until tomorrow 08:00', 'Mute until I unmute']);
      await page.click('#mute-menu >> text=Mute for 1 h');
      await t.settle();
      await t.settle();
      assert.deepEqual(await setMuted(), [[key, '2026-01-05T10:10:00Z']]);
      assert.equal(await page.locator('#mute-menu').isVisible(), false);
      assert.equal(await page.locator('#detail-area').isVisible(), false, 'the row did not open');
      assert.deepEqual((await notes(t))[4], ['UP', 'muted until 11:10']);
      assert.equal(await page.getAttribute(button, 'aria-label'), 'Muted alerts about Srv005 plain');
      assert.equal(JSON.parse(await page.evaluate(() => window.__shell.config)).targets[4].mutedUntil, '2026-01-05T10:10:00Z');

      // From the keyboard: Tab from the row passes Pause and reaches the bell; the arrows move,
      // Escape closes and gives the focus back, Enter chooses.
      await page.focus('#board-rows .board-row:nth-child(5)');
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
      assert.deepEqual((await notes(t))[4], ['UP', 'muted until I unmute']);

      await page.focus(button);
      await page.keyboard.press('Enter');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await t.settle();
      await t.settle();
      assert.deepEqual((await setMuted()).at(-1), [key, '']);
      assert.deepEqual((await notes(t))[4], ['UP', '']);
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
      await page.click('#board-rows .board-row:nth-child(5) .board-mute');
      await page.click('#mute-menu >> text=Mute for 8 h');
      await t.settle();
      assert.deepEqual(await page.locator('.status-toast-item').allTextContents(), ['config.json: read-only file system']);
      assert.deepEqual((await notes(t))[4], ['UP', '']);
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
      await page.click('#board-rows .board-row:nth-child(2)');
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
      assert.deepEqual(live.slice(0, 3), [
        ['far', '5 d', 'cert-red', RED],
        ['three-weeks', null],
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
