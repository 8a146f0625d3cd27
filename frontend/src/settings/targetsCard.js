// SPDX-License-Identifier: GPL-3.0-or-later
// The targets list of Settings: a row per target, edited in place. Rows are rebuilt on Add and
// Remove, so what was typed is copied back into the record first.

import { MAINTENANCE_EXAMPLE, maintenanceText } from '../alertOptions.js';
import { checkAcceptStatus, checkMaintenance, checkTargetUrl } from '../fieldRules.js';
import { state } from '../state.js';
import { editedConfig, escapeHtml, inputState, setFlag, setOption } from './common.js';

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

// A target that is not paused carries no "paused" key at all.
export function setPaused(target, paused) {
  return setFlag(target, 'paused', paused);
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

// validate: checks the whole form again once a row was added or removed.
export function createTargetsCard({ validate }) {
  const list = document.getElementById('cfg-targets-list');
  // What each target's Maintenance field holds while it differs from the stored windows, so the
  // text survives the rows being rebuilt (Add, Remove) until it is saved or dropped.
  let typedMaintenance = new WeakMap();

  function render() {
    editedConfig();
    list.innerHTML = state.editedConfig.targets
      .map((target, index) => targetRowMarkup(target, index, typedMaintenance.get(target) ?? maintenanceText(target?.maintenance)))
      .join('');
    for (const button of list.querySelectorAll('.remove-target')) {
      button.addEventListener('click', () => removeTarget(button.dataset.index));
    }
  }

  // Copies what was typed into the rows back into the record, so a rebuild keeps it.
  function collect() {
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
    collect();
    editedConfig().targets.splice(index, 1);
    render();
    validate();
  }

  function addTarget() {
    const config = editedConfig();
    collect();
    config.targets.push(newTarget());
    render();
    validate();
  }

  document.getElementById('cfg-add-target').addEventListener('click', addTarget);

  return {
    // Rows for the record just opened: nothing typed into the previous one carries over.
    fill() {
      typedMaintenance = new WeakMap();
      render();
    },
    render,
    collect,
    validate() {
      const results = [];
      for (const input of list.querySelectorAll('.target-url')) results.push([input, checkTargetUrl(input.value)]);
      for (const input of list.querySelectorAll('.target-maintenance')) results.push([input, checkMaintenance(input.value)]);
      for (const input of list.querySelectorAll('.target-accept')) results.push([input, checkAcceptStatus(input.value)]);
      return results;
    },
    apply(config) {
      for (const target of config.targets) if (target && typeof target === 'object') applyMaintenance(target);
    },
    values: () => [...list.querySelectorAll('input')].map(inputState),
  };
}
