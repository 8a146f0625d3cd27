// SPDX-License-Identifier: GPL-3.0-or-later
// The top bar's menu (the view switch, About and Quit) and the view the program keeps between runs.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

const visible = (t, selector) => t.page.locator(selector).isVisible();
const focusedId = (t) => t.page.evaluate(() => document.activeElement?.id || document.activeElement?.dataset.menu || '');
const menuOpen = async (t) => ({
  shown: await visible(t, '#top-menu'),
  expanded: await t.page.getAttribute('#menu-btn', 'aria-expanded'),
});
const OPEN = { shown: true, expanded: 'true' };
const CLOSED = { shown: false, expanded: 'false' };
const remembered = async (t) => (await t.calls()).filter((c) => c.method === 'RememberView').map((c) => c.args[0]);
const checkedItems = (t) =>
  t.page.evaluate(() => [...document.querySelectorAll('#top-menu [aria-checked="true"]')].map((item) => item.dataset.menu));

describe('the top bar menu', () => {
  it('switches the view from the keyboard and the mouse, ticks the view in front and has it remembered', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await t.settle();
      assert.deepEqual(await menuOpen(t), CLOSED);

      // From the keyboard: the arrow opens the menu on its first item, Enter picks.
      await page.focus('#menu-btn');
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await menuOpen(t), OPEN);
      assert.equal(await focusedId(t), 'log');
      assert.deepEqual(await checkedItems(t), ['log']);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(t), 'board');
      await page.keyboard.press('Enter');
      await t.settle();
      assert.deepEqual(await menuOpen(t), CLOSED);
      assert.equal(await focusedId(t), 'menu-btn', 'focus goes back to the button');
      assert.equal(await visible(t, '#board-area'), true);
      assert.equal(await page.getAttribute('#view-board', 'aria-pressed'), 'true');
      assert.deepEqual(await remembered(t), ['board']);

      // Up from the top wraps to Quit; End and Home reach the ends.
      await page.keyboard.press('ArrowUp');
      assert.equal(await focusedId(t), 'quit');
      await page.keyboard.press('Home');
      assert.equal(await focusedId(t), 'log');
      await page.keyboard.press('End');
      assert.equal(await focusedId(t), 'quit');
      assert.deepEqual(await checkedItems(t), ['board']);

      // With the mouse, and the top bar's own buttons tell the menu too.
      await page.click('#top-menu [data-menu="log"]');
      await t.settle();
      assert.equal(await visible(t, '.log-area'), true);
      await page.click('#view-board');
      await t.settle();
      await page.click('#menu-btn');
      assert.deepEqual(await checkedItems(t), ['board']);
      // Picking the view already in front changes nothing and is not told again.
      await page.click('#top-menu [data-menu="board"]');
      await t.settle();
      assert.deepEqual(await remembered(t), ['board', 'log', 'board']);
      // The Alerts view has no item: nothing is ticked, and it is not a view to reopen on.
      await page.click('#view-mail');
      await t.settle();
      assert.deepEqual(await checkedItems(t), []);
      assert.deepEqual(await remembered(t), ['board', 'log', 'board']);
    });
  });

  it('closes on Escape, Tab and a click elsewhere, leaving the page\'s own Escape alone', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await page.keyboard.press('Control+f');
      assert.equal(await visible(t, '#filter-bar'), true);

      await page.click('#menu-btn');
      assert.deepEqual(await menuOpen(t), OPEN);
      await page.keyboard.press('Escape');
      assert.deepEqual(await menuOpen(t), CLOSED);
      assert.equal(await focusedId(t), 'menu-btn');
      assert.equal(await visible(t, '#filter-bar'), true, 'Escape closed the menu only');

      await page.click('#menu-btn');
      await page.mouse.click(200, 400); // the log area
      assert.deepEqual(await menuOpen(t), CLOSED);

      await page.click('#menu-btn');
      await page.keyboard.press('Tab');
      assert.deepEqual(await menuOpen(t), CLOSED);

      // The button itself closes it again.
      await page.click('#menu-btn');
      await page.click('#menu-btn');
      assert.deepEqual(await menuOpen(t), CLOSED);
      assert.deepEqual(await remembered(t), [], 'closing picks nothing');
    });
  });

  it('opens About and asks the program to quit', async () => {
    await suite.run({}, async (t) => {
      const { page } = t;
      await page.click('#menu-btn');
      await page.click('#top-menu [data-menu="about"]');
      assert.equal(await visible(t, '#about-dialog'), true);
      assert.equal(await page.textContent('#about-version'), 'v1.2.3');
      await page.keyboard.press('Escape');
      assert.equal(await visible(t, '#about-dialog'), false);
      assert.equal(await focusedId(t), 'menu-btn', 'About gives the focus back where it was');

      assert.equal((await t.methods()).includes('Quit'), false);
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await t.settle();
      assert.equal((await t.methods()).filter((m) => m === 'Quit').length, 1);
    });
  });

  it('says so when the program refuses to quit', async () => {
    await suite.run({ shell: { responses: { Quit: { error: 'the program cannot be ended from here' } } } }, async (t) => {
      await t.page.click('#menu-btn');
      await t.page.click('#top-menu [data-menu="quit"]');
      await t.settle();
      await t.page.locator('text=the program cannot be ended from here').waitFor();
    });
  });
});

describe('the view kept between runs', () => {
  it('opens on the board when the board was last in front, without telling it back', async () => {
    await suite.run({ shell: { lastView: 'board' } }, async (t) => {
      await t.page.locator('#board-area').waitFor({ state: 'visible' });
      assert.equal(await visible(t, '.log-area'), false);
      assert.equal(await t.page.getAttribute('#view-board', 'aria-pressed'), 'true');
      await t.page.click('#menu-btn');
      assert.deepEqual(await checkedItems(t), ['board']);
      assert.deepEqual(await remembered(t), []);
      assert.ok((await t.methods()).includes('GetStatusBoard'), 'the board is read as when opened by hand');
    });
  });

  it('stays on the log at the first start', async () => {
    await suite.run({}, async (t) => {
      await t.settle();
      assert.ok((await t.methods()).includes('GetLastView'));
      assert.equal(await visible(t, '.log-area'), true);
      assert.equal(await visible(t, '#board-area'), false);
      assert.deepEqual(await remembered(t), []);
    });
  });
});
