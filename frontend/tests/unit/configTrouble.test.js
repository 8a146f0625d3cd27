// SPDX-License-Identifier: GPL-3.0-or-later
import { describe, expect, it } from 'vitest';
import { backupTime, bannerText, boardNotice, fileProblem, troubleOf } from '../../src/configTrouble.js';

const NOW = new Date(2026, 11, 18, 9, 30);
const syntax = { error: 'Could not load config: syntax error at line 131, column 3 (byte offset 4000): unexpected "}"', unreadable: true, member: null, line: 131, column: 3, backup: null, backupInForce: false };

describe('a config.json that did not load, in words', () => {
  it('names the place, or says the file could not be read', () => {
    expect(fileProblem(syntax)).toBe('config.json has an error at line 131, column 3');
    expect(fileProblem({ ...syntax, line: null, column: null })).toBe('config.json could not be read');
    expect(boardNotice(syntax)).toBe('Not monitoring: config.json has an error at line 131, column 3');
  });

  it('the board says nothing more once a backup is monitored, or after a mismatch', () => {
    const backup = { name: 'config_20261217_175100.json', savedAt: new Date(2026, 11, 17, 17, 51).getTime(), targets: 1 };
    expect(boardNotice({ ...syntax, backup, backupInForce: true })).toBeNull();
    expect(boardNotice({ ...syntax, unreadable: false, member: 'settings.timing' })).toBeNull();
    expect(boardNotice(null)).toBeNull();
    expect(bannerText({ ...syntax, backup, backupInForce: true }, NOW)).toBe(
      'config.json has an error at line 131, column 3. Monitoring with the backup from 2026-12-17 17:51 (1 target); config.json is unchanged.',
    );
  });

  it('times a backup of today by the clock alone', () => {
    expect(backupTime(new Date(2026, 11, 18, 7, 5).getTime(), NOW)).toBe('07:05');
    expect(backupTime(new Date(2025, 11, 18, 7, 5).getTime(), NOW)).toBe('2025-12-18 07:05');
  });

  it('takes only what looks like the backend\'s account', () => {
    expect(troubleOf(null)).toBeNull();
    expect(troubleOf('text')).toBeNull();
    expect(troubleOf({ unreadable: true })).toBeNull();
    expect(troubleOf(syntax)).toBe(syntax);
  });
});
