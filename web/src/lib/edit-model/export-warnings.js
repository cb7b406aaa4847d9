// The export's warnings ("export-warning"): a film delivered with less than was asked.
// A warning that leads with a code the back end sets is worded by the page in its
// language; any other is shown as it came.

const CODES = {
  PLAIN_CAMERA: 'export.warn.plainCamera',
  NO_FADES: 'export.warn.noFades',
  NO_MUSIC: 'export.warn.noMusic',
};
const REASONS = { 'the disk filled up': 'export.warn.diskFull' };

// {key, reason, reasonKey} for a coded warning, or {text} for any other.
export function readExportWarning(text) {
  const s = String(text ?? '');
  const m = /^([A-Z_]+): (.*)$/s.exec(s);
  if (!m || !CODES[m[1]]) return { text: s };
  return { key: CODES[m[1]], reason: m[2], ...(REASONS[m[2]] ? { reasonKey: REASONS[m[2]] } : {}) };
}

// The warning in the page's language, given its translator.
export function exportWarningText(text, t) {
  const w = readExportWarning(text);
  if (w.text !== undefined) return w.text;
  return t(w.key, { reason: w.reasonKey ? t(w.reasonKey) : w.reason });
}
