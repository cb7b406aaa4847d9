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
  // Too little room on the disk for a recording or an export to start:
  // "LOW_DISK_SPACE: 3.6 MB free in /videos, 120.0 MB needed".
  LOW_DISK_SPACE: 'LOW_DISK_SPACE: ',
  // A file or a list over one of the program's limits:
  // "TOO_LARGE: project file is 101711872 bytes, over the limit of 67108864 bytes",
  // "TOO_LARGE: the project holds 1000000 subtitles, over the limit of 20000".
  TOO_LARGE: 'TOO_LARGE: ',
  // A folder to show with no file manager on the system to show it: "NO_FILE_MANAGER: /videos".
  NO_FILE_MANAGER: 'NO_FILE_MANAGER: ',
  // A file to open with no program on the system for its kind: "NO_OPENER: /videos/talk.mp4".
  NO_OPENER: 'NO_OPENER: ',
  // An export's failures, the English text after the code (export-failures.js words them):
  // "EXPORT_NOT_DELIVERED: The film could not be delivered: Permission denied".
  EXPORT_NOT_DELIVERED: 'EXPORT_NOT_DELIVERED: ',
  EXPORT_EFFECTS_FAILED: 'EXPORT_EFFECTS_FAILED: ',
  EXPORT_NO_WORK_FOLDER: 'EXPORT_NO_WORK_FOLDER: ',
  EXPORT_DISK_FULL: 'EXPORT_DISK_FULL: ',
  EXPORT_SEGMENT_FAILED: 'EXPORT_SEGMENT_FAILED: ',
  EXPORT_NO_FOLDER: 'EXPORT_NO_FOLDER: ',
  EXPORT_NOT_WRITABLE: 'EXPORT_NOT_WRITABLE: ',
  EXPORT_FOLDER_REFUSED: 'EXPORT_FOLDER_REFUSED: ',
};

const MB = 1024 * 1024;

// The numbers of a LOW_DISK_SPACE or TOO_LARGE detail (the folder of NO_FILE_MANAGER, the
// file and its folder of NO_OPENER), for a text in the page's language; null when the
// detail is not in the form above.
export function codedFacts(p) {
  if (p.code === 'NO_FILE_MANAGER') return p.detail ? { folder: p.detail } : null;
  if (p.code === 'NO_OPENER') {
    const cut = Math.max(p.detail.lastIndexOf('/'), p.detail.lastIndexOf('\\'));
    return p.detail ? { file: p.detail.slice(cut + 1), folder: cut > 0 ? p.detail.slice(0, cut) : p.detail } : null;
  }
  if (p.code === 'LOW_DISK_SPACE') {
    const m = /^([\d.]+) MB free in (.+), ([\d.]+) MB needed/.exec(p.detail);
    return m ? { free: Number(m[1]) * MB, folder: m[2], needed: Number(m[3]) * MB } : null;
  }
  if (p.code === 'TOO_LARGE') {
    let m = /^(.+?) is (\d+) bytes, over the limit of (\d+) bytes/.exec(p.detail);
    if (m) return { subject: m[1], bytes: Number(m[2]), limit: Number(m[3]) };
    m = /^(.+?) holds (\d+) (.+?), over the limit of (\d+)/.exec(p.detail);
    if (m) return { subject: m[1], count: Number(m[2]), items: m[3], limit: Number(m[4]) };
  }
  return null;
}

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
