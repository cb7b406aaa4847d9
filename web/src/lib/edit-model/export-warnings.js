// The export's warnings ("export-warning"): a film delivered with less than was asked.
// A warning that leads with a code the back end sets is worded by the page in its
// language; any other is shown as it came.

const CODES = {
  PLAIN_CAMERA: 'export.warn.plainCamera',
  NO_FADES: 'export.warn.noFades',
  NO_MUSIC: 'export.warn.noMusic',
  NO_OUTRO: 'export.warn.noOutro',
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

// The export's stages as the back end reports them ("Rendering segment 1/2..."; the list of
// them is src/export/records/export_steps.h), worded in the page's language; a
// stage it does not know is shown as it came.
const STAGES = [
  [/^Rendering segments (\d+)-(\d+)\/(\d+)/, 'export.stage.segments'],
  [/^Rendering segment (\d+)\/(\d+)/, 'export.stage.segment'],
  [/^Mixing audio/, 'export.stage.mix'],
  [/^Compositing highlight/, 'export.stage.highlights'],
  [/^Joining segments/, 'export.stage.join'],
  [/^Applying transitions/, 'export.stage.transitions'],
  [/^Inserting clips/, 'export.stage.clips'],
  [/^Adding cover/, 'export.stage.cover'],
  [/^Appending outro/, 'export.stage.outro'],
  [/^Finishing up/, 'export.stage.finish'],
];
export function exportStageText(stage, t) {
  const s = String(stage ?? '');
  for (const [re, key] of STAGES) {
    const m = re.exec(s);
    if (m && m[3]) return t(key, { i: Number(m[1]), j: Number(m[2]), n: Number(m[3]) });
    if (m) return m[1] ? t(key, { i: Number(m[1]), n: Number(m[2]) }) : t(key);
  }
  return s;
}
