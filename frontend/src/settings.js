// SPDX-License-Identifier: GPL-3.0-or-later
// The settings editor: a modal in which the whole configuration is edited and saved. It changes
// only the keys it shows; every other key of the record (timing bands, slowOffset, keys it does
// not know) is sent back as it came.

import { createChannelsCard } from './channels.js';
import {
  BackupConfig,
  ClearHistory,
  GetConfig,
  GetDefaultConfig,
  GetAutostart,
  GetHistoryInfo,
  SaveConfig,
  SetAutostart,
  SendTestMail,
} from './bridge.js';
import { MAINTENANCE_EXAMPLE, localFieldValue, maintenanceText, parseUtcTime } from './alertOptions.js';
import {
  CERT_WARN_DEFAULT,
  checkAcceptStatus,
  checkAlertAfterFailures,
  checkAlertAfterSuccesses,
  checkCertWarnDays,
  checkInterval,
  checkKeepDays,
  checkMaintenance,
  checkMuteUntil,
  checkPort,
  checkRecheckSeconds,
  checkRecipients,
  checkRemindMinutes,
  checkTargetUrl,
  checkViewerBatches,
  securityWarning,
} from './fieldRules.js';
import { backupTime, fileProblem } from './configTrouble.js';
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

// A switch is written only while it is on: a configuration that never used it is written
// exactly as before.
export function setFlag(record, key, on) {
  if (on) record[key] = true;
  else delete record[key];
  return record;
}

// A target that is not paused carries no "paused" key at all.
export function setPaused(target, paused) {
  return setFlag(target, 'paused', paused);
}

// An alert option is written only while it has a value: an empty field leaves the key out, so a
// configuration that never used it is written exactly as before.
export function setOption(record, key, value) {
  if (value === undefined) delete record[key];
  else record[key] = value;
  return record;
}

// The launch mail is sent unless the file says false: a ticked box keeps a stored true and
// otherwise writes nothing.
export function setLaunchMail(settings, on) {
  if (!on) settings.sendLaunchMail = false;
  else if (settings.sendLaunchMail !== true) delete settings.sendLaunchMail;
  return settings;
}

// A mute whose time has come means nothing any more; App drops it at its saves, and the editor at
// its own. A mute that does not read as a time is kept as written.
export function muteEnded(mutedUntil, now) {
  const end = typeof mutedUntil === 'string' ? parseUtcTime(mutedUntil) : null;
  return end !== null && end <= now;
}

export function dropEndedMutes(config, now) {
  const settings = config?.settings;
  if (settings && typeof settings === 'object' && muteEnded(settings.mutedUntil, now)) delete settings.mutedUntil;
  for (const target of Array.isArray(config?.targets) ? config.targets : []) {
    if (target && typeof target === 'object' && muteEnded(target.mutedUntil, now)) delete target.mutedUntil;
  }
  return config;
}

// What the global mute's field shows for a stored value: its local time while it is still to
// come, else nothing (an ended mute is dropped, one that does not read is kept until changed).
export function muteFieldValue(mutedUntil, now) {
  const end = typeof mutedUntil === 'string' ? parseUtcTime(mutedUntil) : null;
  return end !== null && end > now ? localFieldValue(end) : '';
}

// The alert options' number fields: settings key, field id, rule.
export const ALERT_NUMBERS = [
  ['alertAfterFailures', 'cfg-alert-failures', checkAlertAfterFailures],
  ['recheckSeconds', 'cfg-recheck-seconds', checkRecheckSeconds],
  ['alertAfterSuccesses', 'cfg-alert-successes', checkAlertAfterSuccesses],
  ['remindEveryMinutes', 'cfg-remind-minutes', checkRemindMinutes],
];

// The desktop switches of the settings, each a checkbox of the Desktop card.
export const DESKTOP_SWITCHES = [
  ['notificationsOff', 'cfg-notifications-off', 'No desktop notifications'],
  ['keepMonitoringWhenClosed', 'cfg-keep-monitoring', 'Keep monitoring when the window is closed'],
];

const desktopMarkup = `
      <div class="config-section" role="heading" aria-level="4">Desktop</div>
      <div class="config-card desktop-card">
${DESKTOP_SWITCHES.map(
  ([, id, text]) => `        <label class="desktop-switch"><input type="checkbox" id="${id}"> ${text}</label>`,
).join('\n')}
        <div id="cfg-notifications-state" class="history-state" hidden></div>
      </div>`;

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

// GetConfig's text as a record with settings, or an error saying why it is not one.
export function editableConfig(text) {
  const config = parseConfigText(text);
  const settings = config?.settings;
  if (!settings || typeof settings !== 'object' || Array.isArray(settings)) {
    throw new Error('configuration has no settings');
  }
  return config;
}

// The editor's mail fields as the settings record SendTestMail takes.
export function testMailSettings({ host, port, user, pass, security, recipients }) {
  return {
    emailSMTP_Host: host,
    emailSMTP_Port: port,
    emailSMTP_Username: user,
    emailSMTP_Password: pass,
    emailSMTP_UseSSL: security === 'ssl',
    emailSMTP_UseTLS: security === 'tls',
    emailSendTo: recipients,
  };
}

export const LOAD_WARNING = 'config.json could not be loaded; saving replaces it (the broken file is kept beside it).';

// The message beside a field: an error marks the field invalid and blocks Save; a warning only
// informs. The field names its message through aria-describedby (set in the markup).
export function showFieldMessage(field, message, { error = '', warning = '' } = {}) {
  const text = error || warning;
  if (message.textContent !== text) message.textContent = text;
  message.classList.toggle('error', Boolean(error));
  message.classList.toggle('warning', !error && Boolean(warning));
  if (error) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
}

export const ACCEPT_STATUS_NOTE =
  'Statuses that count as working, e.g. 200-299, 301. Empty: any status below 400 (and 401, 403, 407, 429) counts.';
export const UNEXPECTED_TEXT_NOTE = 'The target is DOWN when the page contains this text, e.g. Fatal error.';

// A target's text member, written only while it has text: a configuration that never used it is
// written exactly as before.
export function setTextMember(target, key, text) {
  return setOption(target, key, text === '' ? undefined : text);
}

// maintenance: the text the row's Maintenance field shows.
function targetRowMarkup(target, index, maintenance) {
  return `<div class="target-item">
  <button type="button" class="remove-target" data-index="${index}">Remove</button>
  <label>Server / Name</label>
  <div class="field-row">
    <input type="text" class="target-srv" placeholder="Server" title="Server Name" value="${escapeHtml(target?.labelServer)}">
    <input type="text" class="target-name" placeholder="Name" title="Nickname" value="${escapeHtml(target?.labelName)}">
  </div>
  <label>URL / Expected Text</label>
  <input type="text" class="target-url" placeholder="URL" title="https://${NEW_TARGET_HOST}/status" value="${escapeHtml(target?.url)}" aria-describedby="cfg-target-url-msg-${index}">
  <div id="cfg-target-url-msg-${index}" class="field-msg target-url-msg" aria-live="polite"></div>
  <input type="text" class="target-text" placeholder="Expected Text" title="Text that must exist on the page to consider it 'UP'" value="${escapeHtml(target?.expectedText)}">
  <label for="cfg-target-accept-${index}">Accepted status codes</label>
  <input type="text" id="cfg-target-accept-${index}" class="target-accept" placeholder="200-299, 301" value="${escapeHtml(target?.acceptStatus)}" aria-describedby="cfg-target-accept-msg-${index} cfg-target-accept-note-${index}">
  <div id="cfg-target-accept-msg-${index}" class="field-msg target-accept-msg" aria-live="polite"></div>
  <div id="cfg-target-accept-note-${index}" class="field-note target-field-note">${ACCEPT_STATUS_NOTE}</div>
  <label for="cfg-target-unexpected-${index}">Text that must not appear</label>
  <input type="text" id="cfg-target-unexpected-${index}" class="target-unexpected" placeholder="Fatal error" value="${escapeHtml(target?.unexpectedText)}" aria-describedby="cfg-target-unexpected-note-${index}">
  <div id="cfg-target-unexpected-note-${index}" class="field-note target-field-note">${UNEXPECTED_TEXT_NOTE}</div>
  <label class="target-paused-label"><input type="checkbox" class="target-paused"${target?.paused === true ? ' checked' : ''}> Paused (not checked, no alerts)</label>
  <label>Maintenance</label>
  <input type="text" class="target-maintenance" placeholder="${MAINTENANCE_EXAMPLE}" title="Days, start (HH:MM, local time) and minutes; windows separated by semicolons. No alerts during a window." aria-label="Maintenance windows" value="${escapeHtml(maintenance)}" aria-describedby="cfg-target-maintenance-msg-${index}">
  <div id="cfg-target-maintenance-msg-${index}" class="field-msg target-maintenance-msg" aria-live="polite"></div>
</div>`;
}

// page: { updateCountdown, requestCheck } from the status bar. onHistoryCleared: called after the
// history was cleared, so views showing it can reload.
export function createSettingsEditor(page, onHistoryCleared = () => {}) {
  const $ = (id) => document.getElementById(id);
  const modal = $('config-modal');
  // The Desktop card stands before the History card.
  const historyHeading = modal.querySelector('.history-card')?.previousElementSibling;
  if (historyHeading) historyHeading.insertAdjacentHTML('beforebegin', desktopMarkup);
  else modal.querySelector('.config-body').insertAdjacentHTML('beforeend', desktopMarkup);
  const list = $('cfg-targets-list');
  const banner = $('config-banner');
  const loadWarning = $('cfg-load-warning');
  const testButton = $('cfg-test-mail');
  const testResult = $('cfg-test-mail-result');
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
    launchMail: $('cfg-launch-mail'),
    muteUntil: $('cfg-mute-until'),
    certWarn: $('cfg-cert-warn'),
    certDays: $('cfg-cert-days'),
  };
  const certDaysRow = $('cfg-cert-days-row');
  const channels = createChannelsCard({ container: $('cfg-channels-list'), addButton: $('cfg-channel-add') });
  const alertNumbers = ALERT_NUMBERS.map(([key, id, rule]) => ({ key, field: $(id), rule }));
  const switches = DESKTOP_SWITCHES.map(([key, id]) => [key, $(id)]);
  // What each target's Maintenance field holds while it differs from the stored windows, so the
  // text survives the rows being rebuilt (Add, Remove) until it is saved or dropped.
  let typedMaintenance = new WeakMap();
  // The global mute's field as it was filled: left so, the stored value is kept as it stands.
  let muteFilled = '';
  const messageOf = (field) => $(`${field.id}-msg`);
  // The form as it was filled, to tell whether closing would lose anything.
  let baseline = null;

  const isShown = () => modal.style.display === 'flex';
  const show = () => {
    modal.style.display = 'flex';
  };
  const hide = () => {
    modal.style.display = 'none';
  };

  // A configuration that cannot be used is told in a banner under the top bar until a save
  // replaces it.
  function showBanner(text) {
    banner.textContent = text ?? '';
    banner.hidden = !text;
  }

  // config.json failed to load at start: the program runs on the defaults, and so does the editor.
  function setConfigError(text) {
    state.configError = text ? String(text) : null;
    // The trouble banner (configTrouble.js) tells a file that did not load at start, with what
    // can be done about it; the plain text is for a page that was not told more.
    if (!state.configError) state.configTrouble = null;
    if (!state.configTrouble) showBanner(state.configError);
  }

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
    list.innerHTML = state.editedConfig.targets
      .map((target, index) => targetRowMarkup(target, index, typedMaintenance.get(target) ?? maintenanceText(target?.maintenance)))
      .join('');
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
    const paused = column('target-paused');
    const maintenance = column('target-maintenance');
    const accept = column('target-accept');
    const unexpected = column('target-unexpected');
    for (let n = 0; n < srv.length; n++) {
      const target = targets[n];
      if (!target || typeof target !== 'object') continue;
      target.labelServer = srv[n].value;
      target.labelName = name[n].value;
      target.url = url[n].value;
      target.expectedText = text[n].value;
      setPaused(target, paused[n]?.checked === true);
      // Kept as typed, right or wrong, so a rebuild shows it again; Save writes it only once valid.
      if (accept[n]) setTextMember(target, 'acceptStatus', accept[n].value);
      if (unexpected[n]) setTextMember(target, 'unexpectedText', unexpected[n].value);
      const typed = maintenance[n]?.value;
      if (typed === undefined || typed === maintenanceText(target.maintenance)) typedMaintenance.delete(target);
      else typedMaintenance.set(target, typed);
    }
  }

  // The windows typed into a row replace the stored ones (Save, after validate()): none when
  // the field is empty, and the stored list untouched when the field still shows it.
  function applyMaintenance(target) {
    if (!typedMaintenance.has(target)) return;
    const { value } = checkMaintenance(typedMaintenance.get(target));
    setOption(target, 'maintenance', value);
    typedMaintenance.delete(target);
  }

  function removeTarget(indexText) {
    const index = parseInt(indexText, 10);
    if (Number.isNaN(index)) return;
    collectTargets();
    editedConfig().targets.splice(index, 1);
    renderTargets();
    validate();
  }

  function addTarget() {
    const config = editedConfig();
    collectTargets();
    config.targets.push(newTarget());
    renderTargets();
    validate();
  }

  function setSecurity(settings) {
    const choice = securityChoice(settings);
    fields.ssl.checked = choice === 'ssl';
    fields.tls.checked = choice === 'tls';
    fields.none.checked = choice === 'none';
  }

  const security = () => (fields.ssl.checked ? 'ssl' : fields.tls.checked ? 'tls' : 'none');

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

  function fillSwitches(settings) {
    for (const [key, box] of switches) box.checked = settings[key] === true;
  }

  function fillAlertFields(settings) {
    for (const { key, field } of alertNumbers) field.value = settings[key] ?? '';
    fields.launchMail.checked = settings.sendLaunchMail !== false;
    muteFilled = muteFieldValue(settings.mutedUntil, Date.now());
    fields.muteUntil.value = muteFilled;
    const days = settings.certWarnDays;
    const warn = Array.isArray(days) && days.length > 0;
    fields.certWarn.checked = warn;
    fields.certDays.value = warn ? days.join(', ') : '';
    certDaysRow.hidden = !warn;
  }

  // Turned on, the warnings offer the usual days; turned off, the days stay in the hidden field
  // until the modal closes, so a switch flicked by mistake loses nothing.
  function changeCertWarn() {
    const on = fields.certWarn.checked;
    if (on && fields.certDays.value.trim() === '') fields.certDays.value = CERT_WARN_DEFAULT.join(', ');
    certDaysRow.hidden = !on;
  }

  // A number field holding text the browser cannot read ("1e", "--") reports an empty value;
  // its own flag says something is typed there all the same.
  const numberText = (field) => (field.validity?.badInput ? 'not a number' : field.value);

  // Checks every field, shows each message beside its field and returns the values Save would
  // write, or null with the first field in error.
  function validate() {
    const results = [
      [fields.interval, checkInterval(numberText(fields.interval))],
      [fields.logDays, checkKeepDays(numberText(fields.logDays))],
      [fields.logMax, checkViewerBatches(numberText(fields.logMax))],
      [fields.port, checkPort(fields.port.value, fields.host.value)],
      [fields.emailTo, checkRecipients(fields.emailTo.value)],
    ];
    for (const { field, rule } of alertNumbers) results.push([field, rule(numberText(field))]);
    // Left as it was filled, the mute is kept as stored (one that has since ended is dropped).
    const muteText = numberText(fields.muteUntil);
    results.push([fields.muteUntil, muteText === muteFilled ? { value: undefined } : checkMuteUntil(muteText, Date.now())]);
    for (const input of list.querySelectorAll('.target-url')) results.push([input, checkTargetUrl(input.value)]);
    for (const input of list.querySelectorAll('.target-maintenance')) results.push([input, checkMaintenance(input.value)]);
    for (const input of list.querySelectorAll('.target-accept')) results.push([input, checkAcceptStatus(input.value)]);
    // Off, the days are not asked for (and their message goes).
    const certWarn = fields.certWarn.checked;
    results.push([fields.certDays, certWarn ? checkCertWarnDays(fields.certDays.value) : { value: undefined }]);
    results.push(...channels.validate());
    let firstWrong = null;
    for (const [field, result] of results) {
      const warning = field === fields.port ? securityWarning(fields.port.value, security()) : '';
      // The message is the first description; an explanation may follow it.
      const describedBy = field.getAttribute('aria-describedby')?.split(/\s+/)[0];
      const message = describedBy ? $(describedBy) : messageOf(field);
      if (message) showFieldMessage(field, message, { error: result.error, warning });
      if (result.error && !firstWrong) firstWrong = field;
    }
    if (firstWrong) return { firstWrong };
    const value = (field) => results.find(([f]) => f === field)[1].value;
    return {
      values: {
        intervalSeconds: value(fields.interval),
        logFileKeepDays: value(fields.logDays),
        logViewerChecksMax: value(fields.logMax),
        emailSMTP_Port: value(fields.port),
        emailSendTo: value(fields.emailTo),
      },
      alertOptions: Object.fromEntries(alertNumbers.map(({ key, field }) => [key, value(field)])),
      muteChanged: muteText !== muteFilled,
      mutedUntil: value(fields.muteUntil),
      certWarnDays: value(fields.certDays),
    };
  }

  // Everything the user can change, as one text.
  function snapshot() {
    const values = Object.values(fields).map((field) =>
      field.type === 'radio' || field.type === 'checkbox' ? field.checked : field.value,
    );
    for (const { field } of alertNumbers) values.push(field.value);
    for (const [, box] of switches) values.push(box.checked);
    const rows = [...list.querySelectorAll('input'), ...channels.inputs()].map((input) =>
      input.type === 'checkbox' ? input.checked : input.value,
    );
    return JSON.stringify([values, rows]);
  }

  function markClean() {
    baseline = snapshot();
  }

  const isDirty = () => isShown() && baseline !== null && snapshot() !== baseline;

  function fillFrom(config) {
    state.editedConfig = config;
    typedMaintenance = new WeakMap();
    const settings = config.settings;
    renderTargets();
    fields.interval.value = settings.intervalSeconds ?? '';
    fields.logDays.value = settings.logFileKeepDays ?? '';
    fields.logMax.value = settings.logViewerChecksMax ?? '';
    fillMailFields(settings);
    fillSwitches(settings);
    fillAlertFields(settings);
    channels.fill(settings.channels);
    testResult.textContent = '';
    testResult.className = 'test-mail-result';
  }

  // The record to open: the file's, or the defaults when the file could not be loaded, so the
  // user can always reach Save and mend it.
  async function loadForEditing() {
    const trouble = state.configError ? state.configTrouble : null;
    if (!state.configError || trouble?.backupInForce) {
      try {
        return { config: editableConfig(await GetConfig()), warning: trouble ? loadWarningText(trouble) : null };
      } catch (error) {
        console.error('Open Config Error:', error);
        showBanner(`Could not load config: ${errorText(error)}`);
      }
    }
    return { config: editableConfig(await GetDefaultConfig()), warning: loadWarningText(trouble) };
  }

  // Which configuration the editor shows over a file that did not load, and what Save does.
  function loadWarningText(trouble) {
    const kept = 'Saving replaces config.json; the file that did not load is kept beside it.';
    if (trouble?.backupInForce && trouble.backup) {
      return `config.json did not load (${fileProblem(trouble).replace(/^config\.json /, '')}). This shows the backup from ${backupTime(trouble.backup.savedAt)} that is being monitored. ${kept}`;
    }
    if (trouble) return `config.json did not load (${fileProblem(trouble).replace(/^config\.json /, '')}). This shows the example configuration, not yours. ${kept}`;
    return 'config.json could not be loaded; saving replaces it (the broken file is kept beside it).';
  }

  async function openSettings() {
    if (isShown()) return;
    try {
      const { config, warning } = await loadForEditing();
      fillFrom(config);
      loadWarning.textContent = warning ?? '';
      loadWarning.hidden = !warning;
      validate();
      refreshHistoryInfo();
      refreshAutostart();
      show();
      markClean();
    } catch (error) {
      console.error('Open Config Error:', error);
    }
  }

  async function save() {
    collectTargets();
    const checked = validate();
    if (!checked.values) {
      checked.firstWrong.focus();
      checked.firstWrong.scrollIntoView({ block: 'center' });
      showStatusToast('Correct the marked fields before saving.', 4000);
      return;
    }
    const config = editedConfig();
    if (!config.settings || typeof config.settings !== 'object') config.settings = {};
    const settings = config.settings;
    Object.assign(settings, checked.values);
    settings.emailSMTP_Host = fields.host.value;
    settings.emailSMTP_Username = fields.user.value;
    settings.emailSMTP_Password = fields.pass.value;
    settings.emailSMTP_UseSSL = fields.ssl.checked;
    settings.emailSMTP_UseTLS = fields.tls.checked;
    for (const [key, box] of switches) setFlag(settings, key, box.checked);
    for (const [key, value] of Object.entries(checked.alertOptions)) setOption(settings, key, value);
    setLaunchMail(settings, fields.launchMail.checked);
    if (checked.muteChanged) setOption(settings, 'mutedUntil', checked.mutedUntil);
    setOption(settings, 'certWarnDays', checked.certWarnDays);
    setOption(settings, 'channels', channels.collect());
    for (const target of config.targets) if (target && typeof target === 'object') applyMaintenance(target);
    dropEndedMutes(config, Date.now());
    // Over a file that did not load, Save replaces what the user may still mean to mend by hand.
    if (state.configError) {
      const yes = await customConfirm('Replace config.json with this configuration? The file that did not load is kept beside it.');
      if (!yes) return;
    }
    try {
      await SaveConfig(config);
    } catch (error) {
      alert(`Save Error: ${errorText(error)}`);
      return;
    }
    replacedBrokenFile();
    state.pageInterval = intervalOrDefault(settings.intervalSeconds);
    state.secondsLeft = 0;
    page.updateCountdown();
    hide();
  }

  function replacedBrokenFile() {
    setConfigError(null);
    loadWarning.hidden = true;
  }

  async function cancel() {
    hide();
    try {
      state.editedConfig = parseConfigText(await GetConfig());
    } catch (error) {
      console.error('Cancel Reload Config Error:', error);
    }
  }

  // Escape: unsaved changes are dropped only when the user says so.
  async function requestClose() {
    if (!isShown()) return;
    if (isDirty()) {
      const yes = await customConfirm('Discard the unsaved changes to the settings?');
      if (!yes || !isShown()) return;
    }
    await cancel();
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
      replacedBrokenFile();
      showStatusToast('Configuration refreshed', 3000);
      state.secondsLeft = 0;
      page.updateCountdown();
      page.requestCheck();
    } catch (error) {
      console.error('Reset Handler Error:', error);
      showStatusToast(`Reset failed: ${errorText(error)}`, 5000);
    }
  }

  // Sends with the form's values as they stand, saved or not. The password field holds the
  // stored (protected) form until it is changed, which App knows how to read.
  async function sendTestMail() {
    const host = fields.host.value.trim();
    const port = checkPort(fields.port.value, host);
    const recipients = checkRecipients(fields.emailTo.value);
    let problem = '';
    if (!host) problem = 'Enter the SMTP host first.';
    else if (port.error) problem = port.error;
    else if (recipients.error) problem = recipients.error;
    else if (recipients.value.length === 0) problem = 'Enter at least one recipient first.';
    if (problem) {
      testResult.textContent = problem;
      testResult.className = 'test-mail-result failed';
      return;
    }
    const settings = testMailSettings({
      host: fields.host.value,
      port: port.value,
      user: fields.user.value,
      pass: fields.pass.value,
      security: security(),
      recipients: recipients.value,
    });
    testButton.disabled = true;
    testResult.textContent = 'Sending…';
    testResult.className = 'test-mail-result';
    try {
      await SendTestMail(settings);
      testResult.textContent = 'Test mail sent.';
      testResult.className = 'test-mail-result sent';
    } catch (error) {
      testResult.textContent = errorText(error);
      testResult.className = 'test-mail-result failed';
    } finally {
      testButton.disabled = false;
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

  // Shown in the Desktop card from then on: the switches above have no service to reach.
  function setNotificationsUnavailable(text) {
    const line = $('cfg-notifications-state');
    line.textContent = text;
    line.hidden = !text;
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
    fillSwitches(settings);
    fillAlertFields(settings);
    validate();
    markClean();
  }

  // settingsLoaded carries only the loop's settings: the two values the page itself follows.
  // What the user typed elsewhere still counts as unsaved.
  function refreshLoopFields() {
    if (!isShown()) return;
    const before = snapshot();
    const dirty = baseline !== null && before !== baseline;
    fields.interval.value = state.pageInterval;
    fields.logMax.value = state.viewerCap;
    validate();
    if (!dirty) markClean();
  }

  // Start at login is a file of the desktop session, not a setting: the switch acts at once
  // (never through Save or Cancel), shows whether the entry is there, and never counts as unsaved.
  const autostartRow = document.createElement('div');
  autostartRow.className = 'autostart-row';
  autostartRow.innerHTML =
    '<label><input type="checkbox" id="cfg-autostart" role="switch" aria-describedby="cfg-autostart-msg"> Start at login</label>' +
    '<div id="cfg-autostart-msg" class="field-msg" aria-live="polite"></div>';
  const desktopCard = modal.querySelector('.desktop-card');
  if (desktopCard) desktopCard.prepend(autostartRow);
  else {
    const card = document.createElement('div');
    card.className = 'config-card';
    card.append(autostartRow);
    modal.querySelector('.config-body').append(card);
  }
  const autostartBox = $('cfg-autostart');
  const autostartMessage = $('cfg-autostart-msg');
  const showAutostartProblem = (text) => showFieldMessage(autostartBox, autostartMessage, { error: text });

  async function refreshAutostart() {
    try {
      const found = await GetAutostart();
      autostartBox.checked = found?.enabled === true;
      autostartBox.title = found?.path ? `Entry: ${found.path}` : '';
      autostartBox.disabled = false;
      showAutostartProblem('');
    } catch (error) {
      autostartBox.checked = false;
      autostartBox.disabled = true;
      showAutostartProblem(`Start at login is not available: ${errorText(error)}`);
    }
  }

  async function changeAutostart() {
    const wanted = autostartBox.checked;
    autostartBox.disabled = true;
    try {
      const now = await SetAutostart(wanted);
      autostartBox.checked = now?.enabled === true;
      showAutostartProblem('');
      showStatusToast(autostartBox.checked ? 'Tallowick will start at login' : 'Tallowick will not start at login', 3000);
    } catch (error) {
      autostartBox.checked = !wanted;
      showAutostartProblem(`Start at login could not be changed: ${errorText(error)}`);
    } finally {
      autostartBox.disabled = false;
    }
  }
  autostartBox.addEventListener('change', changeAutostart);

  $('config-btn').addEventListener('click', openSettings);
  $('cfg-add-target').addEventListener('click', addTarget);
  $('cfg-save').addEventListener('click', save);
  $('cfg-cancel').addEventListener('click', cancel);
  $('cfg-reset').addEventListener('click', reset);
  $('cfg-history-clear').addEventListener('click', clearHistory);
  testButton.addEventListener('click', sendTestMail);
  fields.certWarn.addEventListener('change', changeCertWarn);
  $('cfg-mute-clear').addEventListener('click', () => {
    fields.muteUntil.value = '';
    validate();
  });
  // Every field is checked as it is typed; the radios change the port's warning.
  modal.querySelector('.config-body').addEventListener('input', () => validate());
  modal.querySelector('.config-body').addEventListener('change', () => validate());

  return {
    openSettings,
    refreshAll,
    refreshLoopFields,
    isShown,
    isDirty,
    requestClose,
    setConfigError,
    setNotificationsUnavailable,
  };
}
