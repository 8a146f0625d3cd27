// SPDX-License-Identifier: GPL-3.0-or-later
// The settings editor: a modal in which the whole configuration is edited and saved. It changes
// only the keys it shows; every other key of the record (timing bands, slowOffset, keys it does
// not know) is sent back as it came. Each card of the modal is a module of settings/; the editor
// opens, checks, saves and closes them together.

import { createChannelsCard } from './channels.js';
import { BackupConfig, GetConfig, GetDefaultConfig, SaveConfig } from './bridge.js';
import { backupTime, fileProblem } from './configTrouble.js';
import { customConfirm, showStatusToast } from './notices.js';
import { errorText, intervalOrDefault, state } from './state.js';
import { createAlertsCard } from './settings/alertsCard.js';
import { dropEndedMutes, editedConfig, showFieldMessage } from './settings/common.js';
import { createDesktopCard } from './settings/desktopCard.js';
import { createHistoryCard } from './settings/historyCard.js';
import { createMailCard } from './settings/mailCard.js';
import { createMonitorCard } from './settings/monitorCard.js';
import { createTargetsCard } from './settings/targetsCard.js';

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

export const LOAD_WARNING = 'config.json could not be loaded; saving replaces it (the broken file is kept beside it).';

// page: { updateCountdown, requestCheck } from the status bar. onHistoryCleared: called after the
// history was cleared, so views showing it can reload.
export function createSettingsEditor(page, onHistoryCleared = () => {}) {
  const $ = (id) => document.getElementById(id);
  const modal = $('config-modal');
  const banner = $('config-banner');
  const loadWarning = $('cfg-load-warning');
  const desktop = createDesktopCard(modal);
  const targets = createTargetsCard({ validate });
  const monitor = createMonitorCard();
  const mail = createMailCard();
  const alerts = createAlertsCard({ validate });
  const channels = createChannelsCard({ container: $('cfg-channels-list'), addButton: $('cfg-channel-add') });
  const historyCard = createHistoryCard(onHistoryCleared);
  // The cards that hold settings keys, in the order Save writes them. Each fills its fields from
  // the settings, checks them ([field, result] pairs), writes its keys at Save given how to read a
  // checked field's value, and gives its fields' values for the unsaved-changes check.
  const settingsCards = [monitor, mail, desktop, alerts, channels];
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

  // Checks every field, shows each message beside its field and returns how to read the values
  // Save would write, or the first field in error.
  function validate() {
    // Save sends the user to the first wrong field in this order.
    const results = [
      ...monitor.validate(),
      ...mail.validate(),
      ...alerts.validate(),
      ...targets.validate(),
      ...alerts.validateCertDays(),
      ...channels.validate(),
    ];
    let firstWrong = null;
    for (const [field, result] of results) {
      // The message is the first description; an explanation may follow it.
      const describedBy = field.getAttribute('aria-describedby')?.split(/\s+/)[0];
      const message = describedBy ? $(describedBy) : messageOf(field);
      if (message) showFieldMessage(field, message, result);
      if (result.error && !firstWrong) firstWrong = field;
    }
    if (firstWrong) return { firstWrong };
    const checked = new Map(results);
    return { value: (field) => checked.get(field).value };
  }

  // Everything the user can change, as one text.
  const snapshot = () => JSON.stringify([targets, ...settingsCards].map((card) => card.values()));

  function markClean() {
    baseline = snapshot();
  }

  const isDirty = () => isShown() && baseline !== null && snapshot() !== baseline;

  function fillFrom(config) {
    state.editedConfig = config;
    targets.fill();
    for (const card of settingsCards) card.fill(config.settings);
    mail.clearTestResult();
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
    return LOAD_WARNING;
  }

  async function openSettings() {
    if (isShown()) return;
    try {
      const { config, warning } = await loadForEditing();
      fillFrom(config);
      loadWarning.textContent = warning ?? '';
      loadWarning.hidden = !warning;
      validate();
      historyCard.refresh();
      desktop.refreshAutostart();
      show();
      markClean();
    } catch (error) {
      console.error('Open Config Error:', error);
    }
  }

  async function save() {
    targets.collect();
    const checked = validate();
    if (!checked.value) {
      checked.firstWrong.focus();
      checked.firstWrong.scrollIntoView({ block: 'center' });
      showStatusToast('Correct the marked fields before saving.', 4000);
      return;
    }
    const config = editedConfig();
    if (!config.settings || typeof config.settings !== 'object') config.settings = {};
    const settings = config.settings;
    for (const card of settingsCards) card.apply(settings, checked.value);
    targets.apply(config);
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
      targets.render();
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

  // configUpdated has already replaced the edited configuration and the page's interval and cap.
  function refreshAll() {
    if (!isShown()) return;
    console.log('Refreshing UI fields in modal');
    targets.render();
    const settings = state.editedConfig.settings ?? {};
    // The channels' rows are left as they stand: they are filled on opening only.
    for (const card of [monitor, mail, desktop, alerts]) card.fill(settings);
    monitor.showLoop();
    validate();
    markClean();
  }

  // settingsLoaded carries only the loop's settings: the two values the page itself follows.
  // What the user typed elsewhere still counts as unsaved.
  function refreshLoopFields() {
    if (!isShown()) return;
    const before = snapshot();
    const dirty = baseline !== null && before !== baseline;
    monitor.showLoop();
    validate();
    if (!dirty) markClean();
  }

  $('config-btn').addEventListener('click', openSettings);
  $('cfg-save').addEventListener('click', save);
  $('cfg-cancel').addEventListener('click', cancel);
  $('cfg-reset').addEventListener('click', reset);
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
    setNotificationsUnavailable: desktop.setNotificationsUnavailable,
  };
}
