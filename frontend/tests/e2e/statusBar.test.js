// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { checkOf } from './fakeShell.js';
import { DEFAULT_CONFIG, distDir, startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

describe('built page', () => {
  it('is one document, one script, one style sheet and one font file in assets', () => {
    const assets = readdirSync(`${distDir}assets`).sort();
    assert.equal(assets.length, 3, assets.join(', '));
    for (const pattern of [/^index-[\w-]+\.css$/, /^index-[\w-]+\.js$/, /^nunito-latin-400-normal-[\w-]+\.woff2$/]) {
      assert.ok(assets.some((name) => pattern.test(name)), `${pattern} in ${assets}`);
    }
    const html = readFileSync(`${distDir}index.html`, 'utf8');
    assert.match(html, /<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\.\/assets\/index-[\w-]+\.css">/);
  });

  it('starts up: markup, version label, StartMonitor, ready notice and the font', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      const doc = await page.evaluate(async () => {
        // Nothing visible at start is set in Nunito, so the face is loaded on demand here.
        const loaded = await document.fonts.load('16px Nunito');
        return {
          lang: document.documentElement.lang,
          charset: document.characterSet,
          title: document.title,
          viewport: document.querySelector('meta[name=viewport]').content,
          fontFaces: loaded.map((face) => `${face.family} ${face.weight} ${face.status}`),
          ready: window.__shell.ready,
        };
      });
      assert.deepEqual(doc, {
        lang: 'en',
        charset: 'UTF-8',
        title: 'Tallowick',
        viewport: 'width=device-width, initial-scale=1.0',
        fontFaces: ['Nunito 400 loaded'],
        ready: 1,
      });
      assert.deepEqual(await t.methods(), ['GetLastView', 'GetAppInfo', 'StartMonitor']);
      assert.equal(await t.text('#version-label'), 'v1.2.3');
      assert.equal(await t.text('#countdown'), 'Initializing...');
      assert.equal(await t.text('#log-container'), 'Initializing monitor...');
      assert.equal(await page.locator('#config-modal').isVisible(), false);
      assert.equal(await page.locator('#check-btn').isEnabled(), true);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('lays the bars out as specified', async () => {
    await suite.run({}, async (t) => {
      const looks = await t.page.evaluate(() => {
        const css = (selector, ...props) => {
          const style = getComputedStyle(document.querySelector(selector));
          return props.map((prop) => style[prop]).join(' | ');
        };
        const bar = document.getElementById('mode-bar').getBoundingClientRect();
        const label = document.getElementById('version-label').getBoundingClientRect();
        return {
          body: css('body', 'margin', 'display', 'flexDirection', 'fontFamily'),
          topBar: css('.top-bar', 'padding', 'backgroundColor', 'borderBottom', 'justifyContent', 'fontFamily'),
          countdown: css('#countdown', 'fontWeight', 'fontSize'),
          settingsButton: css('#config-btn', 'backgroundColor', 'color', 'padding', 'borderRadius', 'fontSize'),
          checkButton: css('#check-btn', 'backgroundColor', 'opacity', 'cursor'),
          logArea: css('.log-area', 'flexGrow', 'overflowY', 'padding'),
          initMsg: css('#init-msg', 'color', 'padding'),
          modeBar: css('#mode-bar', 'position', 'height', 'zIndex', 'backgroundColor', 'borderTop', 'fontSize'),
          barAtBottom: bar.bottom === window.innerHeight && bar.width === window.innerWidth,
          labelAtRightEnd: Math.round(bar.right - label.right) === 8,
          versionColour: css('#version-label', 'color'),
        };
      });
      assert.deepEqual(looks, {
        body: '0px | flex | column | Nunito, sans-serif',
        topBar: '10px 20px | rgb(243, 244, 246) | 1px solid rgb(221, 221, 221) | space-between | monospace',
        countdown: '700 | 14px',
        settingsButton: 'rgb(107, 114, 128) | rgb(255, 255, 255) | 4px 12px | 4px | 12px',
        checkButton: 'rgb(37, 99, 235) | 1 | pointer',
        logArea: '1 | auto | 10px 10px 60px',
        initMsg: 'rgb(95, 102, 115) | 10px',
        modeBar: 'fixed | 42px | 1000 | rgb(243, 244, 246) | 1px solid rgb(229, 231, 235) | 11px',
        barAtBottom: true,
        labelAtRightEnd: true,
        versionColour: 'rgb(95, 102, 115)',
      });
    });
  });

  const versionCases = [
    { name: 'an empty version shows v0.0.0', response: { value: { version: '' } }, label: 'v0.0.0' },
    { name: 'a call that completes with nothing leaves the label', response: { value: null }, label: 'v0.0.0' },
    {
      name: 'a failed call leaves the label and is noted',
      response: { error: 'no info' },
      label: 'v0.0.0',
      note: 'GetAppInfo error: no info',
    },
  ];
  for (const { name, response, label, note } of versionCases) {
    it(`version label: ${name}`, async () => {
      await suite.run({ shell: { responses: { GetAppInfo: response } } }, async (t) => {
        await t.settle();
        assert.equal(await t.text('#version-label'), label);
        if (note) assert.ok(t.consoleLines.some((line) => line.text === note), JSON.stringify(t.consoleLines));
      });
    });
  }

  it('notes a failed StartMonitor and carries on', async () => {
    await suite.run({ shell: { responses: { StartMonitor: { error: 'loop gone' } } } }, async (t) => {
      await t.settle();
      assert.ok(t.consoleLines.some((line) => line.type === 'error' && line.text === 'StartMonitor Promise Error: loop gone'));
      await t.emit('settingsLoaded', { intervalSeconds: 45, logViewerChecksMax: 10 });
      await t.emit('batchStart');
      assert.equal(await t.text('#countdown'), 'Next: 00:45');
    });
  });
});

describe('countdown', () => {
  it('counts down once a second from the interval and stops at "Checking..."', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      await page.clock.runFor(5000);
      assert.equal(await t.text('#countdown'), 'Initializing...', 'ticks before any event change nothing');

      await t.emit('settingsLoaded', { intervalSeconds: 65, logViewerChecksMax: 10 });
      assert.equal(await t.text('#countdown'), 'Next: 01:05');
      await page.clock.runFor(1000);
      assert.equal(await t.text('#countdown'), 'Next: 01:04');
      await page.clock.runFor(63_000);
      assert.equal(await t.text('#countdown'), 'Next: 00:01');
      await page.clock.runFor(1000);
      assert.equal(await t.text('#countdown'), 'Checking...');
      await page.clock.runFor(10_000);
      assert.equal(await t.text('#countdown'), 'Checking...', 'the countdown never starts a batch');
      assert.deepEqual(await t.methods(), ['GetLastView', 'GetAppInfo', 'StartMonitor']);
    });
  });

  it('restarts on batch events; settingsLoaded restarts only a stopped countdown', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      // No interval known yet: batches have nothing to count from, least of all a guessed 60.
      await t.emit('batchStart');
      assert.equal(await t.text('#countdown'), 'Checking...');
      await t.emit('batchComplete');
      await page.clock.runFor(5000);
      assert.equal(await t.text('#countdown'), 'Checking...');

      // configUpdated gives the interval without touching the countdown; the next batch uses it.
      await t.emit('configUpdated', { settings: { intervalSeconds: 90 }, targets: [] });
      assert.equal(await t.text('#countdown'), 'Checking...');
      await t.emit('batchStart');
      assert.equal(await t.text('#countdown'), 'Next: 01:30');
      await page.clock.runFor(5000);
      assert.equal(await t.text('#countdown'), 'Next: 01:25');

      // A running countdown keeps going, but the new interval is used from the next batch.
      await t.emit('settingsLoaded', { intervalSeconds: 3600, logViewerChecksMax: 0 });
      assert.equal(await t.text('#countdown'), 'Next: 01:25');
      await t.emit('batchComplete');
      assert.equal(await t.text('#countdown'), 'Next: 60:00');

      // configUpdated changes the interval without touching the countdown.
      await t.emit('configUpdated', { settings: { intervalSeconds: 6000 }, targets: [] });
      assert.equal(await t.text('#countdown'), 'Next: 60:00');
      await t.emit('batchStart');
      assert.equal(await t.text('#countdown'), 'Next: 100:00');

      // 0 or less: the monitor runs every 60 seconds, and so does the countdown.
      for (const intervalSeconds of [0, -5]) {
        await t.emit('configUpdated', { settings: { intervalSeconds: 7 }, targets: [] });
        await t.emit('batchStart');
        await t.emit('configUpdated', { settings: { intervalSeconds }, targets: [] });
        await t.emit('batchComplete');
        assert.equal(await t.text('#countdown'), 'Next: 01:00', String(intervalSeconds));
      }
    });
  });

  it('settingsLoaded with interval 0 starts a stopped countdown from 60', async () => {
    await suite.run({ clock: true }, async (t) => {
      await t.emit('settingsLoaded', { intervalSeconds: 0, logViewerChecksMax: 0 });
      assert.equal(await t.text('#countdown'), 'Next: 01:00');
    });
  });
});

describe('Check Now', () => {
  const checkLook = (page) =>
    page.evaluate(() => {
      const button = document.getElementById('check-btn');
      const style = getComputedStyle(button);
      return `${button.disabled} ${style.opacity} ${style.cursor}`;
    });

  it('shows "Checking..." and asks for exactly one check per click; is off during a batch', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      await t.emit('settingsLoaded', { intervalSeconds: 75, logViewerChecksMax: 10 });
      await t.emit('batchComplete');
      assert.equal(await t.text('#countdown'), 'Next: 01:15');
      await page.click('#check-btn');
      assert.equal(await t.text('#countdown'), 'Checking...');
      await t.settle();
      assert.deepEqual(await t.methods(), ['GetLastView', 'GetAppInfo', 'StartMonitor', 'TriggerCheck']);

      await t.emit('batchStart');
      assert.equal(await checkLook(page), 'true 0.5 not-allowed');
      await page.click('#check-btn', { force: true });
      await page.locator('#check-btn').dispatchEvent('click');
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'TriggerCheck').length, 1);
      assert.equal(await t.text('#countdown'), 'Next: 01:15');

      await t.emit('batchComplete');
      assert.equal(await checkLook(page), 'false 1 pointer');
    });
  });

  it('notes a failed check and keeps showing "Checking..."', async () => {
    await suite.run({ clock: true, shell: { responses: { TriggerCheck: { error: 'busy' } } } }, async (t) => {
      await t.emit('batchComplete');
      await t.page.click('#check-btn');
      await t.settle();
      assert.ok(t.consoleLines.some((line) => line.type === 'error' && line.text === 'TriggerCheck error: busy'));
      await t.page.clock.runFor(3000);
      assert.equal(await t.text('#countdown'), 'Checking...');
    });
  });
});

describe('a page opened while the monitor runs', () => {
  // What the shell sends once the page is ready: the settings in force with the time left until
  // the monitor's next tick, then the latest batch replayed, each line with its result.
  const SETTINGS = { ...JSON.parse(DEFAULT_CONFIG).settings, intervalSeconds: 300 };
  const debian = { labelServer: 'Srv001', labelName: 'www.debian.org', bodyBytes: 48 * 1024, message: '' };
  const up = checkOf({ ...debian, seconds: 0.231 });
  const down = checkOf({ time: '10:00:02', status: 'DOWN', seconds: 10.001, bodyBytes: 0, labelServer: 'Srv002', labelName: 'www.kernel.org', message: 'timeout' });
  const later = checkOf({ ...debian, time: '10:05:03', seconds: 0.198 });
  const [upLine, downLine, laterLine] = [up.line, down.line, later.line];

  async function replay(t, secondsUntilNextCheck, checks, { complete }) {
    await t.emit('settingsLoaded', { ...SETTINGS, secondsUntilNextCheck });
    await t.emit('batchStart', { replayed: true });
    for (const check of checks) await t.check(check);
    if (complete) await t.emit('batchComplete', { replayed: true });
  }

  const screen = (t) =>
    t.page.evaluate(() => ({
      countdown: document.getElementById('countdown').textContent,
      checkEnabled: !document.getElementById('check-btn').disabled,
      groups: [...document.getElementById('log-container').children].map((group) =>
        [...group.children].map((child) => (child.tagName === 'HR' ? '---' : child.textContent)),
      ),
    }));

  it('first shows the replayed batch and the time really left; live batches then count from the interval', async () => {
    await suite.run({ clock: true }, async (t) => {
      const { page } = t;
      assert.equal(await page.evaluate(() => window.__shell.ready), 1);
      await replay(t, 123.4, [up, down], { complete: true });
      assert.deepEqual(await screen(t), {
        countdown: 'Next: 02:04',
        checkEnabled: true,
        groups: [[downLine, upLine, '---']],
      });
      await page.clock.runFor(1000);
      assert.equal(await t.text('#countdown'), 'Next: 02:03');
      await page.clock.runFor(123_000);
      assert.equal(await t.text('#countdown'), 'Checking...');

      await t.emit('batchStart');
      assert.deepEqual(await screen(t), {
        countdown: 'Next: 05:00',
        checkEnabled: false,
        groups: [[downLine, upLine, '---']],
      });
      await t.check(later);
      await page.clock.runFor(2000);
      await t.emit('batchComplete');
      assert.deepEqual(await screen(t), {
        countdown: 'Next: 05:00',
        checkEnabled: true,
        groups: [[laterLine, '---'], [downLine, upLine, '---']],
      });
    });
  });

  it('replays a batch still running: its live lines join the group, and its live end closes it', async () => {
    await suite.run({ clock: true }, async (t) => {
      // A countdown already running is set to the time left all the same.
      await t.emit('configUpdated', { settings: { intervalSeconds: 20 }, targets: [] });
      await t.emit('batchComplete');
      assert.equal(await t.text('#countdown'), 'Next: 00:20');

      await replay(t, 41.9, [up], { complete: false });
      assert.deepEqual(await screen(t), { countdown: 'Next: 00:42', checkEnabled: false, groups: [[upLine]] });
      await t.check(down);
      await t.page.clock.runFor(3000);
      assert.deepEqual(await screen(t), {
        countdown: 'Next: 00:39',
        checkEnabled: false,
        groups: [[downLine, upLine]],
      });
      await t.emit('batchComplete');
      assert.deepEqual(await screen(t), {
        countdown: 'Next: 05:00',
        checkEnabled: true,
        groups: [[downLine, upLine, '---']],
      });
    });
  });

  it('takes the time left only as a non-negative number', async () => {
    await suite.run({ clock: true }, async (t) => {
      const cases = [
        // [seconds left sent, countdown before, countdown after]
        [0, 'Next: 00:20', 'Checking...'],
        [0.2, 'Checking...', 'Next: 00:01'],
        [-3, 'Next: 00:01', 'Next: 00:01'],
        ['12', 'Next: 00:01', 'Next: 00:01'],
        [null, 'Next: 00:01', 'Next: 00:01'],
      ];
      await t.emit('settingsLoaded', { intervalSeconds: 20 });
      for (const [secondsUntilNextCheck, before, after] of cases) {
        assert.equal(await t.text('#countdown'), before, JSON.stringify(secondsUntilNextCheck));
        await t.emit('settingsLoaded', { intervalSeconds: 20, secondsUntilNextCheck });
        assert.equal(await t.text('#countdown'), after, JSON.stringify(secondsUntilNextCheck));
      }
      // A stopped countdown still restarts from the interval when no time left is sent.
      await t.page.clock.runFor(1000);
      await t.emit('settingsLoaded', { intervalSeconds: 20, secondsUntilNextCheck: -1 });
      assert.equal(await t.text('#countdown'), 'Next: 00:20');
    });
  });
});
