// SPDX-License-Identifier: GPL-3.0-or-later
// The Alerts card of Settings: when an alert goes out (failures, re-check, successes, reminders),
// the launch mail, the global mute and the days certificate warnings go out at.

import { localFieldValue, parseUtcTime } from '../alertOptions.js';
import {
  CERT_WARN_DEFAULT,
  checkAlertAfterFailures,
  checkAlertAfterSuccesses,
  checkCertWarnDays,
  checkMuteUntil,
  checkRecheckSeconds,
  checkRemindMinutes,
} from '../fieldRules.js';
import { inputState, numberText, setOption } from './common.js';

// The alert options' number fields: settings key, field id, rule.
export const ALERT_NUMBERS = [
  ['alertAfterFailures', 'cfg-alert-failures', checkAlertAfterFailures],
  ['recheckSeconds', 'cfg-recheck-seconds', checkRecheckSeconds],
  ['alertAfterSuccesses', 'cfg-alert-successes', checkAlertAfterSuccesses],
  ['remindEveryMinutes', 'cfg-remind-minutes', checkRemindMinutes],
];

// The launch mail is sent unless the file says false: a ticked box keeps a stored true and
// otherwise writes nothing.
export function setLaunchMail(settings, on) {
  if (!on) settings.sendLaunchMail = false;
  else if (settings.sendLaunchMail !== true) delete settings.sendLaunchMail;
  return settings;
}

// What the global mute's field shows for a stored value: its local time while it is still to
// come, else nothing (an ended mute is dropped, one that does not read is kept until changed).
export function muteFieldValue(mutedUntil, now) {
  const end = typeof mutedUntil === 'string' ? parseUtcTime(mutedUntil) : null;
  return end !== null && end > now ? localFieldValue(end) : '';
}

// validate: checks the whole form again once the mute was cleared.
export function createAlertsCard({ validate }) {
  const $ = (id) => document.getElementById(id);
  const numbers = ALERT_NUMBERS.map(([key, id, rule]) => ({ key, field: $(id), rule }));
  const launchMail = $('cfg-launch-mail');
  const muteUntil = $('cfg-mute-until');
  const certWarn = $('cfg-cert-warn');
  const certDays = $('cfg-cert-days');
  const certDaysRow = $('cfg-cert-days-row');
  // The global mute's field as it was filled: left so, the stored value is kept as it stands.
  let muteFilled = '';
  const muteChanged = () => numberText(muteUntil) !== muteFilled;

  // Turned on, the warnings offer the usual days; turned off, the days stay in the hidden field
  // until the modal closes, so a switch flicked by mistake loses nothing.
  function changeCertWarn() {
    const on = certWarn.checked;
    if (on && certDays.value.trim() === '') certDays.value = CERT_WARN_DEFAULT.join(', ');
    certDaysRow.hidden = !on;
  }

  certWarn.addEventListener('change', changeCertWarn);
  $('cfg-mute-clear').addEventListener('click', () => {
    muteUntil.value = '';
    validate();
  });

  return {
    fill(settings) {
      for (const { key, field } of numbers) field.value = settings[key] ?? '';
      launchMail.checked = settings.sendLaunchMail !== false;
      muteFilled = muteFieldValue(settings.mutedUntil, Date.now());
      muteUntil.value = muteFilled;
      const days = settings.certWarnDays;
      const warn = Array.isArray(days) && days.length > 0;
      certWarn.checked = warn;
      certDays.value = warn ? days.join(', ') : '';
      certDaysRow.hidden = !warn;
    },
    validate() {
      const results = numbers.map(({ field, rule }) => [field, rule(numberText(field))]);
      // Left as it was filled, the mute is kept as stored (one that has since ended is dropped).
      results.push([muteUntil, muteChanged() ? checkMuteUntil(numberText(muteUntil), Date.now()) : { value: undefined }]);
      return results;
    },
    // Apart from validate(): Save sends the user to a wrong target field before these days.
    validateCertDays: () => [
      // Off, the days are not asked for (and their message goes).
      [certDays, certWarn.checked ? checkCertWarnDays(certDays.value) : { value: undefined }],
    ],
    apply(settings, value) {
      for (const { key, field } of numbers) setOption(settings, key, value(field));
      setLaunchMail(settings, launchMail.checked);
      if (muteChanged()) setOption(settings, 'mutedUntil', value(muteUntil));
      setOption(settings, 'certWarnDays', value(certDays));
    },
    values: () => [...numbers.map(({ field }) => field), launchMail, muteUntil, certWarn, certDays].map(inputState),
  };
}
