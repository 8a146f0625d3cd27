import { describe, expect, it } from 'vitest';
import {
  escapeHtml,
  newTarget,
  parseConfigText,
  parseRecipients,
  securityChoice,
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
