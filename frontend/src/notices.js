// SPDX-License-Identifier: GPL-3.0-or-later
// Short notices stacked in the top-right corner, and a yes-or-no confirmation dialog. Both are built
// on demand at the end of the body and show their messages as text.

const STACK_ID = 'status-toast-container';
const OVERLAY_ID = 'custom-confirm-overlay';
const FADE_MS = 180;
const GAP_PX = 8;
const DEFAULT_DURATION_MS = 3000;
const MAX_TIMER_MS = 2 ** 31 - 1; // longer delays overflow the timer and fire at once

// How long a notice stays: anything but a positive number means the default.
export function noticeDuration(duration) {
  if (typeof duration !== 'number' || !(duration > 0)) return DEFAULT_DURATION_MS;
  return Math.min(duration, MAX_TIMER_MS);
}

// Top offsets of stacked notices, oldest first: each stands at its index times its own height
// plus the gap.
export function stackOffsets(heights) {
  return heights.map((height, index) => index * (height + GAP_PX));
}

function layOut(stack) {
  const items = [...stack.children];
  const offsets = stackOffsets(items.map((item) => item.offsetHeight));
  items.forEach((item, index) => {
    item.style.top = `${offsets[index]}px`;
  });
}

export function showStatusToast(message, duration) {
  let stack = document.getElementById(STACK_ID);
  if (!stack) {
    stack = document.createElement('div');
    stack.id = STACK_ID;
    document.body.append(stack);
  }

  const toast = document.createElement('div');
  toast.className = 'status-toast-item';
  toast.textContent = String(message ?? '');
  stack.append(toast);

  let timer = null;
  let dismissing = false;
  const dismiss = () => {
    if (dismissing || !toast.isConnected) return;
    dismissing = true;
    clearTimeout(timer);
    timer = null;
    toast.style.opacity = '0';
    toast.style.transform = 'translateX(12px)';
    setTimeout(() => {
      const owner = toast.parentNode;
      if (owner) {
        toast.remove();
        layOut(owner);
        if (owner.childElementCount === 0 && owner.isConnected) owner.remove();
      }
    }, FADE_MS);
  };
  toast.removeToast = dismiss;

  requestAnimationFrame(() => {
    if (toast.parentNode) layOut(toast.parentNode);
  });
  timer = setTimeout(dismiss, noticeDuration(duration));
  return toast;
}

// Completes with true for yes, false for no. While a dialog is open, another request is refused.
export function customConfirm(message = 'Are you sure?') {
  if (document.getElementById(OVERLAY_ID)) return Promise.resolve(false);

  return new Promise((resolve) => {
    const overlay = document.createElement('div');
    overlay.id = OVERLAY_ID;
    const box = document.createElement('div');
    box.className = 'confirm-box';
    const text = document.createElement('div');
    text.className = 'confirm-message';
    text.textContent = String(message);
    const buttons = document.createElement('div');
    buttons.className = 'confirm-buttons';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'confirm-cancel';
    cancel.textContent = 'Cancel';
    const confirm = document.createElement('button');
    confirm.type = 'button';
    confirm.className = 'confirm-ok';
    confirm.textContent = 'Confirm';
    buttons.append(cancel, confirm);
    box.append(text, buttons);
    overlay.append(box);

    let answered = false;
    const answer = (value) => {
      if (answered) return;
      answered = true;
      document.removeEventListener('keydown', onKey, true);
      overlay.remove();
      resolve(value);
    };
    // Keys count wherever the focus is, so Enter says yes even with Cancel focused; the default
    // action is suppressed so the key does not also press whatever is focused.
    function onKey(event) {
      if (event.key === 'Escape') {
        event.preventDefault();
        answer(false);
      } else if (event.key === 'Enter') {
        event.preventDefault();
        answer(true);
      }
    }
    cancel.addEventListener('click', () => answer(false));
    confirm.addEventListener('click', () => answer(true));

    document.body.append(overlay);
    document.addEventListener('keydown', onKey, true);
    confirm.focus();
  });
}
