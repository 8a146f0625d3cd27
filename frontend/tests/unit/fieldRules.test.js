// SPDX-License-Identifier: GPL-3.0-or-later
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  checkAcceptStatus,
  checkAlertAfterFailures,
  checkAlertAfterSuccesses,
  checkCertWarnDays,
  checkInterval,
  checkKeepDays,
  checkMuteUntil,
  checkPort,
  checkRecheckSeconds,
  checkRecipients,
  checkRemindMinutes,
  checkTargetUrl,
  checkViewerBatches,
  securityWarning,
} from '../../src/fieldRules.js';

// Each row: the text typed, then the value saved, or a piece of the message shown (and nothing saved).
const outcome = (result) => (result.error !== undefined ? { error: result.error } : { value: result.value });

function table(check, rows) {
  it.each(rows)('%j', (typed, expected) => {
    const result = outcome(check(typed));
    if (expected && typeof expected === 'object' && 'error' in expected) {
      expect(result.value).toBeUndefined();
      expect(result.error).toContain(expected.error);
    } else {
      expect(result).toEqual({ value: expected });
    }
  });
}

describe('interval: whole seconds from 1 to 86,400', () => {
  table(checkInterval, [
    ['30', 30],
    [' 45 ', 45],
    ['+7', 7],
    ['1', 1],
    ['86400', 86400],
    ['0', { error: '1 to 86,400' }],
    ['86401', { error: 'Out of range' }],
    ['-5', { error: 'whole number' }],
    ['2.5', { error: 'whole number' }],
    ['1e3', { error: 'whole number' }],
    ['abc', { error: 'whole number' }],
    ['12abc', { error: 'whole number' }],
    ['', { error: 'Enter seconds' }],
  ]);
});

describe('viewer batches ("Display Max Checks"): 1 to 1,000', () => {
  table(checkViewerBatches, [
    ['100', 100],
    ['1000', 1000],
    ['1001', { error: '1 to 1,000' }],
    ['0', { error: 'Out of range' }],
    ['NaN', { error: 'whole number' }],
    ['', { error: '1 to 1,000' }],
  ]);
});

describe('keep logs (days): a whole number', () => {
  table(checkKeepDays, [
    ['10', 10],
    ['0', 0],
    ['-1', { error: 'whole number of days' }],
    ['3.5', { error: 'whole number of days' }],
    ['', { error: 'whole number of days' }],
  ]);
});

describe('target address: http or https with a host, saved as typed', () => {
  table(checkTargetUrl, [
    ['https://example.org', 'https://example.org'],
    ['http://10.0.0.1:8080/health?x=1', 'http://10.0.0.1:8080/health?x=1'],
    ['HTTPS://Example.org/', 'HTTPS://Example.org/'],
    ['example.org', { error: 'http:// or https://' }],
    ['ftp://example.org', { error: 'http:// or https://' }],
    ['https://', { error: 'not a valid' }],
    ['http://exa mple.org', { error: 'not a valid' }],
    [' https://example.org', { error: 'blanks' }],
    ['', { error: 'Enter the address' }],
  ]);
});

describe('SMTP port: 1 to 65535, empty only without a host', () => {
  it.each([
    ['587', 'smtp.x.org', { value: '587' }],
    [' 25 ', 'smtp.x.org', { value: '25' }],
    ['', '', { value: '' }],
    ['', '  ', { value: '' }],
    ['', 'smtp.x.org', { error: 'Enter the SMTP port' }],
    ['0', 'smtp.x.org', { error: 'Out of range' }],
    ['65536', '', { error: 'Out of range' }],
    ['58 7', 'smtp.x.org', { error: 'whole number' }],
    ['abc', 'smtp.x.org', { error: 'whole number' }],
  ])('%j with host %j', (typed, host, expected) => {
    const result = outcome(checkPort(typed, host));
    if ('error' in expected) expect(result.error).toContain(expected.error);
    else expect(result).toEqual(expected);
  });

  it.each([
    ['465', 'tls', 'SSL'],
    ['465', 'none', 'SSL'],
    ['465', 'ssl', ''],
    ['587', 'ssl', 'TLS'],
    ['587', 'tls', ''],
    ['587', 'none', ''],
    ['25', 'ssl', ''],
  ])('port %s with %s warns %j', (port, security, word) => {
    const warning = securityWarning(port, security);
    if (word) expect(warning).toContain(word);
    else expect(warning).toBe('');
  });
});

describe('recipients: mail addresses, comma separated, empty allowed', () => {
  table(checkRecipients, [
    ['', []],
    [' a@x.org , ,b@y.org,', ['a@x.org', 'b@y.org']],
    ['root@localhost', ['root@localhost']],
    ['ops@example.com', ['ops@example.com']],
    ['a@x.org\nb@y.org', { error: 'Not a mail address: a@x.org\nb@y.org' }],
    ['a@x.org; b@y.org', { error: 'Not a mail address' }],
    ['nobody', { error: 'Not a mail address: nobody' }],
    ['a@@x.org, b@', { error: 'Not mail addresses: a@@x.org, b@' }],
    ['a@x..org', { error: 'Not a mail address' }],
  ]);
});

// An empty field leaves the option out of the file (undefined): its default applies.
describe('alert options: whole numbers within their ranges, empty for the default', () => {
  describe.each([
    ['failures', checkAlertAfterFailures],
    ['successes', checkAlertAfterSuccesses],
  ])('%s in a row: 1 to 10', (_, check) => {
    table(check, [
        ['', undefined],
        ['  ', undefined],
        ['1', 1],
        [' 10 ', 10],
        ['0', { error: 'Out of range' }],
        ['11', { error: '1 to 10' }],
        ['2.5', { error: 'whole number' }],
        ['-1', { error: 'whole number' }],
    ]);
  });

  describe('re-check after (seconds): 0, or 5 to 600', () => {
    table(checkRecheckSeconds, [
      ['', undefined],
      ['0', 0],
      ['5', 5],
      ['600', 600],
      ['4', { error: 'Out of range: seconds must be 0 (no re-check) or 5 to 600.' }],
      ['1', { error: 'Out of range' }],
      ['601', { error: 'Out of range' }],
      ['1e2', { error: 'whole number' }],
    ]);
  });

  describe('remind every (minutes): 0 to 1,440', () => {
    table(checkRemindMinutes, [
      ['', undefined],
      ['0', 0],
      ['1440', 1440],
      ['1441', { error: 'Out of range: minutes must be 0 (no reminders) to 1,440.' }],
    ]);
  });
});

describe('mute all alerts until: a local time still to come, saved in UTC', () => {
  // Local times are Berlin's: the field's 2026-12-18T09:30 is 08:30 UTC.
  const savedZone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'Europe/Berlin';
  });
  afterAll(() => {
    process.env.TZ = savedZone;
  });
  const now = Date.parse('2026-12-18T07:00:00Z');
  it.each([
    ['', { value: undefined }],
    ['2026-12-18T09:30', { value: '2026-12-18T08:30:00Z' }],
    ['2026-07-01T09:30', { error: 'That time has passed' }],
    ['2026-12-18T08:00', { error: 'That time has passed' }], // exactly now
    ['not a number', { error: 'Enter a date and time' }],
  ])('%j', (typed, expected) => {
    const result = outcome(checkMuteUntil(typed, now));
    if ('error' in expected) expect(result.error).toContain(expected.error);
    else expect(result).toEqual(expected);
  });
});

// The reasons are the monitor's own, word for word: the editor refuses what the monitor would
// judge "acceptStatus is not valid". Saved as typed; empty leaves the key out.
describe('accepted status codes: codes 100-599 and ranges, comma separated', () => {
  it.each([
    ['', { value: undefined }],
    ['200', { value: '200' }],
    ['200-299, 301', { value: '200-299, 301' }],
    [' 200 - 299 , 503 ', { value: ' 200 - 299 , 503 ' }],
    ['\t404', { value: '\t404' }],
    ['100-599', { value: '100-599' }],
    ['301-301', { value: '301-301' }],
    ['   ', { error: 'it lists no status code' }],
    ['20O', { error: '"20O" is not a three-digit status code' }],
    ['200,,301', { error: 'an item between commas is empty' }],
    ['200,', { error: 'an item between commas is empty' }],
    [', 200', { error: 'an item between commas is empty' }],
    ['299-200', { error: 'the range 299-200 ends before it begins' }],
    [' 299 - 200 ', { error: 'the range 299 - 200 ends before it begins' }],
    ['600', { error: '600 is not a status code from 100 to 599' }],
    ['200-600', { error: '600 is not a status code from 100 to 599' }],
    ['099', { error: '099 is not a status code from 100 to 599' }],
    ['2000', { error: '"2000" is not a three-digit status code' }],
    ['-200', { error: '"" is not a three-digit status code' }],
    ['200-', { error: '"" is not a three-digit status code' }],
    ['200-300-400', { error: '"300-400" is not a three-digit status code' }],
    ['2 00', { error: '"2 00" is not a three-digit status code' }],
    ['200;301', { error: '"200;301" is not a three-digit status code' }],
    // A blank the monitor does not trim is part of the item.
    ['\u00a0200', { error: '"\u00a0200" is not a three-digit status code' }],
  ])('%j', (typed, expected) => {
    expect(outcome(checkAcceptStatus(typed))).toEqual(expected);
  });
});

// Asked for only while the warnings are on: empty is a mistake there.
describe('certificate warning days: whole days 1 to 365, comma separated, each once', () => {
  table(checkCertWarnDays, [
    ['21, 7, 1', [21, 7, 1]],
    ['30', [30]],
    [' 1 ,365 ', [1, 365]],
    ['7, 21', [7, 21]],
    ['', { error: 'Enter the days to warn at' }],
    ['  ', { error: 'Enter the days to warn at' }],
    ['21, , 1', { error: 'An item between commas is empty.' }],
    ['21, 7,', { error: 'An item between commas is empty.' }],
    ['0', { error: 'Out of range: 0 days; days must be 1 to 365.' }],
    ['366', { error: 'Out of range' }],
    ['7.5', { error: '"7.5" is not a whole number of days: 1 to 365.' }],
    ['-1', { error: 'whole number of days' }],
    ['21 7', { error: '"21 7" is not a whole number' }],
    ['1e2', { error: 'whole number of days' }],
    ['7, 7', { error: '7 is listed twice.' }],
  ]);
});
