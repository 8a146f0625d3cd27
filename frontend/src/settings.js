// The settings editor: a modal in which the whole configuration is edited and saved. It changes
// only the keys it shows; every other key of the record (timing bands, slowOffset, keys it does
// not know) is sent back as it came.

import { BackupConfig, ClearHistory, GetConfig, GetHistoryInfo, SaveConfig } from './bridge.js';
import { customConfirm, showStatusToast } from './notices.js';
import { errorText, intervalOrDefault, state } from './state.js';
import { sizeText } from './summary.js';

const HTML_ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
  '`': '&#96;',
  '/': '&#x2F;',
  '=': '&#61;',
};

// For values placed into attributes of built markup.
export function escapeHtml(value) {
  return String(value || '').replace(/[&<>"'`/=]/g, (ch) => HTML_ESCAPES[ch]);
}

// Leading white space, an optional sign and the leading digits: "2.5" gives 2, "1e3" gives 1.
// Returns null when the text does not start with a number.
export function readWholeNumber(text) {
  const match = /^\s*([+-]?\d+)/.exec(String(text ?? ''));
  return match ? Number(match[1]) : null;
}

// A field that gives no number, or 0, saves the fallback.
export function wholeOr(text, fallback) {
  return readWholeNumber(text) || fallback;
}

export function parseRecipients(text) {
  return String(text ?? '')
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

// Which radio of the security group a settings record selects; SSL wins when both flags are set.
export function securityChoice(settings) {
  if (settings?.emailSMTP_UseSSL) return 'ssl';
  if (settings?.emailSMTP_UseTLS) return 'tls';
  return 'none';
}

export const NEW_TARGET_HOST = 'example.org';

export function newTarget() {
  return {
    labelServer: 'New Srv',
    labelName: NEW_TARGET_HOST,
    url: `https://${NEW_TARGET_HOST}`,
    expectedText: '',
    slowOffset: 0,
  };
}

// GetConfig's text as a record the editor can open.
export function parseConfigText(text) {
  if (typeof text !== 'string') throw new Error('configuration is not text');
  return JSON.parse(text);
}

function targetRowMarkup(target, index) {
  return `<div class="target-item">
  <button type="button" class="remove-target" data-index="${index}">Remove</button>
  <label>Server / Name</label>
  <div class="field-row">
    <input type="text" class="target-srv" placeholder="Server" title="Server Name" value="${escapeHtml(target?.labelServer)}">
    <input type="text" class="target-name" placeholder="Name" title="Nickname" value="${escapeHtml(target?.labelName)}">
  </div>
  <label>URL / Expected Text</label>
  <input type="text" class="target-url" placeholder="URL" title="https://${NEW_TARGET_HOST}/status" value="${escapeHtml(target?.url)}">
  <input type="text" class="target-text" placeholder="Expected Text" title="Text that must exist on the page to consider it 'UP'" value="${escapeHtml(target?.expectedText)}">
</div>`;
}

// page: { updateCountdown, requestCheck } from the status bar. onHistoryCleared: called after the
// history was cleared, so views showing it can reload.
export function createSettingsEditor(page, onHistoryCleared = () => {}) {
  const $ = (id) => document.getElementById(id);
  const modal = $('config-modal');
  const list = $('cfg-targets-list');
  const fields = {
    interval: $('cfg-interval'),
    logDays: $('cfg-log-days'),
    logMax: $('cfg-log-max'),
    emailTo: $('cfg-email-to'),
    host: $('cfg-smtp-host'),
    port: $('cfg-smtp-port'),
    user: $('cfg-smtp-user'),
    pass: $('cfg-smtp-pass'),
    none: $('cfg-smtp-none'),
    ssl: $('cfg-smtp-ssl'),
    tls: $('cfg-smtp-tls'),
  };

  const isShown = () => modal.style.display === 'flex';
  const show = () => {
    modal.style.display = 'flex';
  };
  const hide = () => {
    modal.style.display = 'none';
  };

  // The record the editor works on, made usable when there is none or its target list is not a list.
  function editedConfig() {
    if (!state.editedConfig || typeof state.editedConfig !== 'object') {
      state.editedConfig = { settings: {}, targets: [] };
    }
    if (!Array.isArray(state.editedConfig.targets)) state.editedConfig.targets = [];
    return state.editedConfig;
  }

  function renderTargets() {
    editedConfig();
    list.innerHTML = state.editedConfig.targets.map(targetRowMarkup).join('');
    for (const button of list.querySelectorAll('.remove-target')) {
      button.addEventListener('click', () => removeTarget(button.dataset.index));
    }
  }

  // Copies what was typed into the rows back into the record, so a rebuild keeps it.
  function collectTargets() {
    const targets = state.editedConfig?.targets;
    if (!Array.isArray(targets)) return;
    const column = (cls) => list.querySelectorAll(`.${cls}`);
    const srv = column('target-srv');
    const name = column('target-name');
    const url = column('target-url');
    const text = column('target-text');
    for (let n = 0; n < srv.length; n++) {
      const target = targets[n];
      if (!target || typeof target !== 'object') continue;
      target.labelServer = srv[n].value;
      target.labelName = name[n].value;
      target.url = url[n].value;
      target.expectedText = text[n].value;
    }
  }

  function removeTarget(indexText) {
    const index = parseInt(indexText, 10);
    if (Number.isNaN(index)) return;
    collectTargets();
    editedConfig().targets.splice(index, 1);
    renderTargets();
  }

  function addTarget() {
    const config = editedConfig();
    collectTargets();
    config.targets.push(newTarget());
    renderTargets();
  }

  function setSecurity(settings) {
    const choice = securityChoice(settings);
    fields.ssl.checked = choice === 'ssl';
    fields.tls.checked = choice === 'tls';
    fields.none.checked = choice === 'none';
  }

  // The mail fields are filled the same way on opening and on every refresh.
  function fillMailFields(settings) {
    const recipients = settings.emailSendTo;
    fields.emailTo.value = Array.isArray(recipients) ? recipients.join(', ') : '';
    fields.host.value = settings.emailSMTP_Host ?? '';
    fields.port.value = settings.emailSMTP_Port ?? '';
    fields.user.value = settings.emailSMTP_Username ?? '';
    fields.pass.value = settings.emailSMTP_Password ?? '';
    setSecurity(settings);
  }

  async function openSettings() {
    try {
      const config = parseConfigText(await GetConfig());
      const settings = config?.settings;
      if (!settings || typeof settings !== 'object') throw new Error('configuration has no settings');
      if (!Array.isArray(settings.emailSendTo)) throw new Error('emailSendTo is not a list');
      state.editedConfig = config;
      renderTargets();
      fields.interval.value = settings.intervalSeconds ?? '';
      fields.logDays.value = settings.logFileKeepDays ?? '';
      fields.logMax.value = settings.logViewerChecksMax ?? '';
      fillMailFields(settings);
      refreshHistoryInfo();
      show();
    } catch (error) {
      console.error('Open Config Error:', error);
    }
  }

  async function save() {
    collectTargets();
    const config = editedConfig();
    if (!config.settings || typeof config.settings !== 'object') config.settings = {};
    const settings = config.settings;
    settings.intervalSeconds = wholeOr(fields.interval.value, 60);
    settings.logFileKeepDays = wholeOr(fields.logDays.value, 10);
    settings.logViewerChecksMax = wholeOr(fields.logMax.value, 100);
    settings.emailSendTo = parseRecipients(fields.emailTo.value);
    settings.emailSMTP_Host = fields.host.value;
    settings.emailSMTP_Port = fields.port.value;
    settings.emailSMTP_Username = fields.user.value;
    settings.emailSMTP_Password = fields.pass.value;
    settings.emailSMTP_UseSSL = fields.ssl.checked;
    settings.emailSMTP_UseTLS = fields.tls.checked;
    try {
      await SaveConfig(config);
    } catch (error) {
      alert(`Save Error: ${errorText(error)}`);
      return;
    }
    state.pageInterval = intervalOrDefault(settings.intervalSeconds);
    state.secondsLeft = 0;
    page.updateCountdown();
    hide();
  }

  async function cancel() {
    hide();
    try {
      state.editedConfig = parseConfigText(await GetConfig());
    } catch (error) {
      console.error('Cancel Reload Config Error:', error);
    }
  }

  async function reset() {
    const yes = await customConfirm('Are you sure you want to reset all settings to defaults?');
    if (!yes) {
      showStatusToast('Reset cancelled', 3000);
      return;
    }
    hide();
    showStatusToast('Backing up existing config...', 2000);
    try {
      await BackupConfig();
      const defaults = parseConfigText(await GetConfig());
      await SaveConfig(defaults);
      state.editedConfig = defaults;
      renderTargets();
      showStatusToast('Configuration refreshed', 3000);
      state.secondsLeft = 0;
      page.updateCountdown();
      page.requestCheck();
    } catch (error) {
      console.error('Reset Handler Error:', error);
      showStatusToast(`Reset failed: ${errorText(error)}`, 5000);
    }
  }

  // The History card: the store's size, and its state when it is not working as it should.
  async function refreshHistoryInfo() {
    const size = $('cfg-history-size');
    const line = $('cfg-history-state');
    try {
      const info = await GetHistoryInfo();
      size.textContent = sizeText(info?.sizeBytes);
      const trouble = info && info.state !== undefined && info.state !== 'ok';
      line.textContent = trouble ? String(info.text || info.state) : '';
      line.hidden = !trouble;
    } catch (error) {
      size.textContent = '—';
      line.textContent = `The history could not be read: ${errorText(error)}`;
      line.hidden = false;
    }
  }

  async function clearHistory() {
    const yes = await customConfirm(
      'Clear the check history of every target? Uptimes, charts, incidents and the record of mails sent are removed; the activity log stays.',
    );
    if (!yes) return;
    try {
      await ClearHistory();
      showStatusToast('History cleared', 3000);
    } catch (error) {
      showStatusToast(`Clearing the history failed: ${errorText(error)}`, 5000);
    }
    await refreshHistoryInfo();
    onHistoryCleared();
  }

  // configUpdated has already replaced the edited configuration and the page's interval and cap.
  function refreshAll() {
    if (!isShown()) return;
    console.log('Refreshing UI fields in modal');
    renderTargets();
    const settings = state.editedConfig.settings ?? {};
    fields.interval.value = state.pageInterval;
    fields.logDays.value = settings.logFileKeepDays ?? '';
    fields.logMax.value = state.viewerCap;
    fillMailFields(settings);
  }

  // settingsLoaded carries only the loop's settings: the two values the page itself follows.
  function refreshLoopFields() {
    if (!isShown()) return;
    fields.interval.value = state.pageInterval;
    fields.logMax.value = state.viewerCap;
  }

  $('config-btn').addEventListener('click', openSettings);
  $('cfg-add-target').addEventListener('click', addTarget);
  $('cfg-save').addEventListener('click', save);
  $('cfg-cancel').addEventListener('click', cancel);
  $('cfg-reset').addEventListener('click', reset);
  $('cfg-history-clear').addEventListener('click', clearHistory);

  return { openSettings, refreshAll, refreshLoopFields, isShown };
}
