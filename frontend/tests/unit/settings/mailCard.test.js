// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { parseRecipients, securityChoice, testMailSettings } from '../../../src/settings/mailCard.js';

describe('parseRecipients', () => {
  it.each([
    [' a@x.org ,b@y.org,, c@z.org ,', ['a@x.org', 'b@y.org', 'c@z.org']],
    ['a@x.org\nb@y.org', ['a@x.org\nb@y.org']],
    ['', []],
    [' , ,', []],
    ['\ta@x.org\n', ['a@x.org']],
  ])('%j → %j', (text, list) => {
    expect(parseRecipients(text)).toEqual(list);
  });
});

describe('securityChoice', () => {
  it.each([
    [{ emailSMTP_UseSSL: true, emailSMTP_UseTLS: true }, 'ssl'],
    [{ emailSMTP_UseSSL: true, emailSMTP_UseTLS: false }, 'ssl'],
    [{ emailSMTP_UseSSL: false, emailSMTP_UseTLS: true }, 'tls'],
    [{ emailSMTP_UseSSL: false, emailSMTP_UseTLS: false }, 'none'],
    [{}, 'none'],
  ])('%j selects %s', (settings, choice) => {
    expect(securityChoice(settings)).toBe(choice);
  });
});

describe('the test mail settings', () => {
  it('carries the form as a settings record, the security choice as two flags', () => {
    const form = { host: 'smtp.x.org', port: '587', user: 'u', pass: 'protected:QUJD', recipients: ['a@x.org'] };
    expect(testMailSettings({ ...form, security: 'tls' })).toEqual({
      emailSMTP_Host: 'smtp.x.org',
      emailSMTP_Port: '587',
      emailSMTP_Username: 'u',
      emailSMTP_Password: 'protected:QUJD',
      emailSMTP_UseSSL: false,
      emailSMTP_UseTLS: true,
      emailSendTo: ['a@x.org'],
    });
    expect(testMailSettings({ ...form, security: 'ssl' })).toMatchObject({ emailSMTP_UseSSL: true, emailSMTP_UseTLS: false });
    expect(testMailSettings({ ...form, security: 'none' })).toMatchObject({ emailSMTP_UseSSL: false, emailSMTP_UseTLS: false });
  });
});
