// SPDX-License-Identifier: GPL-3.0-or-later
// Mail you can see: each mail attempt as a notice when it happens, and the list of the latest
// attempts (from the history store) in the Mail view.

import { GetMails } from './bridge.js';
import { dateTimeText } from './chartData.js';
import { showStatusToast } from './notices.js';
import { errorText } from './state.js';

export const MAILS_SHOWN = 200;

// The notice for one mailOutcome event.
export function mailNoticeText(outcome) {
  const subject = String(outcome?.subject ?? '');
  if (outcome?.sent === true) return `Mail sent: ${subject}`;
  return `Mail not sent: ${subject}: ${String(outcome?.error ?? '')}`;
}

export function showMailNotice(outcome) {
  // A failure stays longer: it usually asks for the settings to be mended.
  showStatusToast(mailNoticeText(outcome), outcome?.sent === true ? 4000 : 8000);
}

// list: the element the table goes in; error: the element for a failed read.
export function createMailList({ list, error }) {
  let asked = 0;

  function show(mails) {
    const rows = (Array.isArray(mails) ? mails : []).filter((m) => m && typeof m.at === 'number');
    if (rows.length === 0) {
      const none = document.createElement('div');
      none.className = 'detail-none';
      none.textContent = 'No mails have been sent yet.';
      list.replaceChildren(none);
      return;
    }
    const table = document.createElement('table');
    table.className = 'detail-table mail-table';
    const head = table.createTHead().insertRow();
    for (const heading of ['Time', 'Subject', 'Recipients', 'Result']) {
      const cell = document.createElement('th');
      cell.textContent = heading;
      head.append(cell);
    }
    const body = table.createTBody();
    for (const mail of rows) {
      const row = body.insertRow();
      row.className = mail.sent === true ? 'mail-row sent' : 'mail-row failed';
      row.insertCell().textContent = dateTimeText(mail.at);
      row.insertCell().textContent = String(mail.subject ?? '');
      row.insertCell().textContent = String(mail.recipients ?? '');
      const result = row.insertCell();
      if (mail.sent === true) {
        result.textContent = 'sent';
        result.className = 'mail-sent';
      } else {
        result.textContent = `not sent: ${String(mail.error ?? '')}`;
        result.className = 'mail-failed';
      }
    }
    list.replaceChildren(table);
  }

  // The latest answer wins; an older one arriving late is dropped.
  async function refresh() {
    const id = ++asked;
    try {
      const mails = await GetMails(MAILS_SHOWN);
      if (id !== asked) return;
      error.hidden = true;
      show(mails);
    } catch (failure) {
      if (id !== asked) return;
      error.textContent = `The mails could not be read: ${errorText(failure)}`;
      error.hidden = false;
    }
  }

  return { refresh };
}
