// SPDX-License-Identifier: GPL-3.0-or-later
// The Channels card of Settings: where alerts go besides mail (an ntfy topic, a webhook). Each
// channel is a row edited in place; its token is never shown: the row says whether one is stored,
// and a token typed in replaces it. "Send test" asks App to send to the channel as saved.

import { TestChannel } from './bridge.js';
import { inputState, setOption } from './settings/common.js';
import { errorText } from './state.js';

export const CHANNEL_KINDS = ['ntfy', 'webhook'];
export const CHANNEL_ALERTS = ['DOWN', 'RECOVERY', 'SLOW', 'STILL DOWN', 'CERTIFICATE'];

// An address a channel can post to: http or https, with a host.
export function checkChannelUrl(text) {
  const value = String(text ?? '').trim();
  if (value === '') return { error: 'Give the address to post to, e.g. https://ntfy.sh/my-topic.' };
  let url;
  try {
    url = new URL(value);
  } catch {
    return { error: 'Not an address: it must start with http:// or https:// and name a host.' };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return { error: 'Only http and https addresses can be used.' };
  if (!url.hostname) return { error: 'The address names no host.' };
  return { value };
}

// A name: required, unique among the channels, and not the mail's own queue.
export function checkChannelName(text, otherNames) {
  const value = String(text ?? '').trim();
  if (value === '') return { error: 'Give the channel a name.' };
  if (value === 'mail') return { error: '"mail" is the name of the mail\'s own queue.' };
  if (otherNames.includes(value)) return { error: 'Another channel has this name.' };
  return { value };
}

export function checkChannelKind(kind) {
  return CHANNEL_KINDS.includes(kind) ? { value: kind } : { error: `Unknown kind "${kind}": choose ntfy or webhook.` };
}

// The record to save for a row: what was stored, with the form's values over it. A token typed in
// replaces the stored one; "Forget" leaves none; otherwise the stored (protected) one stays.
export function channelRecord(stored, { kind, name, url, typedToken, forgetToken, alerts, off }) {
  const record = { ...(stored && typeof stored === 'object' ? stored : {}) };
  record.kind = kind;
  record.name = name.trim();
  record.url = url.trim();
  if (typedToken !== '') record.token = typedToken;
  else if (forgetToken || typeof record.token !== 'string') record.token = '';
  if (alerts.length === CHANNEL_ALERTS.length) delete record.alerts;
  else record.alerts = alerts;
  if (off) record.off = true;
  else delete record.off;
  return record;
}

export const tokenStateText = (stored, forgotten) =>
  !forgotten && typeof stored === 'string' && stored !== '' ? 'A token is stored.' : 'No token.';

const escapeText = (value) =>
  String(value ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function rowMarkup(record, index) {
  const kind = String(record.kind ?? 'ntfy');
  const kinds = CHANNEL_KINDS.includes(kind) ? CHANNEL_KINDS : [...CHANNEL_KINDS, kind];
  const wanted = Array.isArray(record.alerts) ? record.alerts : CHANNEL_ALERTS;
  const id = (part) => `cfg-channel-${index}-${part}`;
  return `
    <div class="channel-row" data-index="${index}">
      <div class="field-row">
        <select class="channel-kind" id="${id('kind')}" aria-label="Kind" aria-describedby="${id('kind')}-msg">
          ${kinds.map((k) => `<option value="${escapeText(k)}"${k === kind ? ' selected' : ''}>${escapeText(k)}</option>`).join('')}
        </select>
        <input type="text" class="channel-name" id="${id('name')}" placeholder="Name" aria-label="Name" value="${escapeText(record.name)}" aria-describedby="${id('name')}-msg">
      </div>
      <div id="${id('kind')}-msg" class="field-msg" aria-live="polite"></div>
      <div id="${id('name')}-msg" class="field-msg" aria-live="polite"></div>
      <input type="text" class="channel-url full" id="${id('url')}" placeholder="https://ntfy.sh/my-topic" aria-label="Address" value="${escapeText(record.url)}" aria-describedby="${id('url')}-msg">
      <div id="${id('url')}-msg" class="field-msg" aria-live="polite"></div>
      <div class="field-row">
        <input type="password" class="channel-token" id="${id('token')}" placeholder="Token (type to replace)" aria-label="Token" autocomplete="new-password">
        <button type="button" class="channel-forget">Forget token</button>
      </div>
      <div class="channel-token-state field-note"></div>
      <div class="channel-alerts">
        ${CHANNEL_ALERTS.map(
          (a) => `<label><input type="checkbox" class="channel-alert" value="${a}"${wanted.includes(a) ? ' checked' : ''}> ${a}</label>`,
        ).join('')}
      </div>
      <div class="test-mail-row">
        <label class="alert-switch"><input type="checkbox" class="channel-off"${record.off === true ? ' checked' : ''}> Turned off</label>
        <button type="button" class="channel-test">Send test</button>
        <button type="button" class="channel-remove">Remove</button>
        <span class="channel-test-result test-mail-result" role="status"></span>
      </div>
    </div>`;
}

// container: the card's list element; addButton: "Add channel".
export function createChannelsCard({ container, addButton }) {
  let rows = []; // { stored, forgotten, saved } per row, in order
  let absent = true; // the settings had no channels member

  function formOf(element) {
    return {
      kind: element.querySelector('.channel-kind').value,
      name: element.querySelector('.channel-name').value,
      url: element.querySelector('.channel-url').value,
      typedToken: element.querySelector('.channel-token').value,
      alerts: [...element.querySelectorAll('.channel-alert')].filter((box) => box.checked).map((box) => box.value),
      off: element.querySelector('.channel-off').checked,
    };
  }

  const elements = () => [...container.querySelectorAll('.channel-row')];

  function collectRows() {
    return elements().map((element, index) => channelRecord(rows[index].stored, { ...formOf(element), forgetToken: rows[index].forgotten }));
  }

  // Rows are rebuilt from what they hold, a typed token included, so Add and Remove lose nothing.
  function keepTyped() {
    const kept = collectRows();
    for (const [index, record] of kept.entries()) rows[index] = { ...rows[index], stored: record, forgotten: false };
    return kept;
  }

  function render(records) {
    container.innerHTML = records.map((record, index) => rowMarkup(record, index)).join('');
    for (const [index, element] of elements().entries()) {
      const row = rows[index];
      element.querySelector('.channel-token-state').textContent = tokenStateText(row.stored?.token, row.forgotten);
      element.querySelector('.channel-forget').addEventListener('click', () => {
        row.forgotten = true;
        element.querySelector('.channel-token').value = '';
        element.querySelector('.channel-token-state').textContent = tokenStateText(row.stored?.token, true);
      });
      element.querySelector('.channel-remove').addEventListener('click', () => {
        const kept = keepTyped();
        kept.splice(index, 1);
        rows.splice(index, 1);
        render(kept);
      });
      element.querySelector('.channel-test').addEventListener('click', () => sendTest(index, element));
    }
  }

  async function sendTest(index, element) {
    const result = element.querySelector('.channel-test-result');
    const button = element.querySelector('.channel-test');
    const record = channelRecord(rows[index].stored, { ...formOf(element), forgetToken: rows[index].forgotten });
    result.className = 'channel-test-result test-mail-result';
    // App tests the channel as saved: a row that differs would test something else.
    if (rows[index].saved === null || JSON.stringify(record) !== rows[index].saved) {
      result.textContent = 'Save the settings first: the test uses the saved channel.';
      result.classList.add('test-fail');
      return;
    }
    button.disabled = true;
    result.textContent = 'Sending…';
    try {
      const answer = await TestChannel(record.name);
      const status = answer?.status ? `${answer.status}` : 'no answer';
      const said = String(answer?.answer ?? '');
      result.textContent = answer?.ok ? `Delivered (${status})` : `Not delivered (${status})${said ? `: ${said}` : ''}`;
      result.classList.add(answer?.ok ? 'test-ok' : 'test-fail');
    } catch (failure) {
      result.textContent = `Not sent: ${errorText(failure)}`;
      result.classList.add('test-fail');
    } finally {
      button.disabled = false;
    }
  }

  addButton.addEventListener('click', () => {
    const kept = keepTyped();
    rows.push({ stored: null, forgotten: false, saved: null });
    render([...kept, { kind: 'ntfy', name: '', url: '', token: '' }]);
    elements().at(-1)?.querySelector('.channel-name')?.focus();
  });

  return {
    fill(settings) {
      const channels = settings.channels;
      absent = !Array.isArray(channels);
      const records = (Array.isArray(channels) ? channels : []).map((c) => (c && typeof c === 'object' ? c : {}));
      rows = records.map((record) => ({ stored: record, forgotten: false, saved: null }));
      render(records);
      // What each row saves as it stands now, so Send test knows whether it was edited since.
      for (const [index, record] of collectRows().entries()) rows[index].saved = JSON.stringify(record);
    },
    // [field, result] for each field that has a rule.
    validate() {
      const results = [];
      const names = [];
      for (const element of elements()) {
        const form = formOf(element);
        results.push([element.querySelector('.channel-kind'), checkChannelKind(form.kind)]);
        results.push([element.querySelector('.channel-name'), checkChannelName(form.name, names)]);
        results.push([element.querySelector('.channel-url'), checkChannelUrl(form.url)]);
        names.push(form.name.trim());
      }
      return results;
    },
    // The channels member; left out when there never were any.
    apply(settings) {
      const records = collectRows();
      setOption(settings, 'channels', absent && records.length === 0 ? undefined : records);
    },
    values: () => [...container.querySelectorAll('input, select')].map(inputState),
  };
}
