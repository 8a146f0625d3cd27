import { describe, expect, it } from 'vitest';
import {
  checkInterval,
  checkKeepDays,
  checkPort,
  checkRecipients,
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
