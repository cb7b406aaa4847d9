// An export's failure ("export-failed", or the refusal of its start) in the page's
// language. The back end's texts stay English for agents and the log: a failure with
// particulars leads with a code and says them in a fixed form ("EXPORT_DISK_FULL: The disk
// holding /videos is full: …"); a few failures are a fixed text of their own. What the
// system said (an error of the file system, FFmpeg's words) is kept as it came, after the
// worded lead; a text not known here is shown as it came.
import { parseError } from './errors.js';

// Whole texts the export's stages end with.
const FIXED = {
  "Can't read video info": 'kit.export.noVideoInfo',
  'FFmpeg not found': 'kit.export.noFfmpeg',
  'FFmpeg not found. Please install FFmpeg and add it to PATH.': 'kit.export.noFfmpeg',
  'Concat failed!': 'kit.export.joinFailed',
  'Dissolve concat failed!': 'kit.export.dissolveFailed',
  'An export is already running': 'kit.export.running',
  'No pending export': 'kit.export.noPending',
  'the camera path came out empty': 'kit.export.noCameraPath',
  'the finished film was lost in the finishing steps': 'kit.export.filmLost',
  'the display went away during the export and the program had to end before the film was finished': 'kit.export.displayLost',
  'the program ended before the film was finished (it was stopped or it crashed)': 'kit.export.programEnded',
  'the program was quit during the export': 'kit.export.quitDuring',
  'The export failed': 'kit.export.noCause',
  'Unknown error': 'kit.export.noCause',
  'unknown error': 'kit.export.noCause',
};

// The coded failures: the form of the text after the code, and the words given its parts.
const CODED = {
  EXPORT_NOT_DELIVERED: [/^The film could not be delivered: (.*)$/s, (m) => ['kit.export.notDelivered', { detail: m[1] }]],
  EXPORT_EFFECTS_FAILED: [/^The effects pass over the film failed: (.*)$/s, (m) => ['kit.export.effectsFailed', { detail: m[1] }]],
  EXPORT_NO_WORK_FOLDER: [/^The export could not make its working folder: (.*)$/s, (m) => ['kit.export.noWorkFolder', { detail: m[1] }]],
  EXPORT_DISK_FULL: [/^The disk holding (.+?) is full: the export could not be finished \((.*)\)$/s, (m, t) => ['kit.export.diskFull', { folder: m[1], detail: worded(m[2], t) }]],
  EXPORT_SEGMENT_FAILED: [/^segment (\d+)\/(\d+) failed: (.*)$/s, (m, t) => ['kit.export.segmentFailed', { i: m[1], n: m[2], detail: worded(m[3], t) }]],
  EXPORT_NO_FOLDER: [/^Folder not found: (.+)$/s, (m) => ['kit.export.noFolder', { folder: m[1] }]],
  EXPORT_NOT_WRITABLE: [/^The film (.+?) cannot be written: (.*)$/s, (m) => ['kit.export.notWritable', { file: m[1], detail: m[2] }]],
  EXPORT_FOLDER_REFUSED: [/^(Refused: .*)$/s, (m) => ['kit.export.folderRefused', { detail: m[1] }]],
};

// The failure in the page's language through `t`, or '' when the text is not one of the
// export's known failures.
export function exportFailureText(e, t) {
  const p = parseError(e);
  const form = p.code && CODED[p.code];
  if (form) {
    const m = form[0].exec(p.detail);
    if (!m) return '';
    const [key, params] = form[1](m, t);
    return t(key, params);
  }
  if (p.code) return '';
  const text = p.text.trim();
  if (FIXED[text]) return t(FIXED[text]);
  // The page's own refusal while one runs: "An export is already running — poll …".
  if (text.startsWith('An export is already running')) return t('kit.export.running');
  const internal = /^internal error: (.*)$/s.exec(text);
  if (internal) return t('kit.export.internal', { detail: internal[1] });
  return '';
}

// A failure inside another (what failed when the disk filled, a segment's own failure):
// worded when it is known, else as it came.
function worded(text, t) {
  return exportFailureText(text, t) || text;
}
