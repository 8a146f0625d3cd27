// SPDX-License-Identifier: GPL-3.0-or-later
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startSuite } from './harness.js';

let suite;
before(async () => {
  suite = await startSuite();
});
after(() => suite.close());

// Runs body on the page with its clock held and the notices module callable as window.notices.
const withNotices = (body) =>
  suite.run({ clock: true }, async (t) => {
    await t.page.evaluate(async () => {
      window.notices = await import('/src/notices.js');
    });
    await body(t);
  });

const stack = (page) =>
  page.evaluate(() => {
    const container = document.getElementById('status-toast-container');
    if (!container) return null;
    return [...container.children].map((toast) => ({
      text: toast.textContent,
      top: toast.style.top,
      transform: toast.style.transform,
    }));
  });

describe('notices', () => {
  it('stack under each other and leave in the order of their timers, then the stack goes', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      const height = await page.evaluate(() => {
        window.notices.showStatusToast('first', 1000);
        window.notices.showStatusToast('second', 2000);
        const third = window.notices.showStatusToast('third', 3000);
        return third.offsetHeight;
      });
      assert.ok(height > 20);
      await page.clock.runFor(20); // layout waits for the next animation frame
      const at = (n) => `${n * (height + 8)}px`;
      assert.deepEqual(
        (await stack(page)).map((n) => `${n.text}@${n.top}`),
        [`first@${at(0)}`, `second@${at(1)}`, `third@${at(2)}`],
      );

      const looks = await page.evaluate(() => {
        const css = (el, ...props) => props.map((p) => getComputedStyle(el)[p]).join(' | ');
        const container = document.getElementById('status-toast-container');
        const rect = container.getBoundingClientRect();
        return {
          container: css(container, 'position', 'top', 'right', 'width', 'zIndex', 'pointerEvents'),
          rightGap: window.innerWidth - rect.right,
          toast: css(
            container.firstChild,
            'position',
            'backgroundColor',
            'color',
            'padding',
            'borderRadius',
            'fontSize',
            'boxShadow',
            'transitionDuration',
            'pointerEvents',
          ),
          toastWidth: container.firstChild.offsetWidth,
          parent: container.parentNode === document.body && container === document.body.lastElementChild,
        };
      });
      assert.deepEqual(looks, {
        container: 'fixed | 20px | 20px | 320px | 10001 | none',
        rightGap: 20,
        toast:
          'absolute | rgb(17, 17, 17) | rgb(255, 255, 255) | 8px 12px | 6px | 13px | rgba(0, 0, 0, 0.2) 0px 2px 8px 0px | 0.18s | auto',
        toastWidth: 320,
        parent: true,
      });

      // The first timer starts the fade: transparent, shifted right; gone 180 ms later.
      await page.clock.runFor(980);
      const fading = (await stack(page))[0];
      assert.equal(fading.transform, 'translateX(12px)');
      await page.clock.runFor(179);
      assert.equal((await stack(page)).length, 3);
      await page.clock.runFor(1);
      assert.deepEqual(
        (await stack(page)).map((n) => `${n.text}@${n.top}`),
        [`second@${at(0)}`, `third@${at(1)}`],
      );

      await page.clock.runFor(1000 + 180);
      assert.deepEqual((await stack(page)).map((n) => n.text), ['third']);
      await page.clock.runFor(1000 + 180);
      assert.equal(await stack(page), null);
    });
  });

  it('treat a missing, zero or negative duration as 3000 ms', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      await page.evaluate(() => {
        window.notices.showStatusToast('zero', 0);
        window.notices.showStatusToast('negative', -5);
        window.notices.showStatusToast('missing');
      });
      await page.clock.runFor(2999);
      assert.deepEqual((await stack(page)).map((n) => n.transform), ['', '', '']);
      await page.clock.runFor(1);
      assert.deepEqual((await stack(page)).map((n) => n.transform), Array(3).fill('translateX(12px)'));
      await page.clock.runFor(180);
      assert.equal(await stack(page), null);
    });
  });

  it('removeToast dismisses at once, and does nothing for a notice already gone', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      await page.evaluate(() => {
        window.kept = window.notices.showStatusToast('kept', 5000);
        window.gone = window.notices.showStatusToast('gone <b>&amp;</b>', 5000);
        window.gone.removeToast();
      });
      assert.equal((await stack(page))[1].transform, 'translateX(12px)');
      await page.clock.runFor(180);
      assert.deepEqual((await stack(page)).map((n) => n.text), ['kept']);
      await page.evaluate(() => window.gone.removeToast());
      await page.clock.runFor(4820);
      // The dismissed notice's own timer must not disturb the others either.
      assert.deepEqual((await stack(page)).map((n) => `${n.text} ${n.transform}`), ['kept translateX(12px)']);
      await page.clock.runFor(180);
      assert.equal(await stack(page), null);
      assert.deepEqual(t.pageErrors, []);
    });
  });

  it('show markup characters literally', async () => {
    await withNotices(async (t) => {
      const message = '<img src=x onerror="window.__ran=1"> & <b>not bold</b>';
      const seen = await t.page.evaluate((text) => {
        const toast = window.notices.showStatusToast(text);
        return { text: toast.textContent, children: toast.children.length, ran: window.__ran ?? null };
      }, message);
      assert.deepEqual(seen, { text: message, children: 0, ran: null });
    });
  });
});

describe('confirmation dialog', () => {
  // Starts customConfirm in the page; window.answer receives its result.
  const ask = (page, message) =>
    page.evaluate((text) => {
      window.answer = undefined;
      const question = text === undefined ? window.notices.customConfirm() : window.notices.customConfirm(text);
      question.then((value) => {
        window.answer = value;
      });
    }, message);
  // The answer arrives in a microtask of the click or key press, so it is there by the next call.
  const answer = (page) => page.evaluate(() => window.answer);
  const overlayCount = (page) => page.locator('#custom-confirm-overlay').count();

  it('answers by button or key, and Enter means yes wherever the focus is', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      const cases = [
        ['click Confirm', () => page.click('#custom-confirm-overlay .confirm-ok'), true],
        ['click Cancel', () => page.click('#custom-confirm-overlay .confirm-cancel'), false],
        ['Escape', () => page.keyboard.press('Escape'), false],
        ['Enter', () => page.keyboard.press('Enter'), true],
        [
          'Enter with Cancel focused',
          async () => {
            await page.focus('#custom-confirm-overlay .confirm-cancel');
            await page.keyboard.press('Enter');
          },
          true,
        ],
      ];
      for (const [name, act, expected] of cases) {
        await ask(page, 'Proceed?');
        assert.equal(await overlayCount(page), 1, name);
        await act();
        assert.equal(await answer(page), expected, name);
        assert.equal(await overlayCount(page), 0, name);
      }
    });
  });

  it('shows its message as text, focuses Confirm and ignores backdrop clicks', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      const message = '<b>Reset</b> "all" & <img src=x onerror="window.__ran=1">';
      await ask(page, message);
      const seen = await page.evaluate(() => {
        const overlay = document.getElementById('custom-confirm-overlay');
        const box = overlay.firstElementChild;
        const css = (el, ...props) => props.map((p) => getComputedStyle(el)[p]).join(' | ');
        return {
          message: box.firstElementChild.textContent,
          markup: overlay.querySelectorAll('b, img').length,
          buttons: [...overlay.querySelectorAll('button')].map((b) => b.textContent),
          focused: document.activeElement.textContent,
          overlay: css(overlay, 'position', 'backgroundColor', 'zIndex'),
          box: css(box, 'backgroundColor', 'padding', 'borderRadius', 'maxWidth', 'boxShadow'),
          confirmButton: css(overlay.querySelector('.confirm-ok'), 'backgroundColor', 'color', 'padding', 'borderRadius'),
          ran: window.__ran ?? null,
        };
      });
      assert.deepEqual(seen, {
        message,
        markup: 0,
        buttons: ['Cancel', 'Confirm'],
        focused: 'Confirm',
        overlay: 'fixed | rgba(0, 0, 0, 0.45) | 10002',
        box: 'rgb(255, 255, 255) | 18px | 8px | 420px | rgba(0, 0, 0, 0.25) 0px 6px 24px 0px',
        confirmButton: 'rgb(37, 99, 235) | rgb(255, 255, 255) | 8px 12px | 6px',
        ran: null,
      });
      await page.mouse.click(5, 5);
      assert.equal(await overlayCount(page), 1);
      assert.equal(await page.evaluate(() => window.answer), undefined);
      await page.keyboard.press('Escape');
      assert.equal(await answer(page), false);
    });
  });

  it('refuses a second question while one is open and leaves the first untouched', async () => {
    await withNotices(async (t) => {
      const { page } = t;
      await ask(page);
      assert.equal(await page.locator('#custom-confirm-overlay .confirm-message').textContent(), 'Are you sure?');
      const second = await page.evaluate(() => window.notices.customConfirm('Another?'));
      assert.equal(second, false);
      assert.equal(await overlayCount(page), 1);
      assert.equal(await page.locator('#custom-confirm-overlay .confirm-message').textContent(), 'Are you sure?');
      await page.keyboard.press('Enter');
      assert.equal(await answer(page), true);
    });
  });
});
