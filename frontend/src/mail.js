// SPDX-License-Identifier: GPL-3.0-or-later
// Alerts you can see: each delivery attempt as a notice when it happens, and the outbox (what was
// sent, what still waits for its next try, what was given up), by mail and to every channel, in
// the Alerts view.

import { DiscardOutbox, GetOutbox, RetryOutbox } from './bridge.js';
import { dateText, dateTimeText } from './chartData.js';
import { showStatusToast } from './notices.js';
import { errorText } from './state.js';

export const MAILS_SHOWN = 200;

const isTime = (value) => typeof value === 'number' && Number.isFinite(value);

// A time as the Mail view and its notices give it: "14:05" today, "2026-01-04 23:50" on any other
// day, so a mail that waited overnight does not read as this afternoon's.
export function whenText(ms, now) {
  const full = dateTimeText(ms);
  return dateText(ms) === dateText(now) ? full.slice(11) : full;
}

const isMail = (destination) => destination === undefined || destination === null || destination === 'mail';

// "Mail", or the channel by its name, as the view's Channel column and the notices name it.
export const destinationText = (destination) => (isMail(destination) ? 'Mail' : String(destination));

// The notice for one mailOutcome event (a channel's deliveries come as the same event).
export function mailNoticeText(outcome, now = Date.now()) {
  const subject = String(outcome?.subject ?? '');
  const what = isMail(outcome?.destination) ? 'Mail' : `Alert to ${outcome.destination}`;
  if (outcome?.sent === true) return `${what} sent: ${subject}`;
  if (outcome?.dropped === true) return `${what} dropped after 24 h: ${subject}`;
  const failed = `${what} not sent: ${subject}: ${String(outcome?.error ?? '')}`;
  return isTime(outcome?.nextAt) ? `${failed} (next try ${whenText(outcome.nextAt, now)})` : failed;
}

export function showMailNotice(outcome) {
  // A failure stays longer: it usually asks for the settings to be mended.
  showStatusToast(mailNoticeText(outcome), outcome?.sent === true ? 4000 : 8000);
}

// The state cell of an outbox entry.
export function outboxStateText(entry, now) {
  const error = String(entry?.lastError ?? '');
  const at = (ms) => (isTime(ms) ? whenText(ms, now) : '—');
  switch (entry?.state) {
    case 'sent':
      return isTime(entry.doneAt) ? `sent ${whenText(entry.doneAt, now)}` : 'sent';
    case 'dropped':
      return `dropped after 24 h: ${error}`;
    case 'waiting': {
      // Held back while the computer has no network: its attempts say nothing about the server.
      if (entry.held === true) return 'waiting — computer offline';
      const attempts = Number.isInteger(entry.attempts) && entry.attempts > 0 ? entry.attempts : 0;
      if (attempts === 0) return `waiting — first try at ${at(entry.nextAt)}`;
      return `waiting — attempt ${attempts} failed: ${error}; next try ${at(entry.nextAt)}`;
    }
    default:
      return String(entry?.state ?? '');
  }
}

// The banner over the list while deliveries fail; null while they do not.
export function failingBannerText(failingSince, now) {
  return isTime(failingSince) ? `Mail delivery failing since ${whenText(failingSince, now)}` : null;
}

// The banner for an answer that lists every destination's failure: one line each, mail first;
// null while none fails.
export function failingBannersText(answer, now) {
  const lines = [];
  const failing = answer?.failing && typeof answer.failing === 'object' ? answer.failing : {};
  const mail = failingBannerText(answer?.failingSince ?? failing.mail, now);
  if (mail) lines.push(mail);
  for (const [destination, since] of Object.entries(failing))
    if (!isMail(destination) && isTime(since)) lines.push(`Delivery to ${destination} failing since ${whenText(since, now)}`);
  return lines.length ? lines.join('\n') : null;
}

const STATE_CLASS = { sent: 'mail-sent', waiting: 'mail-waiting', dropped: 'mail-failed' };

// list: the element the table goes in; banner: the element for the failing-since line; error: the
// element for a failed read or a failed Retry or Discard.
export function createMailList({ list, banner, error }) {
  let asked = 0; // the number of the latest read
  let loading = null;
  let again = false;
  // Entries taken off the list by Discard: id → the number of the last read whose answer may
  // still hold it (Infinity while App has not answered). Reads asked for after App removed it
  // cannot hold it, so the entry leaves this map once such an answer is in.
  const discarded = new Map();
  // A failed read is told until a read succeeds; a failed Retry or Discard until the next action.
  let errorKind = null;

  function tell(kind, text) {
    errorKind = kind;
    error.textContent = text;
    error.hidden = false;
  }

  function untell(kind) {
    if (errorKind !== kind) return;
    errorKind = null;
    error.hidden = true;
  }

  function showNone() {
    const none = document.createElement('div');
    none.className = 'detail-none';
    none.textContent = 'No alerts have been sent yet.';
    list.replaceChildren(none);
  }

  function actionButton(text, className, onClick) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = className;
    button.textContent = text;
    button.addEventListener('click', onClick);
    return button;
  }

  function rowOf(entry, now) {
    const row = document.createElement('tr');
    row.className = `mail-row ${entry.state}`;
    row.dataset.id = String(entry.id);
    row.insertCell().textContent = isTime(entry.createdAt) ? dateTimeText(entry.createdAt) : '';
    row.insertCell().textContent = destinationText(entry.destination);
    row.insertCell().textContent = String(entry.subject ?? '');
    row.insertCell().textContent = String(entry.recipients ?? '');
    const cell = row.insertCell();
    const state = document.createElement('div');
    state.className = `mail-state ${STATE_CLASS[entry.state] ?? ''}`.trim();
    state.textContent = outboxStateText(entry, now);
    cell.append(state);
    if (entry.state === 'waiting') {
      const actions = document.createElement('div');
      actions.className = 'mail-actions';
      actions.append(
        actionButton('Retry now', 'mail-retry', () => retry(entry.id, actions)),
        actionButton('Discard', 'mail-discard', () => discard(entry.id, row)),
      );
      cell.append(actions);
    }
    return row;
  }

  function show(answer, read) {
    const now = Date.now();
    for (const [id, last] of discarded) if (last < read) discarded.delete(id);
    const text = failingBannersText(answer, now);
    banner.textContent = text ?? '';
    banner.hidden = text === null;
    const entries = (Array.isArray(answer?.entries) ? answer.entries : []).filter(
      (entry) => entry && typeof entry === 'object' && !discarded.has(entry.id),
    );
    if (entries.length === 0) {
      showNone();
      return;
    }
    const table = document.createElement('table');
    table.className = 'detail-table mail-table';
    const head = table.createTHead().insertRow();
    for (const heading of ['Time', 'Channel', 'Subject', 'Recipients', 'State']) {
      const cell = document.createElement('th');
      cell.textContent = heading;
      head.append(cell);
    }
    table.createTBody().append(...entries.map((entry) => rowOf(entry, now)));
    list.replaceChildren(table);
  }

  // One read at a time, and a refresh asked for meanwhile runs once its answer is in: a burst of a
  // thousand changes costs two reads, answers arrive in the order asked, and the list always ends
  // on the latest one.
  function refresh() {
    if (loading) {
      again = true;
      return loading;
    }
    loading = (async () => {
      do {
        again = false;
        const read = ++asked;
        try {
          const answer = await GetOutbox(MAILS_SHOWN);
          untell('read');
          show(answer, read);
        } catch (failure) {
          tell('read', `The alerts could not be read: ${errorText(failure)}`);
        }
      } while (again);
      loading = null;
    })();
    return loading;
  }

  async function retry(id, actions) {
    untell('action');
    for (const button of actions.children) button.disabled = true;
    try {
      await RetryOutbox(id);
    } catch (failure) {
      tell('action', `The alert could not be retried: ${errorText(failure)}`);
    } finally {
      for (const button of actions.children) button.disabled = false;
    }
    await refresh();
  }

  // The row goes at once; should App refuse, the next read brings it back.
  async function discard(id, row) {
    untell('action');
    discarded.set(id, Infinity);
    const body = row.parentNode;
    row.remove();
    if (body && body.rows.length === 0) showNone();
    try {
      await DiscardOutbox(id);
      discarded.set(id, asked);
    } catch (failure) {
      discarded.delete(id);
      tell('action', `The alert could not be discarded: ${errorText(failure)}`);
    }
    await refresh();
  }

  return { refresh };
}
