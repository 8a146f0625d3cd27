// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { muteFieldValue, setLaunchMail } from '../../../src/settings/alertsCard.js';

describe('the alert options of the settings', () => {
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
