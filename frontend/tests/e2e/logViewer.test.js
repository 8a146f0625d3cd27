// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { checkOf } from './fakeShell.js';
import { DEFAULT_CONFIG, startSuite } from './harness.js';
import { inkColours } from './ink.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// Checks as the monitor reports them: { line, result }.
const up = (name, extra = '') => checkOf({ labelName: name, message: `OK${extra}` });
const slow = (name) => checkOf({ time: '10:00:02', status: 'SLOW', seconds: 2.5, labelServer: 'Srv002', labelName: name, message: 'slow answer' });
const down = (name) => checkOf({ time: '10:00:03', status: 'DOWN', seconds: 10, bodyBytes: 0, labelServer: 'Srv003', labelName: name, message: 'timeout' });

// The viewer as text: one entry per group, newest first; rows by their text, "---" for a separator.
const viewer = (page) =>
  page.evaluate(() =>
    [...document.getElementById('log-container').children].map((group) =>
      [...group.children].map((child) => (child.tagName === 'HR' ? '---' : child.textContent)),
    ),
  );

// The same with each row's tone ("up", "slow", "down" or "none") before its text.
const toned = (page) =>
  page.evaluate(() =>
    [...document.getElementById('log-container').children].map((group) =>
      [...group.children].map((child) => {
        if (child.tagName === 'HR') return '---';
        const tone = /\blog-(up|slow|down)\b/.exec(child.className);
        return `${tone ? tone[1] : 'none'} ${child.textContent}`;
      }),
    ),
  );

// The colours a row's text is painted in, piece by piece: for a line of four fields or more, the
// time, the status word, the seconds, the size token and the rest; otherwise the whole line.
async function inkOf(t, line) {
  const row = await t.page.evaluateHandle(
    (text) => [...document.querySelectorAll('.log-row')].find((r) => r.textContent === text),
    line,
  );
  const pieces = line.split(' ');
  if (pieces.length < 4) return inkColours(t.page, row, [[0, line.length]]);
  const ranges = [];
  let at = 0;
  for (const piece of pieces.slice(0, 4)) {
    ranges.push([at, at + piece.length]);
    at += piece.length + 1;
  }
  ranges.push([at, line.length]);
  const [time, status, seconds, size, rest] = await inkColours(t.page, row, ranges);
  return { time, status, seconds, size, rest };
}

// Sends a batch of checks ({ line, result }) and of lines without a result (text).
async function batch(t, checks, { complete = true } = {}) {
  await t.emit('batchStart');
  for (const check of checks) {
    if (typeof check === 'string') await t.emit('newLog', check);
    else await t.check(check);
  }
  if (complete) await t.emit('batchComplete');
}

describe('log viewer', () => {
  it('groups batches newest first, puts DOWN rows on top (latest first) and closes each group', async () => {
    await suite.run({}, async (t) => {
      // A check before any batchStart (the page opened mid-batch) still opens a group.
      await t.check(up('early'));
      assert.equal(await t.page.locator('#init-msg').count(), 0);
      assert.deepEqual(await viewer(t.page), [[up('early').line]]);
      await t.emit('batchComplete');

      await batch(t, [up('a'), down('b'), slow('c'), down('d')]);
      await batch(t, [], {}); // a batch without lines leaves no group
      await batch(t, [slow('e')], { complete: false });

      assert.deepEqual(await viewer(t.page), [
        [slow('e').line],
        [down('d').line, down('b').line, up('a').line, slow('c').line, '---'],
        [up('early').line, '---'],
      ]);
      const groupClass = await t.page.evaluate(() =>
        [...document.getElementById('log-container').children].map((g) => g.className),
      );
      // The batch still running is marked apart from the finished ones.
      assert.deepEqual(groupClass, ['log-batch log-running', 'log-batch', 'log-batch']);
    });
  });

  it('shows a re-check with the latest batch\'s rows, tagged, above the batch\'s separator', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      const recheck = (check) => ({ ...check, result: { ...check.result, recheck: true } });
      // A re-check before any batch has a group of its own, which the next batch does not join.
      await t.check(recheck(down('first')));
      await batch(t, [up('a'), down('b')]);
      await batch(t, [up('c'), slow('d')]);
      // Made after the batch ended: one still failing goes on top, one now passing goes last.
      await t.check(recheck(down('d')));
      await t.check(recheck(up('c')));
      // During the next batch, a re-check joins the group still filling.
      await batch(t, [up('e')], { complete: false });
      await t.check(recheck(slow('f')));
      assert.deepEqual(await toned(page), [
        [`up ${up('e').line}`, `slow ${slow('f').line}`],
        [`down ${down('d').line}`, `up ${up('c').line}`, `slow ${slow('d').line}`, `up ${up('c').line}`, '---'],
        [`down ${down('b').line}`, `up ${up('a').line}`, '---'],
        [`down ${down('first').line}`],
      ]);
      const tags = await page.evaluate(() =>
        [...document.querySelectorAll('.log-batch')].map((group) =>
          [...group.querySelectorAll('.log-row')].map((row) =>
            row.classList.contains('log-recheck') ? getComputedStyle(row, '::after').content : '',
          ),
        ),
      );
      assert.deepEqual(tags, [
        ['', '"re-check"'],
        ['"re-check"', '', '', '"re-check"'],
        ['', ''],
        ['"re-check"'],
      ]);
      // The row is still one element holding the line as one text node.
      assert.deepEqual(
        await page.evaluate(() => [...document.querySelectorAll('.log-recheck')].map((row) => [...row.childNodes].map((n) => n.nodeName))),
        [['#text'], ['#text'], ['#text'], ['#text']],
      );
      assert.deepEqual(t.pageErrors, []);
    });
  });

  // Each row is one element holding the line as one text node; the pieces with colours of their
  // own are read off the screen.
  it('colours lines without a result by substring tests over the whole line, in one colour each', async () => {
    await suite.run({ deviceScaleFactor: 3 }, async (t) => {
      const lines = {
        up: '10:00:01 UP 0.120s 15KB/s Srv001 plain OK',
        slow: '10:00:02 SLOW 2.500s 15KB/s Srv002 plain slow answer',
        down: '10:00:03 DOWN 10.000s 0KB/s Srv003 plain timeout',
        downNamedUp: '10:00:04 DOWN 10.000s 0KB/s SUPPORT desk refused',
        downSaysSlow: '10:00:05 DOWN 0.300s 0KB/s Srv005 site SLOW to refuse',
        short: 'lost DOWN here',
        plain: '10:00:06 ERR 0.1s 1KB nothing to match',
        wide: '10:00:07 ÜP 0.1s 1KB UP fields of more than one column',
      };
      await batch(t, Object.values(lines));
      const rows = await t.page.evaluate(() =>
        [...document.querySelectorAll('.log-batch > div')].map((row) => {
          const s = getComputedStyle(row);
          return {
            text: row.textContent,
            look: `${s.backgroundColor} ${s.color} ${s.fontWeight}`,
            nodes: [...row.childNodes].map((node) => node.nodeName),
          };
        }),
      );
      const byText = Object.fromEntries(rows.map((row) => [row.text, row]));
      const GREEN = 'rgb(240, 253, 244) rgb(22, 101, 52) 400';
      const ORANGE = 'rgb(255, 247, 237) rgb(154, 52, 18) 400';
      const RED = 'rgb(254, 242, 242) rgb(153, 27, 27) 700';
      const NONE = 'rgba(0, 0, 0, 0) rgb(0, 0, 0) 400';
      const expected = [
        ['up', GREEN],
        ['slow', ORANGE],
        ['down', RED],
        ['downNamedUp', GREEN],
        ['downSaysSlow', ORANGE],
        ['short', RED],
        ['plain', NONE],
        ['wide', GREEN],
      ];
      for (const [key, look] of expected) assert.equal(byText[lines[key]].look, look, key);
      for (const row of rows) assert.deepEqual(row.nodes, ['#text'], row.text);

      // DOWN lines go first whatever their colours, the latest on top; the rest keep arrival order.
      assert.deepEqual(
        rows.map((row) => row.text),
        [lines.short, lines.downSaysSlow, lines.downNamedUp, lines.down, lines.up, lines.slow, lines.plain, lines.wide],
      );

      // Without a result nothing says where a line's fields are: every piece takes the row's colour.
      const whole = (colour) => ({ time: colour, status: colour, seconds: colour, size: colour, rest: colour });
      assert.deepEqual(await inkOf(t, lines.down), whole('rgb(153, 27, 27)'));
      assert.deepEqual(await inkOf(t, lines.up), whole('rgb(22, 101, 52)'));
      assert.deepEqual(await inkOf(t, lines.plain), whole('rgb(0, 0, 0)'));
      assert.deepEqual(await inkOf(t, lines.short), ['rgb(153, 27, 27)'], 'a short line is shown whole');

      const rowStyle = await t.page.evaluate(() => {
        const s = getComputedStyle(document.querySelector('.log-batch > div'));
        const hr = getComputedStyle(document.querySelector('.log-batch > hr'));
        return [s.borderBottom, s.padding, s.fontFamily, s.fontSize, s.whiteSpace, hr.borderTop, hr.borderBottomStyle, hr.margin];
      });
      assert.deepEqual(rowStyle, [
        '1px solid rgb(238, 238, 238)',
        '6px 10px',
        'monospace',
        '13px',
        'pre',
        '2px solid rgb(221, 221, 221)',
        'none',
        '10px 0px',
      ]);
    });
  });

  it('colours and places a row by its result\'s status, its seconds by the timing band of the result\'s seconds', async () => {
    await suite.run({ deviceScaleFactor: 3 }, async (t) => {
      const settings = JSON.parse(DEFAULT_CONFIG).settings;
      await t.emit('settingsLoaded', settings);
      const check = (status, seconds, labelServer, labelName, message = '') => checkOf({ status, seconds, labelServer, labelName, message });
      // The line's own figures are never read: this one's seconds field says 0.100 s, its result 1.5 s.
      const saysFast = checkOf({ status: 'SLOW', seconds: 0.1, labelServer: 'S', labelName: 'saysFast' });
      saysFast.result.seconds = 1.5;
      const checks = {
        upsDown: check('DOWN', 0.1, 'UPS', 'rack', 'refused'),
        downtownUp: check('UP', 0.1, 'Srv', 'DOWNTOWN'),
        slowSaysUp: check('SLOW', 2.5, 'UP-link', 'N'),
        messageSeconds: check('UP', 0.1, 'S', 'N', 'answered in 0.5s after a SLOW start, DOWN before'),
        saysFast,
        fast: check('UP', 0.299, 'S', 'fast'),
        ok: check('UP', 0.3, 'S', 'ok'),
        caution: check('UP', 0.999, 'S', 'caution'),
        late: check('SLOW', 1, 'S', 'late'),
        down: check('DOWN', 30, 'S', 'N', 'timeout'),
        // A head not one column a character: the runs would miss their fields.
        wide: checkOf({ time: '１0:00:07', labelServer: 'S', labelName: 'wide' }),
      };
      const lines = Object.fromEntries(Object.entries(checks).map(([key, c]) => [key, c.line]));
      await batch(t, Object.values(checks));
      const rows = () =>
        t.page.evaluate(() =>
          [...document.querySelectorAll('.log-batch > div')].map((row) => {
            const s = getComputedStyle(row);
            return { text: row.textContent, look: `${s.backgroundColor} ${s.color}`, nodes: row.childNodes.length };
          }),
        );
      const secondsInk = async (line) => (await inkOf(t, line)).seconds;
      const GREEN = 'rgb(240, 253, 244) rgb(22, 101, 52)';
      const ORANGE = 'rgb(255, 247, 237) rgb(154, 52, 18)';
      const RED = 'rgb(254, 242, 242) rgb(153, 27, 27)';
      const shown = await rows();
      // Only the two DOWN rows go on top, the later first; the rest keep their order.
      assert.deepEqual(
        shown.map((row) => row.text),
        [lines.down, lines.upsDown, lines.downtownUp, lines.slowSaysUp, lines.messageSeconds, lines.saysFast, lines.fast, lines.ok, lines.caution, lines.late, lines.wide],
      );
      for (const row of shown) assert.equal(row.nodes, 1, row.text);
      const byText = Object.fromEntries(shown.map((row) => [row.text, row]));
      const expected = [
        // [line, row look, seconds colour]
        ['upsDown', RED, 'rgb(153, 27, 27)'],
        ['down', RED, 'rgb(153, 27, 27)'],
        // Fast, from 0: #16a34a darkened to read on the light rows.
        ['downtownUp', GREEN, 'rgb(18, 130, 59)'],
        ['messageSeconds', GREEN, 'rgb(18, 130, 59)'],
        ['saysFast', ORANGE, 'rgb(185, 28, 28)'], // Late, from 1
        ['fast', GREEN, 'rgb(18, 130, 59)'],
        ['ok', GREEN, 'rgb(37, 99, 235)'], // OK, from 0.3
        ['caution', GREEN, 'rgb(169, 93, 5)'], // Caution, from 0.8: #d97706 darkened
        ['late', ORANGE, 'rgb(185, 28, 28)'], // Late, from 1
        ['slowSaysUp', ORANGE, 'rgb(112, 26, 117)'], // Slow, from 2
        ['wide', GREEN, 'rgb(22, 101, 52)'],
      ];
      for (const [key, look, seconds] of expected) {
        assert.deepEqual([byText[lines[key]].look, await secondsInk(lines[key])], [look, seconds], key);
      }
      // The time and the size token keep colours of their own; the status word and the rest take
      // the row's colour.
      const TIME = 'rgb(100, 107, 120)';
      const SIZE = 'rgb(75, 85, 99)';
      assert.deepEqual(await inkOf(t, lines.down), {
        time: TIME,
        status: 'rgb(153, 27, 27)',
        seconds: 'rgb(153, 27, 27)',
        size: SIZE,
        rest: 'rgb(153, 27, 27)',
      });
      assert.deepEqual(await inkOf(t, lines.messageSeconds), {
        time: TIME,
        status: 'rgb(22, 101, 52)',
        seconds: 'rgb(18, 130, 59)',
        size: SIZE,
        rest: 'rgb(22, 101, 52)',
      });
      const green = 'rgb(22, 101, 52)';
      assert.deepEqual(await inkOf(t, lines.wide), { time: green, status: green, seconds: green, size: green, rest: green });

      // configUpdated brings new bands for the rows that follow; rows shown keep their look. Below
      // every band, and in a band whose colour the browser does not parse, the seconds take the
      // row's colour; nothing of a colour is ever read as markup or as style rules.
      const hostile = '<img src=x onerror="window.__ran=1">';
      await t.emit('configUpdated', {
        settings: {
          ...settings,
          timing: [
            { label: 'Fine', seconds: 0.2, color: 'rgb(1, 2, 3)' },
            { label: 'Odd', seconds: 1, color: 'red; background: blue' },
            { label: 'Bad', seconds: 2, color: hostile },
            { label: 'Rule', seconds: 5, color: 'red} .log-row { display: none' },
            // Colours to the browser, but nothing a gradient can hold.
            { label: 'Keyword', seconds: 7, color: 'inherit' },
            { label: 'Variable', seconds: 9, color: 'rgb(var(--red), 0, 0)' },
          ],
        },
        targets: [],
      });
      const later = {
        below: check('UP', 0.1, 'S', 'below'),
        fine: check('UP', 0.5, 'S', 'fine'),
        odd: check('SLOW', 1.5, 'S', 'odd'),
        bad: check('SLOW', 3, 'S', 'bad'),
        rule: check('SLOW', 6, 'S', 'rule'),
        keyword: check('SLOW', 8, 'S', 'keyword'),
        variable: check('SLOW', 10, 'S', 'variable'),
      };
      await batch(t, Object.values(later));
      assert.equal(await secondsInk(lines.ok), 'rgb(37, 99, 235)');
      const laterInk = [];
      for (const { line } of Object.values(later)) laterInk.push(await secondsInk(line));
      assert.deepEqual(laterInk, [
        'rgb(22, 101, 52)',
        'rgb(1, 2, 3)',
        'rgb(154, 52, 18)',
        'rgb(154, 52, 18)',
        'rgb(154, 52, 18)',
        'rgb(154, 52, 18)',
        'rgb(154, 52, 18)',
      ]);
      // The other pieces keep their colours beside a refused band.
      assert.deepEqual(await inkOf(t, later.variable.line), {
        time: TIME,
        status: 'rgb(154, 52, 18)',
        seconds: 'rgb(154, 52, 18)',
        size: SIZE,
        rest: 'rgb(154, 52, 18)',
      });
      const leaks = await t.page.evaluate(() => ({
        elements: document.querySelectorAll('#log-container .log-row *').length,
        hidden: [...document.querySelectorAll('.log-row')].filter((row) => getComputedStyle(row).display !== 'block').length,
        ran: window.__ran ?? null,
      }));
      assert.deepEqual(leaks, { elements: 0, hidden: 0, ran: null });
    });
  });

  it('shows a line only with its result, and a line whose result does not come on its own, never losing it', async () => {
    // A paused clock: the wait for a result moves only when the test says so.
    await suite.run({ clock: true }, async (t) => {
      const bare = '10:00:01 UP 0.100s 1KB/s Srv DOWNTOWN OK';
      const first = checkOf({ status: 'DOWN', labelServer: 'UPS', labelName: 'one', message: 'refused' });
      const second = checkOf({ labelName: 'two', message: 'was DOWN' });
      const third = checkOf({ labelName: 'three' });
      const last = checkOf({ labelName: 'last' });

      await t.emit('batchStart');
      await t.emit('newLog', first.line);
      assert.equal(await t.page.locator('.log-row').count(), 0, 'a line waits for its result');
      assert.equal(await t.page.locator('#init-msg').count(), 1);
      // The shell may deliver the result apart from its line.
      await t.emit('checkResult', first.result);
      assert.deepEqual(await toned(t.page), [[`down ${first.line}`]]);

      // A line whose result does not come is shown when the next line comes, by the substring rules
      // (this one on top for its "DOWN").
      await t.emit('newLog', bare);
      await t.check(second);
      // A result with no line waiting (the board's), and one about another target, add no row.
      await t.emit('checkResult', third.result);
      await t.emit('newLog', third.line);
      await t.emit('checkResult', { ...second.result, at: second.result.at + 1 });
      assert.deepEqual(await toned(t.page), [[`up ${bare}`, `down ${first.line}`, `up ${second.line}`]]);
      await t.emit('checkResult', third.result);
      // The batch's end shows a line still waiting, above the separator.
      await t.emit('newLog', 'checks stopped');
      await t.emit('batchComplete');
      assert.deepEqual(await toned(t.page), [
        [`up ${bare}`, `down ${first.line}`, `up ${second.line}`, `up ${third.line}`, 'none checks stopped', '---'],
      ]);

      // The last line of all waits three seconds for its result, then shows without it; a result
      // coming later still adds nothing.
      await t.emit('batchStart');
      await t.emit('newLog', last.line);
      await t.page.clock.runFor(2999);
      assert.equal((await viewer(t.page)).length, 1);
      await t.page.clock.runFor(1);
      assert.deepEqual((await toned(t.page))[0], [`up ${last.line}`]);
      await t.emit('checkResult', last.result);
      await t.emit('batchComplete');
      assert.deepEqual((await toned(t.page))[0], [`up ${last.line}`, '---']);
    });
  });

  it('shows a replayed batch from its results, and an older shell\'s replay without results line by line', async () => {
    const misnamed = checkOf({ labelServer: 'DOWN-1', labelName: 'UPS', message: 'OK' });
    const slowSaysDown = checkOf({ status: 'SLOW', seconds: 2.2, labelServer: 'S', labelName: 'N', message: 'DOWN before' });
    const downSaysUp = checkOf({ status: 'DOWN', seconds: 10, labelServer: 'UPS', labelName: 'N', message: 'timeout' });
    const live = checkOf({ time: '10:01:01', labelName: 'live' });
    // A page opened while a batch runs: the replay, then the batch going on live.
    const replay = async (t, checks, { results }) => {
      await t.emit('batchStart', { replayed: true });
      for (const check of checks) {
        await t.emit('newLog', check.line);
        if (results) await t.emit('checkResult', check.result);
      }
      await t.check(live);
      await t.emit('batchComplete');
    };
    await suite.run({}, async (t) => {
      await replay(t, [misnamed, slowSaysDown, downSaysUp], { results: true });
      assert.deepEqual(await toned(t.page), [
        [`down ${downSaysUp.line}`, `up ${misnamed.line}`, `slow ${slowSaysDown.line}`, `up ${live.line}`, '---'],
      ]);
    });
    await suite.run({}, async (t) => {
      await replay(t, [misnamed, slowSaysDown, downSaysUp], { results: false });
      assert.deepEqual(await toned(t.page), [
        [`up ${downSaysUp.line}`, `slow ${slowSaysDown.line}`, `up ${misnamed.line}`, `up ${live.line}`, '---'],
      ]);
    });
  });

  it('shows markup in labels and messages literally and never runs it', async () => {
    await suite.run({}, async (t) => {
      const checks = [
        checkOf({ status: 'DOWN', labelServer: '<script>window.__ran=1</script>', labelName: '<b>bold</b>', message: '& "quoted" \'single\'' }),
        checkOf({ labelServer: '<img src=x onerror="window.__ran=2">', labelName: 'name  two', message: ' blanks ' }),
        // Without a result.
        '<img src=x onerror="window.__ran=3">',
      ];
      await batch(t, checks);
      await t.settle();
      const seen = await t.page.evaluate(() => ({
        texts: [...document.querySelectorAll('.log-batch > div')].map((row) => row.textContent),
        elements: document.querySelectorAll('#log-container img, #log-container script, #log-container b').length,
        ran: window.__ran ?? null,
      }));
      assert.deepEqual(seen, { texts: checks.map((check) => check.line ?? check), elements: 0, ran: null });
    });
  });

  it('keeps at most the cap in groups, removing one old group per line', async () => {
    await suite.run({}, async (t) => {
      const groups = () => t.page.evaluate(() => document.querySelectorAll('#log-container > .log-batch').length);
      const firstLines = () =>
        t.page.evaluate(() => [...document.querySelectorAll('.log-batch')].map((g) => g.firstChild.textContent));
      // With no settings the cap is 100: the first check of the 101st batch drops the oldest group.
      await t.page.evaluate(() => {
        for (let n = 1; n <= 100; n++) {
          window.__shell.emit('batchStart');
          window.__shell.check(window.__checkOf({ time: '10:00:00', labelServer: 'S', labelName: `batch${n}`, message: 'ok' }));
          window.__shell.emit('batchComplete');
        }
      });
      assert.equal(await groups(), 100);
      await batch(t, [up('batch101')]);
      assert.equal(await groups(), 100);
      assert.match((await firstLines()).at(-1), /batch2 /);

      // Lowering the cap trims one group per following check, not all at once.
      await t.emit('configUpdated', { settings: { logViewerChecksMax: 97 }, targets: [] });
      assert.equal(await groups(), 100);
      await t.emit('batchStart');
      const counts = [];
      for (const name of ['x1', 'x2', 'x3', 'x4', 'x5']) {
        await t.check(up(name));
        counts.push(await groups());
      }
      assert.deepEqual(counts, [100, 99, 98, 97, 97]);
      assert.match((await firstLines()).at(-1), /batch6 /);

      // 0 means 100 again.
      await t.emit('settingsLoaded', { intervalSeconds: 60, logViewerChecksMax: 0 });
      await t.emit('batchComplete');
      await batch(t, [up('y1'), up('y2')]);
      assert.equal(await groups(), 98);
    });
  });

  it('with a negative cap empties the viewer one group per line, the current group included', async () => {
    await suite.run({}, async (t) => {
      const viewerNow = () => viewer(t.page);
      await batch(t, [up('a')]);
      await batch(t, [up('b')]);
      await t.emit('settingsLoaded', { intervalSeconds: 60, logViewerChecksMax: -1 });
      await t.emit('batchStart');
      await t.check(up('c'));
      assert.deepEqual(await viewerNow(), [[up('c').line], [up('b').line, '---']]);
      await t.check(up('d'));
      assert.deepEqual(await viewerNow(), [[up('c').line, up('d').line]]);
      await t.check(up('e'));
      assert.deepEqual(await viewerNow(), []);
      // Rows for the dropped current group go nowhere; the next batch starts a new group.
      await t.check(up('f'));
      await t.emit('batchComplete');
      assert.deepEqual(await viewerNow(), []);
      await t.emit('configUpdated', { settings: { logViewerChecksMax: 2 }, targets: [] });
      await batch(t, [up('g')]);
      assert.deepEqual(await viewerNow(), [[up('g').line, '---']]);
    });
  });

  it('keeps at most 20,000 rows, dropping whole groups, oldest first, but never the group still filling', async () => {
    await suite.run({}, async (t) => {
      // Adds count checks named name 0, name 1, ... to the current batch, opening one if asked.
      const add = (name, count, { start = false, complete = false } = {}) =>
        t.page.evaluate(
          ([name, count, start, complete]) => {
            const shell = window.__shell;
            if (start) shell.emit('batchStart');
            for (let n = 0; n < count; n++) {
              shell.check(window.__checkOf({ time: '10:00:00', seconds: 0.1, bodyBytes: 1024, labelServer: name, labelName: `${n}`, message: '' }));
            }
            if (complete) shell.emit('batchComplete');
          },
          [name, count, start, complete],
        );
      // Each group, newest first, as its name and its number of rows.
      const groups = () =>
        t.page.evaluate(() =>
          [...document.querySelectorAll('#log-container > .log-batch')].map((group) => {
            const rows = group.querySelectorAll('.log-row');
            return `${rows[0].textContent.split(' ')[4]} ${rows.length}`;
          }),
        );

      await add('A', 9000, { start: true, complete: true });
      await add('B', 9000, { start: true, complete: true });
      await add('C', 2000, { start: true });
      assert.deepEqual(await groups(), ['C 2000', 'B 9000', 'A 9000']);
      await add('C', 1);
      assert.deepEqual(await groups(), ['C 2001', 'B 9000'], 'the 20,001st row drops the oldest group whole');
      await add('C', 8999);
      assert.deepEqual(await groups(), ['C 11000', 'B 9000']);
      await add('C', 1);
      assert.deepEqual(await groups(), ['C 11001']);
      // The group still filling stays, whatever its size.
      await add('C', 9500, { complete: true });
      assert.deepEqual(await groups(), ['C 20501']);
      await add('D', 1, { start: true, complete: true });
      assert.deepEqual(await groups(), ['D 1']);
      // The group cap still counts groups.
      await t.emit('settingsLoaded', { intervalSeconds: 60, logViewerChecksMax: 2 });
      await add('E', 1, { start: true, complete: true });
      await add('F', 1, { start: true, complete: true });
      assert.deepEqual(await groups(), ['F 1', 'E 1']);
    });
  });

  it('takes groups far from the viewport out of layout, keeping their size, and brings them back when scrolled to', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      // Six closed groups of 100 rows, F newest; each is several viewports high.
      await page.evaluate(() => {
        const shell = window.__shell;
        for (const name of ['A', 'B', 'C', 'D', 'E', 'F']) {
          shell.emit('batchStart');
          for (let n = 0; n < 100; n++) {
            shell.check(window.__checkOf({ time: '10:00:00', seconds: 0.1, bodyBytes: 1024, labelServer: 'Srv', labelName: `${name}${n}`, message: 'ok' }));
          }
          shell.emit('batchComplete');
        }
      });
      // Per group, newest first: its name, whether it is far, whether its rows are laid out, its height.
      const groups = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('#log-container > .log-batch')].map((group) => ({
            name: group.firstChild.textContent.split(' ')[5].replace(/\d+$/, ''),
            far: group.classList.contains('log-far'),
            shown: group.firstChild.getClientRects().length > 0,
            height: group.getBoundingClientRect().height,
          })),
        );
      const farOnes = async () => (await groups()).filter((g) => g.far).map((g) => g.name).join('');
      const until = async (expected) => {
        await page.waitForFunction(
          (names) =>
            [...document.querySelectorAll('#log-container > .log-batch.log-far')]
              .map((group) => group.firstChild.textContent.split(' ')[5].replace(/\d+$/, ''))
              .join('') === names,
          expected,
        );
      };
      // Only the newest group is within a viewport of the one on screen.
      await until('EDCBA');
      const settled = await groups();
      assert.deepEqual(
        settled.map((g) => g.shown),
        [true, false, false, false, false, false],
      );
      // A far group keeps the height it had when laid out: the newest group, laid out, is as high.
      for (const g of settled) assert.equal(g.height, settled[0].height, g.name);
      const scroller = () => page.evaluate(() => document.querySelector('.log-area').scrollHeight);
      const extent = await scroller();

      // Scrolled to the end: the oldest group comes back, the newest goes.
      await page.evaluate(() => {
        const area = document.querySelector('.log-area');
        area.scrollTop = area.scrollHeight;
      });
      await until('FEDCB');
      assert.ok((await groups()).at(-1).shown);
      assert.equal(await scroller(), extent, 'the log is as long as before');
      const oldest = await page.evaluate(() => document.querySelector('#log-container > .log-batch:last-of-type').textContent);
      assert.ok(oldest.startsWith('10:00:00 UP 0.100s 1KB/s Srv A0 ok') && oldest.includes('A99 ok'));

      // A filter lays out every group, so rows that pass show wherever they are; cleared, the far
      // groups go again.
      await page.evaluate(() => {
        document.querySelector('.log-area').scrollTop = 0;
      });
      await until('EDCBA');
      await page.keyboard.press('Control+f');
      await page.fill('#filter-input', 'srv c42 ');
      const shownRows = await page.evaluate(() =>
        [...document.querySelectorAll('.log-row')].filter((row) => row.getClientRects().length > 0).map((row) => row.textContent),
      );
      assert.deepEqual(shownRows, ['10:00:00 UP 0.100s 1KB/s Srv C42 ok']);
      await page.fill('#filter-input', '');
      await until('EDCBA');
      assert.equal(await scroller(), extent);
    });
  });

  it('places checks that arrive in one evaluation as if one by one, attached together and laid out once', async () => {
    // A paused clock: nothing the viewer shows may wait for a timer or an animation frame.
    await suite.run({ clock: true }, async (t) => {
      const check = (batch, n) =>
        checkOf({ time: '10:00:00', status: n % 50 === 7 ? 'DOWN' : 'UP', seconds: 0.1, bodyBytes: 1024, labelServer: `B${batch}`, labelName: `row${n}`, message: '' });
      const firstChecks = Array.from({ length: 150 }, (_, n) => check(1, n));
      const secondChecks = Array.from({ length: 150 }, (_, n) => check(2, n));
      const first = firstChecks.map((c) => c.line);
      const second = secondChecks.map((c) => c.line);
      const events = (checks) => checks.flatMap(({ line, result }) => [['newLog', line], ['checkResult', result]]);
      // The first check opens a group, which is on screen by the time the rest arrive.
      await t.emit('batchStart');
      await t.check(firstChecks[0]);
      await t.page.screenshot();
      const allEvents = [...events(firstChecks.slice(1)), ['batchComplete'], ['batchStart'], ...events(secondChecks)];
      const cdp = await t.page.context().newCDPSession(t.page);
      await cdp.send('Performance.enable');
      const layouts = async () =>
        (await cdp.send('Performance.getMetrics')).metrics.find((metric) => metric.name === 'LayoutCount').value;

      const layoutsBefore = await layouts();
      const insertions = await t.page.evaluate(async (events) => {
        const records = [];
        const observer = new MutationObserver((list) => records.push(...list));
        observer.observe(document.getElementById('log-container'), { childList: true, subtree: true });
        for (const [name, ...payload] of events) window.__shell.emit(name, ...payload);
        await Promise.resolve();
        records.push(...observer.takeRecords());
        observer.disconnect();
        return records.filter((record) => record.addedNodes.length > 0).length;
      }, allEvents);
      const layoutsAfter = await layouts();

      const downs = (lines) => lines.filter((l) => l.includes('DOWN'));
      const inOrder = (lines) => [...downs(lines).reverse(), ...lines.filter((l) => !l.includes('DOWN'))];
      assert.deepEqual(await viewer(t.page), [inOrder(second), [...inOrder(first), '---']]);
      // Rows reach each group in at most two insertions (rows on top, rows below), and the new group
      // is placed once: not one insertion per row. Nothing asks for layout row by row: the few
      // layouts counted are those of the frame that shows the rows (one per row would be 150).
      const layoutsRun = layoutsAfter - layoutsBefore;
      assert.ok(insertions <= 5 && layoutsRun <= 5, `${insertions} insertions, ${layoutsRun} layouts`);

      // A lone check shows at once, in the frame that follows its result.
      await t.check(check(2, 150));
      assert.equal((await viewer(t.page))[0].at(-1), check(2, 150).line);
    });
  });
});

// Each group's heading, newest first, as the page draws it (generated content of the group).
const headings = (page) =>
  page.evaluate(() =>
    [...document.getElementById('log-container').children].map((group) => {
      const content = getComputedStyle(group, '::before').content;
      return content === 'none' ? null : JSON.parse(content);
    }),
  );

describe('batch headings', () => {
  it('count the running batch\'s checks in, then tell when a batch ran and how it went', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await batch(t, [up('a'), down('b'), slow('c')]);
      // A batch that says its size shows at once, before any check is in.
      await t.emit('batchStart', { total: 13 });
      assert.deepEqual(await headings(page), ['Checking 0 of 13', '10:00:01 · 3 checks · 1 DOWN · 1 SLOW · 1 UP']);
      const running = Array.from({ length: 5 }, (_, i) => (i === 2 ? down(`r${i}`) : up(`r${i}`)));
      for (const check of running) await t.check(check);
      // A re-check belongs to its own batch, not to the count of this one.
      await t.check({ ...down('again'), result: { ...down('again').result, recheck: true } });
      assert.deepEqual(await headings(page), ['Checking 5 of 13', '10:00:01 · 3 checks · 1 DOWN · 1 SLOW · 1 UP']);

      // Set apart from the batch before it: an accent rule above, a gap below.
      const [top, previous] = await page.evaluate(() =>
        [...document.querySelectorAll('.log-batch')].map((group) => {
          const box = group.getBoundingClientRect();
          return { top: box.top, bottom: box.bottom, rule: getComputedStyle(group).borderTopWidth };
        }),
      );
      assert.equal(top.rule, '3px');
      assert.equal(previous.rule, '0px');
      assert.ok(previous.top - top.bottom >= 10, `a gap between the batches: ${previous.top - top.bottom}px`);

      for (let i = 5; i < 13; i += 1) await t.check(up(`r${i}`));
      await t.emit('batchComplete');
      assert.deepEqual(await headings(page), [
        '10:00:01 · 13 checks · 1 DOWN · 12 UP',
        '10:00:01 · 3 checks · 1 DOWN · 1 SLOW · 1 UP',
      ]);
      assert.equal(await page.evaluate(() => document.querySelectorAll('.log-running').length), 0);
    });
  });

  it('count without a total when the page missed the batch\'s start, and a replay starts the count afresh', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await t.check(up('mid'));
      assert.deepEqual(await headings(page), ['Checking 1']);
      // The shell's replay of the same batch replaces what came before the page was ready.
      await t.emit('batchStart', { replayed: true, total: 2 });
      await t.check(up('mid'));
      assert.deepEqual(await headings(page), ['Checking 1 of 2']);
      await t.check(slow('last'));
      await t.emit('batchComplete', { replayed: true });
      assert.deepEqual(await headings(page), ['10:00:01 · 2 checks · 1 SLOW · 1 UP']);
      // A batch that reports nothing (cut short) leaves no group behind.
      await t.emit('batchStart', { total: 4 });
      await t.emit('batchComplete');
      assert.deepEqual(await headings(page), ['10:00:01 · 2 checks · 1 SLOW · 1 UP']);
    });
  });
});

describe('a narrow log', () => {
  it('wraps a long DOWN reason at word boundaries, whole and inside the window', async () => {
    const reason =
      'connection refused by the upstream gateway after waiting for the application server to answer the request';
    const long = checkOf({ time: '10:00:03', status: 'DOWN', seconds: 10, bodyBytes: 0, labelServer: 'Srv003', labelName: 'shop.example.com', message: reason });
    await suite.run({ viewport: { width: 360, height: 640 } }, async (t) => {
      await batch(t, [up('a'), long]);
      const layout = await t.page.evaluate((line) => {
        const row = [...document.querySelectorAll('.log-row')].find((r) => r.textContent === line);
        const text = row.firstChild;
        const words = [];
        for (const match of line.matchAll(/\S+/g)) {
          const range = document.createRange();
          range.setStart(text, match.index);
          range.setEnd(text, match.index + match[0].length);
          const rects = [...range.getClientRects()];
          words.push({
            word: match[0],
            lines: new Set(rects.map((r) => Math.round(r.top))).size,
            inside: rects.every((r) => r.left >= 0 && r.right <= window.innerWidth),
          });
        }
        const style = getComputedStyle(row);
        const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
        return {
          words,
          lines: Math.round((row.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom)) / lineHeight),
          clipped: row.scrollHeight > row.clientHeight || row.scrollWidth > row.clientWidth,
          ellipsis: style.textOverflow,
        };
      }, long.line);
      assert.ok(layout.lines >= 3, `the row wraps onto several lines (${layout.lines})`);
      assert.deepEqual(layout.words.filter((w) => w.lines !== 1).map((w) => w.word), [], 'no word is cut across lines');
      assert.deepEqual(layout.words.filter((w) => !w.inside).map((w) => w.word), [], 'every word is in the window');
      assert.equal(layout.clipped, false);
      assert.notEqual(layout.ellipsis, 'ellipsis');
    });
  });
});
