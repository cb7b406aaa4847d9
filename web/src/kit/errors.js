// The back end's error texts are shown as they arrive; a few upper-case codes that lead
// a text (or stand alone) mean something the page must act on.
import { errorText } from './bridge.js';

export const CODES = {
  // The hidden editor still renders for an agent and was brought to the front.
  EDITOR_BUSY: 'EDITOR_BUSY: ',
  // The start of a recording other than full screen in a remote session.
  REMOTE_SESSION_NO_FULLSCREEN: 'REMOTE_SESSION_NO_FULLSCREEN',
  // Saving a cursor scheme that did not change.
  NO_CHANGES: 'NO_CHANGES',
};

// {code, text, detail}: `code` is one of CODES' keys or null; `text` the whole text as
// received; `detail` what follows the code (the whole text when there is no code).
export function parseError(e) {
  const text = errorText(e);
  for (const [code, prefix] of Object.entries(CODES)) {
    if (text.startsWith(prefix)) {
      const rest = text.slice(prefix.length).replace(/^[:\s]+/, '');
      return { code, text, detail: rest };
    }
  }
  return { code: null, text, detail: text };
}

export function isCode(e, code) {
  return parseError(e).code === code;
}
