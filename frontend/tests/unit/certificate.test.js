// SPDX-License-Identifier: GPL-3.0-or-later
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { certBand, certDaysLeftText, certTag, utcText } from '../../src/certificate.js';

const cert = (daysLeft) => ({ notAfter: 0, daysLeft, subject: 'CN=x', issuer: 'CN=ca', readAt: 0 });

describe('the days a certificate has left, as the board tags them', () => {
  // Amber from 21 days, red from 7; the edges are where a wrong comparison shows.
  it.each([
    [400, '400 d', 'none'],
    [22, '22 d', 'none'],
    [21, '21 d', 'amber'],
    [8, '8 d', 'amber'],
    [7, '7 d', 'red'],
    [1, '1 d', 'red'],
    [0, '0 d', 'red'],
    [-1, 'expired', 'red'],
    [-400, 'expired', 'red'],
  ])('%i days left: %j, %s', (days, text, band) => {
    expect(certBand(days)).toBe(band);
    expect(certTag(cert(days))).toMatchObject({ text, band });
  });

  it.each([[null], [undefined], [{}], [{ daysLeft: 2.5 }], [{ daysLeft: '3' }], ['cert']])('no tag for %j', (value) => {
    expect(certTag(value)).toBeNull();
  });

  it('says the days in words in the detail and the tooltip', () => {
    expect([21, 1, 0, -1, -3].map(certDaysLeftText)).toEqual(['21 days', '1 day', 'less than a day', 'expired 1 day ago', 'expired 3 days ago']);
    expect(certTag(cert(1)).title).toBe('The certificate expires in 1 day');
    expect(certTag(cert(-2)).title).toBe('The certificate has expired');
  });
});

describe('utcText', () => {
  const savedZone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'America/New_York';
  });
  afterAll(() => {
    process.env.TZ = savedZone;
  });

  it('writes a moment in UTC to the minute, whatever the local zone', () => {
    expect(utcText(Date.parse('2027-03-01T12:00:59Z'))).toBe('2027-03-01 12:00 UTC');
    expect(utcText(Date.parse('2026-12-31T23:05:00Z'))).toBe('2026-12-31 23:05 UTC');
    expect(utcText(null)).toBe('—');
  });
});
