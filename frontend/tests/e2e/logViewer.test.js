import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { DEFAULT_CONFIG, startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// These lines lack the monitor's size token ("15KB/s"), so the page judges them by substring tests.
const up = (name, extra = '') => `10:00:01 UP 0.120s 15KB Srv001 ${name} OK${extra}`;
const slow = (name) => `10:00:02 SLOW 2.500s 15KB Srv002 ${name} slow answer`;
const down = (name) => `10:00:03 DOWN 10.000s 0B Srv003 ${name} timeout`;

// The viewer as text: one entry per group, newest first; rows by their text, "---" for a separator.
const viewer = (page) =>
  page.evaluate(() =>
    [...document.getElementById('log-container').children].map((group) =>
      [...group.children].map((child) => (child.tagName === 'HR' ? '---' : child.textContent)),
    ),
  );

async function batch(t, lines, { complete = true } = {}) {
  await t.emit('batchStart');
  for (const line of lines) await t.emit('newLog', line);
  if (complete) await t.emit('batchComplete');
}

describe('log viewer', () => {
  it('groups batches newest first, puts DOWN rows on top (latest first) and closes each group', async () => {
    await suite.run({}, async (t) => {
      // A line before any batchStart (the page opened mid-batch) still opens a group.
      await t.emit('newLog', up('early'));
      assert.equal(await t.page.locator('#init-msg').count(), 0);
      assert.deepEqual(await viewer(t.page), [[up('early')]]);
      await t.emit('batchComplete');

      await batch(t, [up('a'), down('b'), slow('c'), down('d')]);
      await batch(t, [], {}); // a batch without lines leaves no group
      await batch(t, [slow('e')], { complete: false });

      assert.deepEqual(await viewer(t.page), [
        [slow('e')],
        [down('d'), down('b'), up('a'), slow('c'), '---'],
        [up('early'), '---'],
      ]);
      const groupClass = await t.page.evaluate(() =>
        [...document.getElementById('log-container').children].map((g) => g.className),
      );
      assert.deepEqual(groupClass, ['log-batch', 'log-batch', 'log-batch']);
    });
  });

  it('colours rows by substring tests over the whole line and boxes the first four fields', async () => {
    await suite.run({}, async (t) => {
      const lines = {
        up: up('plain'),
        slow: slow('plain'),
        down: down('plain'),
        downNamedUp: '10:00:04 DOWN 10.000s 0B SUPPORT desk refused',
        downSaysSlow: '10:00:05 DOWN 0.300s 0B Srv005 site SLOW to refuse',
        short: 'lost DOWN here',
        plain: '10:00:06 ERR 0.1s 1KB nothing to match',
      };
      await batch(t, Object.values(lines));
      const rows = await t.page.evaluate(() => {
        const look = (el) => {
          const s = getComputedStyle(el);
          return `${s.backgroundColor} ${s.color} ${s.fontWeight}`;
        };
        return [...document.querySelectorAll('.log-batch > div')].map((row) => ({
          text: row.textContent,
          look: look(row),
          boxes: [...row.children].map((box) => {
            const s = getComputedStyle(box);
            return `${box.textContent}|${s.color}|${s.width}|${s.textAlign}|${s.fontWeight}|${s.fontSize}`;
          }),
        }));
      });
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
      ];
      for (const [key, look] of expected) assert.equal(byText[lines[key]].look, look, key);

      // DOWN lines go first whatever their colours, the latest on top; the rest keep arrival order.
      assert.deepEqual(
        rows.map((row) => row.text),
        [lines.short, lines.downSaysSlow, lines.downNamedUp, lines.down, lines.up, lines.slow, lines.plain],
      );

      // The seconds stay green and the time grey in every row; the status takes the row's colour.
      assert.deepEqual(byText[lines.down].boxes, [
        '10:00:03|rgb(156, 163, 175)|auto|left|700|13px',
        'DOWN|rgb(153, 27, 27)|45px|left|700|13px',
        '10.000s|rgb(22, 163, 74)|110px|right|700|13px',
        '0B|rgb(107, 114, 128)|80px|right|700|11px',
      ]);
      assert.deepEqual(byText[lines.slow].boxes.slice(1, 3), [
        'SLOW|rgb(154, 52, 18)|45px|left|700|13px',
        '2.500s|rgb(22, 163, 74)|110px|right|400|13px',
      ]);
      assert.deepEqual(byText[lines.short].boxes, [], 'a short line is shown whole');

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

  it('colours and places a check line by its status word, and its seconds by timing band', async () => {
    await suite.run({}, async (t) => {
      const settings = JSON.parse(DEFAULT_CONFIG).settings;
      await t.emit('settingsLoaded', settings);
      const check = (status, seconds, labels) => `10:00:01 ${status} ${seconds}s 15KB/s ${labels}`;
      const lines = {
        upsDown: check('DOWN', '0.100', 'UPS rack refused'),
        downtownUp: check('UP', '0.100', 'Srv DOWNTOWN '),
        slowSaysUp: check('SLOW', '2.500', 'UP-link '),
        fast: check('UP', '0.299', 'S fast '),
        ok: check('UP', '0.300', 'S ok '),
        caution: check('UP', '0.999', 'S caution '),
        late: check('SLOW', '1.000', 'S late '),
        down: check('DOWN', '30.000', 'S N timeout'),
      };
      await batch(t, Object.values(lines));
      const rows = () =>
        t.page.evaluate(() =>
          [...document.querySelectorAll('.log-batch > div')].map((row) => {
            const s = getComputedStyle(row);
            return {
              text: row.textContent,
              look: `${s.backgroundColor} ${s.color}`,
              seconds: getComputedStyle(row.querySelector('.log-seconds')).color,
            };
          }),
        );
      const GREEN = 'rgb(240, 253, 244) rgb(22, 101, 52)';
      const ORANGE = 'rgb(255, 247, 237) rgb(154, 52, 18)';
      const RED = 'rgb(254, 242, 242) rgb(153, 27, 27)';
      const shown = await rows();
      // Only the two DOWN rows go on top, the later first; the rest keep their order.
      assert.deepEqual(
        shown.map((row) => row.text),
        [lines.down, lines.upsDown, lines.downtownUp, lines.slowSaysUp, lines.fast, lines.ok, lines.caution, lines.late],
      );
      const byText = Object.fromEntries(shown.map((row) => [row.text, row]));
      const expected = [
        // [line, row look, seconds colour]
        ['upsDown', RED, 'rgb(153, 27, 27)'],
        ['down', RED, 'rgb(153, 27, 27)'],
        ['downtownUp', GREEN, 'rgb(22, 163, 74)'], // Fast, from 0
        ['fast', GREEN, 'rgb(22, 163, 74)'],
        ['ok', GREEN, 'rgb(37, 99, 235)'], // OK, from 0.3
        ['caution', GREEN, 'rgb(217, 119, 6)'], // Caution, from 0.8
        ['late', ORANGE, 'rgb(185, 28, 28)'], // Late, from 1
        ['slowSaysUp', ORANGE, 'rgb(112, 26, 117)'], // Slow, from 2
      ];
      for (const [key, look, seconds] of expected) {
        assert.deepEqual([byText[lines[key]].look, byText[lines[key]].seconds], [look, seconds], key);
      }

      // configUpdated brings new bands for the rows that follow; rows shown keep their look. Below
      // every band, and in a band whose colour the browser does not parse, the seconds take the
      // row's colour; nothing of a colour is ever read as markup.
      const hostile = '<img src=x onerror="window.__ran=1">';
      await t.emit('configUpdated', {
        settings: {
          ...settings,
          timing: [
            { label: 'Fine', seconds: 0.2, color: 'rgb(1, 2, 3)' },
            { label: 'Odd', seconds: 1, color: 'red; background: blue' },
            { label: 'Bad', seconds: 2, color: hostile },
          ],
        },
        targets: [],
      });
      const later = {
        below: check('UP', '0.100', 'S below '),
        fine: check('UP', '0.500', 'S fine '),
        odd: check('SLOW', '1.500', 'S odd '),
        bad: check('SLOW', '3.000', 'S bad '),
      };
      await batch(t, Object.values(later));
      const now = Object.fromEntries((await rows()).map((row) => [row.text, row]));
      assert.equal(now[lines.ok].seconds, 'rgb(37, 99, 235)');
      assert.deepEqual(
        Object.values(later).map((line) => now[line].seconds),
        ['rgb(22, 101, 52)', 'rgb(1, 2, 3)', 'rgb(154, 52, 18)', 'rgb(154, 52, 18)'],
      );
      const leaks = await t.page.evaluate(() => ({
        images: document.querySelectorAll('#log-container img').length,
        ran: window.__ran ?? null,
        unstyled: [...document.querySelectorAll('.log-seconds:not([style])')].map((el) => el.parentElement.textContent),
      }));
      assert.deepEqual(leaks, {
        images: 0,
        ran: null,
        unstyled: [later.below, later.odd, later.bad, lines.down, lines.upsDown],
      });
    });
  });

  it('shows markup in labels and messages literally and never runs it', async () => {
    await suite.run({}, async (t) => {
      const hostile = [
        '10:00:01 DOWN 0.1s 0B <script>window.__ran=1</script> <b>bold</b> & "quoted" \'single\'',
        '10:00:02 UP 0.1s 1KB <img src=x onerror="window.__ran=2"> name  two  blanks ',
        '<img src=x onerror="window.__ran=3">',
      ];
      await batch(t, hostile);
      await t.settle();
      const seen = await t.page.evaluate(() => ({
        texts: [...document.querySelectorAll('.log-batch > div')].map((row) => row.textContent),
        elements: document.querySelectorAll('#log-container img, #log-container script, #log-container b').length,
        ran: window.__ran ?? null,
      }));
      assert.deepEqual(seen, { texts: hostile, elements: 0, ran: null });
    });
  });

  it('keeps at most the cap in groups, removing one old group per line', async () => {
    await suite.run({}, async (t) => {
      const groups = () => t.page.evaluate(() => document.querySelectorAll('#log-container > .log-batch').length);
      const firstLines = () =>
        t.page.evaluate(() => [...document.querySelectorAll('.log-batch')].map((g) => g.firstChild.textContent));
      // With no settings the cap is 100: the first line of the 101st batch drops the oldest group.
      await t.page.evaluate(() => {
        for (let n = 1; n <= 100; n++) {
          window.__shell.emit('batchStart');
          window.__shell.emit('newLog', `10:00:00 UP 0.1s 1KB S batch${n} ok`);
          window.__shell.emit('batchComplete');
        }
      });
      assert.equal(await groups(), 100);
      await batch(t, [up('batch101')]);
      assert.equal(await groups(), 100);
      assert.match((await firstLines()).at(-1), /batch2 /);

      // Lowering the cap trims one group per following line, not all at once.
      await t.emit('configUpdated', { settings: { logViewerChecksMax: 97 }, targets: [] });
      assert.equal(await groups(), 100);
      await t.emit('batchStart');
      const counts = [];
      for (const name of ['x1', 'x2', 'x3', 'x4', 'x5']) {
        await t.emit('newLog', up(name));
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
      await t.emit('newLog', up('c'));
      assert.deepEqual(await viewerNow(), [[up('c')], [up('b'), '---']]);
      await t.emit('newLog', up('d'));
      assert.deepEqual(await viewerNow(), [[up('c'), up('d')]]);
      await t.emit('newLog', up('e'));
      assert.deepEqual(await viewerNow(), []);
      // Rows for the dropped current group go nowhere; the next batch starts a new group.
      await t.emit('newLog', up('f'));
      await t.emit('batchComplete');
      assert.deepEqual(await viewerNow(), []);
      await t.emit('configUpdated', { settings: { logViewerChecksMax: 2 }, targets: [] });
      await batch(t, [up('g')]);
      assert.deepEqual(await viewerNow(), [[up('g'), '---']]);
    });
  });
});
