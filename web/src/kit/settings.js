// The settings as every page sees them: one signal holding the document, read once and
// then kept current by "settings-changed" (which carries only the changed members).
import { signal } from '@preact/signals';
import { listen, inShell } from './bridge.js';
import { getSavedSettings, updateSettings } from './commands/settings.js';
import { languageOf, setLanguage } from './i18n.js';
import { applyTheme } from './theme.js';

export const settings = signal({});
export const settingsLoaded = signal(false);

function follow(doc) {
  setLanguage(languageOf(doc.language));
  applyTheme(doc.theme);
}

// The document merged with changed members (a pure step, tested in node).
export function mergeSettings(doc, changed) {
  return changed && typeof changed === 'object' && !Array.isArray(changed) ? { ...doc, ...changed } : doc;
}

let started = null;
// Reads the settings and follows their changes; the first call does the work.
export function startSettings() {
  if (started) return started;
  started = (async () => {
    if (!inShell()) return settings.value;
    listen('settings-changed', (changed) => {
      settings.value = mergeSettings(settings.value, changed);
      follow(settings.value);
    });
    try {
      settings.value = (await getSavedSettings()) || {};
    } catch {
      settings.value = {};
    }
    follow(settings.value);
    settingsLoaded.value = true;
    return settings.value;
  })();
  return started;
}

// Saves a partial document; the page's copy changes at once (the echo changes nothing more).
export async function saveSettings(patch) {
  settings.value = mergeSettings(settings.value, patch);
  follow(settings.value);
  await updateSettings(patch);
}
