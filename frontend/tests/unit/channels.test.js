// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { channelRecord, checkChannelName, checkChannelUrl, tokenStateText } from '../../src/channels.js';
import { failingBannersText, mailNoticeText } from '../../src/mail.js';

describe('checkChannelUrl', () => {
  it.each([
    ['https://ntfy.sh/ops', { value: 'https://ntfy.sh/ops' }],
    [' http://[::1]:8080/hook ', { value: 'http://[::1]:8080/hook' }],
    ['', { error: 'Give the address to post to, e.g. https://ntfy.sh/my-topic.' }],
    ['ntfy.sh/ops', { error: 'Not an address: it must start with http:// or https:// and name a host.' }],
    ['ftp://files.example/', { error: 'Only http and https addresses can be used.' }],
    ['https://', { error: 'Not an address: it must start with http:// or https:// and name a host.' }],
  ])('%j', (text, result) => {
    expect(checkChannelUrl(text)).toEqual(result);
  });
});

describe('checkChannelName', () => {
  it.each([
    ['Phone', [], { value: 'Phone' }],
    ['  ', [], { error: 'Give the channel a name.' }],
    ['mail', [], { error: '"mail" is the name of the mail\'s own queue.' }],
    ['Phone', ['Phone'], { error: 'Another channel has this name.' }],
  ])('%j among %j', (text, others, result) => {
    expect(checkChannelName(text, others)).toEqual(result);
  });
});

describe('channelRecord', () => {
  const stored = { kind: 'ntfy', name: 'Phone', url: 'https://n/x', token: 'tallowick:v1:AAAA', future: 1 };
  const form = { kind: 'ntfy', name: ' Phone ', url: 'https://n/x', typedToken: '', forgetToken: false, off: false };
  const all = ['DOWN', 'RECOVERY', 'SLOW', 'STILL DOWN', 'CERTIFICATE'];
  it.each([
    ['keeps the stored token and members it does not show', { alerts: all }, { ...stored }],
    ['a typed token replaces it', { alerts: all, typedToken: 'tk' }, { ...stored, token: 'tk' }],
    ['forgotten, none is left', { alerts: all, forgetToken: true }, { ...stored, token: '' }],
    ['some alerts are listed, all are not', { alerts: ['DOWN'] }, { ...stored, alerts: ['DOWN'] }],
    ['off is written only while on', { alerts: all, off: true }, { ...stored, off: true }],
  ])('%s', (_, change, expected) => {
    expect(channelRecord(stored, { ...form, ...change })).toEqual(expected);
  });
  it('a new row without a token saves an empty one', () => {
    expect(channelRecord(null, { ...form, alerts: all }).token).toBe('');
  });
  it('tells whether a token is stored', () => {
    expect([tokenStateText('tallowick:v1:AA', false), tokenStateText('tallowick:v1:AA', true), tokenStateText('', false)]).toEqual([
      'A token is stored.',
      'No token.',
      'No token.',
    ]);
  });
});

describe('channels in the Alerts view', () => {
  const now = Date.parse('2026-01-05T09:10:00Z');
  const at = (hhmm) => Date.parse(`2026-01-05T${hhmm}:00Z`);
  it('names the channel in a delivery notice, and mail as before', () => {
    expect(mailNoticeText({ subject: 'DOWN: A', sent: true, destination: 'Phone' }, now)).toBe('Alert to Phone sent: DOWN: A');
    expect(mailNoticeText({ subject: 'DOWN: A', sent: false, error: 'HTTP 503', destination: 'Hook' }, now)).toBe(
      'Alert to Hook not sent: DOWN: A: HTTP 503',
    );
    expect(mailNoticeText({ subject: 'DOWN: A', sent: true, destination: 'mail' }, now)).toBe('Mail sent: DOWN: A');
  });
  it('gives one banner line for each destination that fails, mail first', () => {
    const answer = { failingSince: at('09:02'), failing: { Hook: at('08:00'), mail: at('09:02') } };
    expect(failingBannersText(answer, now)).toBe('Mail delivery failing since 09:02\nDelivery to Hook failing since 08:00');
    expect(failingBannersText({ failingSince: null, failing: {} }, now)).toBeNull();
  });
});
