// The director of this editor window: one session over the editor's model, the person's
// text-model settings and the bridge, with its run's state as a signal the panel reads.
import { signal } from '@preact/signals';
import { invoke, inShell, listen } from '../../../kit/bridge.js';
import { settings } from '../../../kit/settings.js';
import { language } from '../../../kit/i18n.js';
import { createDirectorSession } from '../../../lib/director/session.js';
import { createModelClient, readModelSettings, missingModelSettings, createShellFetch } from '../../../lib/ai/index.js';
import { frontendLog } from '../../../kit/commands/app.js';

export const runState = signal(null);
export const busyLine = signal(null); // id of the line an action works on

let session = null;

function makeModel(doc) {
  const s = readModelSettings(doc || {});
  if (missingModelSettings(s).length) return null;
  return createModelClient({
    settings: s,
    fetch: createShellFetch(invoke),
    log: (level, text) => frontendLog(`[${level}] ${text}`).catch(() => {}),
  });
}

// The model in use as the panel shows it, or what is missing.
export function modelInfo() {
  const s = readModelSettings(settings.value || {});
  const missing = missingModelSettings(s);
  if (missing.length) return { missing };
  let host = '';
  try {
    host = new URL(s.baseUrl).host;
  } catch {
    host = s.baseUrl;
  }
  return { model: s.model, host, provider: s.provider };
}

export function directorSession(getModel) {
  if (session) return session;
  session = createDirectorSession({
    invoke,
    getModel,
    getSettings: () => settings.value || {},
    makeModel,
    getLanguage: () => language.value,
    onChange: (snap) => {
      runState.value = snap;
    },
  });
  if (inShell()) listen('ai-director-progress', (p) => session.progress(p));
  return session;
}

export function currentSession() {
  return session;
}
