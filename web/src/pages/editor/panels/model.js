// The person's text model for the media panels (the same settings the director reads),
// and the back end's lenient reader for its answers.
import { invoke } from '../../../kit/bridge.js';
import { settings } from '../../../kit/settings.js';
import { language } from '../../../kit/i18n.js';
import { createModelClient, readModelSettings, missingModelSettings, createShellFetch } from '../../../lib/ai/index.js';
import { directorParseJson } from '../../../kit/commands/director.js';
import { frontendLog } from '../../../kit/commands/app.js';

// A client, or null when the model is not set up.
export function panelModel() {
  const s = readModelSettings(settings.value || {});
  if (missingModelSettings(s).length) return null;
  return createModelClient({
    settings: s,
    fetch: createShellFetch(invoke),
    log: (level, text) => frontendLog(`[${level}] ${text}`).catch(() => {}),
  });
}

export const parseJson = (raw) => directorParseJson(raw);

// The language new texts are written in: the interface's.
export const writingLang = () => language.value;
