// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import {
  dropEndedMutes,
  escapeHtml,
  muteFieldValue,
  newTarget,
  parseConfigText,
  parseRecipients,
  securityChoice,
  setLaunchMail,
  setOption,
  setPaused,
  testMailSettings,
} from '../../src/settings.js';

describe('escapeHtml', () => {
  it.each([
    [`a&b<c>d"e'f\`g/h=i`, 'a&amp;b&lt;c&gt;d&quot;e&#39;f&#96;g&#x2F;h&#61;i'],
    ['<img src=x onerror="alert(1)">', '&lt;img src&#61;x onerror&#61;&quot;alert(1)&quot;&gt;'],
    ['&amp;', '&amp;amp;'],
    ['plain text ü', 'plain text ü'],
    [undefined, ''],
    [null, ''],
    [false, ''],
    [0, ''],
    ['', ''],
    [12, '12'],
    [true, 'true'],
  ])('%j → %j', (value, escaped) => {
    expect(escapeHtml(value)).toBe(escaped);
  });
});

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

describe('configuration text', () => {
  it('parses the text GetConfig returns and refuses anything else', () => {
    expect(parseConfigText('{"settings":{}}')).toEqual({ settings: {} });
    expect(() => parseConfigText('{"settings":')).toThrow(SyntaxError);
    expect(() => parseConfigText({ settings: {} })).toThrow('not text');
  });

  it('makes a new target on an example host, addressed by scheme and host only', () => {
    const target = newTarget();
    expect(target).toEqual({
      labelServer: 'New Srv',
      labelName: 'example.org',
      url: 'https://example.org',
      expectedText: '',
      slowOffset: 0,
    });
    expect(newTarget()).not.toBe(target);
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

describe('the paused flag of a target', () => {
  it('is written as true, and dropped rather than written false', () => {
    const target = { labelServer: 'A', labelName: 'a', url: 'https://a.example', paused: true, note: 'kept' };
    expect(setPaused({ ...target }, true)).toEqual(target);
    const resumed = setPaused({ ...target }, false);
    expect(resumed).toEqual({ labelServer: 'A', labelName: 'a', url: 'https://a.example', note: 'kept' });
    expect('paused' in resumed).toBe(false);
    expect(JSON.stringify(setPaused({ url: 'x' }, false))).toBe('{"url":"x"}');
  });
});

describe('the alert options of the settings', () => {
  it('writes an option only while it has a value', () => {
    expect(setOption({ a: 1, alertAfterFailures: 3 }, 'alertAfterFailures', undefined)).toEqual({ a: 1 });
    expect(setOption({ a: 1 }, 'recheckSeconds', 0)).toEqual({ a: 1, recheckSeconds: 0 });
  });

  // stored value → ticked → what the file holds after Save.
  it.each([
    [undefined, true, undefined],
    [true, true, true], // kept as the user wrote it
    [false, true, undefined],
    [undefined, false, false],
    [true, false, false],
  ])('launch mail stored %j, ticked %j, saves %j', (stored, ticked, saved) => {
    const settings = stored === undefined ? {} : { sendLaunchMail: stored };
    setLaunchMail(settings, ticked);
    expect(settings.sendLaunchMail).toBe(saved);
    expect('sendLaunchMail' in settings).toBe(saved !== undefined);
  });

  it('drops the mutes that have ended and keeps those still running or unreadable', () => {
    const now = Date.parse('2026-12-18T07:00:00Z');
    const config = {
      settings: { mutedUntil: '2026-12-18T06:00:00Z' },
      targets: [
        { url: 'a', mutedUntil: '2026-12-18T08:00:00+01:00' }, // ends right now
        { url: 'b', mutedUntil: '2026-12-18T07:00:01Z' },
        { url: 'c', mutedUntil: '9999-12-31T23:59:59Z' },
        { url: 'd', mutedUntil: 'after lunch' },
        { url: 'e' },
        null,
      ],
    };
    expect(dropEndedMutes(config, now)).toEqual({
      settings: {},
      targets: [
        { url: 'a' },
        { url: 'b', mutedUntil: '2026-12-18T07:00:01Z' },
        { url: 'c', mutedUntil: '9999-12-31T23:59:59Z' },
        { url: 'd', mutedUntil: 'after lunch' },
        { url: 'e' },
        null,
      ],
    });
    expect(dropEndedMutes({ settings: {} }, now)).toEqual({ settings: {} });
  });

  it('shows the global mute in the field only while it is still to come', () => {
    const now = Date.parse('2026-12-18T07:00:00Z');
    const saved = process.env.TZ;
    process.env.TZ = 'UTC';
    try {
      expect(muteFieldValue('2026-12-18T09:30:00Z', now)).toBe('2026-12-18T09:30');
      expect(muteFieldValue('2026-12-18T06:59:59Z', now)).toBe('');
      expect(muteFieldValue('soon', now)).toBe('');
      expect(muteFieldValue(undefined, now)).toBe('');
    } finally {
      process.env.TZ = saved;
    }
  });
});
