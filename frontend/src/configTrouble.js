// SPDX-License-Identifier: GPL-3.0-or-later
// config.json that did not load at start. The program keeps going on what it has (nothing, after a
// syntax or read error), so the page must not look as if all were well: a banner under the top
// bar says what is wrong and offers the newest backup that loads, and the board says it is not
// monitoring instead of "No targets are configured".

// The trouble as the backend tells it (GetConfigTrouble, settingsLoaded.configTrouble and the
// configTrouble event), or null when it is not usable.
export function troubleOf(value) {
  if (!value || typeof value !== 'object' || typeof value.error !== 'string') return null;
  return value;
}

function twoDigits(n) {
  return String(n).padStart(2, '0');
}

// "17:51" today, "2026-12-17 17:51" another day: when the backup was saved, local time.
export function backupTime(ms, now = new Date()) {
  const at = new Date(ms);
  const time = `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`;
  const sameDay = at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  if (sameDay) return time;
  return `${at.getFullYear()}-${twoDigits(at.getMonth() + 1)}-${twoDigits(at.getDate())} ${time}`;
}

function targetsText(count) {
  return count === 1 ? '1 target' : `${count} targets`;
}

// Where the file is wrong, in words: "has an error at line 131, column 3" or "could not be read".
export function fileProblem(trouble) {
  if (Number.isInteger(trouble.line) && Number.isInteger(trouble.column)) {
    return `config.json has an error at line ${trouble.line}, column ${trouble.column}`;
  }
  return 'config.json could not be read';
}

// What the board says in place of its rows, or null when the board has nothing to add.
export function boardNotice(trouble) {
  if (!trouble || !trouble.unreadable || trouble.backupInForce) return null;
  return `Not monitoring: ${fileProblem(trouble)}`;
}

// The banner's sentence.
export function bannerText(trouble, now = new Date()) {
  if (!trouble.unreadable) {
    const member = typeof trouble.member === 'string' && trouble.member ? trouble.member : 'a member';
    return `config.json loaded only in part: ${member} has a value of the wrong kind and was left out. ${trouble.error}`;
  }
  const backup = trouble.backup;
  if (trouble.backupInForce && backup) {
    return `${fileProblem(trouble)}. Monitoring with the backup from ${backupTime(backup.savedAt, now)} (${targetsText(backup.targets)}); config.json is unchanged.`;
  }
  return `Not monitoring: ${fileProblem(trouble)}. ${trouble.error}`;
}

// The banner: its text and buttons follow show(trouble). actions: { monitorWithBackup(name),
// restoreBackup(name), openFolder() }, each returning a promise.
export function createTroubleBanner(banner, actions) {
  let shown = null;

  function button(text, className, onClick) {
    const element = document.createElement('button');
    element.type = 'button';
    element.className = className;
    element.textContent = text;
    element.addEventListener('click', async () => {
      element.disabled = true;
      try {
        await onClick();
      } finally {
        element.disabled = false;
      }
    });
    return element;
  }

  function show(value, now = new Date()) {
    // The banner also carries plain texts of the editor's; only what this showed is taken away.
    if (!shown && !troubleOf(value)) return;
    shown = troubleOf(value);
    banner.replaceChildren();
    banner.hidden = !shown;
    if (!shown) return;
    const text = document.createElement('span');
    text.className = 'config-banner-text';
    text.textContent = bannerText(shown, now);
    const buttons = document.createElement('span');
    buttons.className = 'config-banner-actions';
    const backup = shown.unreadable ? shown.backup : null;
    if (backup && !shown.backupInForce) {
      buttons.append(
        button(`Monitor with the backup from ${backupTime(backup.savedAt, now)} (${targetsText(backup.targets)})`, 'banner-button primary', () =>
          actions.monitorWithBackup(backup.name),
        ),
      );
    }
    if (backup) {
      buttons.append(button('Restore this backup', 'banner-button', () => actions.restoreBackup(backup.name)));
    }
    buttons.append(button('Open the folder', 'banner-button', () => actions.openFolder()));
    banner.append(text, buttons);
  }

  return {
    show,
    current: () => shown,
  };
}
