// SPDX-License-Identifier: GPL-3.0-or-later
// The Mail card of Settings: the SMTP server, its security, the recipients, and "Send test mail",
// which sends with the form as it stands, saved or not.

import { SendTestMail } from '../bridge.js';
import { checkPort, checkRecipients, securityWarning } from '../fieldRules.js';
import { errorText } from '../state.js';
import { inputState } from './common.js';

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

export function createMailCard() {
  const $ = (id) => document.getElementById(id);
  const emailTo = $('cfg-email-to');
  const host = $('cfg-smtp-host');
  const port = $('cfg-smtp-port');
  const user = $('cfg-smtp-user');
  const pass = $('cfg-smtp-pass');
  const none = $('cfg-smtp-none');
  const ssl = $('cfg-smtp-ssl');
  const tls = $('cfg-smtp-tls');
  const testButton = $('cfg-test-mail');
  const testResult = $('cfg-test-mail-result');

  const security = () => (ssl.checked ? 'ssl' : tls.checked ? 'tls' : 'none');

  function setSecurity(settings) {
    const choice = securityChoice(settings);
    ssl.checked = choice === 'ssl';
    tls.checked = choice === 'tls';
    none.checked = choice === 'none';
  }

  // Sends with the form's values as they stand, saved or not. The password field holds the
  // stored (protected) form until it is changed, which App knows how to read.
  async function sendTestMail() {
    const hostName = host.value.trim();
    const portResult = checkPort(port.value, hostName);
    const recipients = checkRecipients(emailTo.value);
    let problem = '';
    if (!hostName) problem = 'Enter the SMTP host first.';
    else if (portResult.error) problem = portResult.error;
    else if (recipients.error) problem = recipients.error;
    else if (recipients.value.length === 0) problem = 'Enter at least one recipient first.';
    if (problem) {
      testResult.textContent = problem;
      testResult.className = 'test-mail-result failed';
      return;
    }
    const settings = testMailSettings({
      host: host.value,
      port: portResult.value,
      user: user.value,
      pass: pass.value,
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

  testButton.addEventListener('click', sendTestMail);

  return {
    // The same on opening and on every refresh.
    fill(settings) {
      const recipients = settings.emailSendTo;
      emailTo.value = Array.isArray(recipients) ? recipients.join(', ') : '';
      host.value = settings.emailSMTP_Host ?? '';
      port.value = settings.emailSMTP_Port ?? '';
      user.value = settings.emailSMTP_Username ?? '';
      pass.value = settings.emailSMTP_Password ?? '';
      setSecurity(settings);
    },
    // A test told for the record that was open before says nothing about this one.
    clearTestResult() {
      testResult.textContent = '';
      testResult.className = 'test-mail-result';
    },
    // The security radios only change the port's warning, never whether it is right.
    validate: () => [
      [port, { ...checkPort(port.value, host.value), warning: securityWarning(port.value, security()) }],
      [emailTo, checkRecipients(emailTo.value)],
    ],
    apply(settings, value) {
      settings.emailSMTP_Port = value(port);
      settings.emailSendTo = value(emailTo);
      settings.emailSMTP_Host = host.value;
      settings.emailSMTP_Username = user.value;
      settings.emailSMTP_Password = pass.value;
      settings.emailSMTP_UseSSL = ssl.checked;
      settings.emailSMTP_UseTLS = tls.checked;
    },
    values: () => [emailTo, host, port, user, pass, none, ssl, tls].map(inputState),
  };
}
