// Narration plans as the director's commands exchange them: lists of segments
// {tStart, tEnd, narration, keep, …} in seconds of the finished film (the project keeps
// its lines in source seconds: film-clock.js maps them both ways). Reading a model's segment list,
// the lines that will be spoken, what the rule passes changed, and the lines as the
// voicing command takes them.

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : typeof v === 'string' && v.trim() !== '' && Number.isFinite(Number(v)) ? Number(v) : null);

// The segment list inside a parsed model reply: an array, or an object carrying it under
// "segments", "lines" or "narration". Items name their times tStart/tEnd (or start/end,
// t0/t1) and their words narration (or text, line); unreadable items are dropped.
export function segmentsFromReply(parsed) {
  let list = parsed;
  if (list && !Array.isArray(list) && typeof list === 'object') list = list.segments ?? list.lines ?? list.narration ?? null;
  if (!Array.isArray(list)) return [];
  const out = [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const tStart = num(item.tStart ?? item.start ?? item.t0 ?? item.t);
    const tEnd = num(item.tEnd ?? item.end ?? item.t1);
    const text = item.narration ?? item.text ?? item.line ?? '';
    if (tStart == null || typeof text !== 'string') continue;
    const seg = { ...item, tStart, tEnd: tEnd != null && tEnd > tStart ? tEnd : tStart + 3, narration: text.trim(), keep: item.keep !== false };
    delete seg.start, delete seg.end, delete seg.t0, delete seg.t1, delete seg.text, delete seg.line;
    out.push(seg);
  }
  out.sort((a, b) => a.tStart - b.tStart);
  return out;
}

export const isSpoken = (s) => s && s.keep !== false && typeof s.narration === 'string' && s.narration.trim() !== '';

export function spokenSegments(segs) {
  return (segs || []).filter(isSpoken);
}

// The lines for `director_voice_narration`: the text and the seconds its slot lasts.
export function voicingLines(segs) {
  return spokenSegments(segs).map((s) => ({ text: s.narration, slot: Math.max(0.2, s.tEnd - s.tStart) }));
}

// The reason kept with a line the voicing gave no take for without naming an error.
export const NO_TAKE = 'NO_TAKE';

// The spoken segments with the takes of one voicing (in their order): a segment without a
// take is kept, unvoiced, with the reason (`error` of the voicing, else NO_TAKE).
export function withTakes(segs, takes, error = null) {
  return spokenSegments(segs).map((s, k) => {
    const take = Array.isArray(takes) ? takes[k] ?? null : null;
    return take ? { ...s, take, voiceError: null } : { ...s, take: null, voiceError: error || NO_TAKE };
  });
}

// What a pass did to each line: for every segment of `after`, the one of `before` it came
// from (same start, or the most overlapping) and whether its words changed; and the lines
// of `before` that no longer exist. `log` lines of the pass that name a line's words are
// attached to it.
export function diffSegments(before, after, log = []) {
  const prev = spokenSegments(before);
  const used = new Set();
  const overlap = (a, b) => Math.max(0, Math.min(a.tEnd, b.tEnd) - Math.max(a.tStart, b.tStart));
  const lines = spokenSegments(after).map((seg) => {
    let best = -1;
    let score = 0;
    prev.forEach((p, i) => {
      if (used.has(i)) return;
      const s = Math.abs(p.tStart - seg.tStart) < 0.05 ? 1e9 : overlap(p, seg);
      if (s > score) (best = i), (score = s);
    });
    if (best >= 0) used.add(best);
    const from = best >= 0 ? prev[best] : null;
    const changed = !from || from.narration !== seg.narration;
    return { seg, from: from ? from.narration : null, changed, notes: changed ? notesFor(log, from?.narration, seg.narration) : [] };
  });
  const dropped = prev.filter((_, i) => !used.has(i)).map((p) => ({ seg: p, notes: notesFor(log, p.narration, null) }));
  return { lines, dropped };
}

function notesFor(log, oldText, newText) {
  const probes = [oldText, newText].filter((t) => typeof t === 'string' && t.length >= 4).map((t) => t.slice(0, 12));
  return (log || []).filter((l) => typeof l === 'string' && probes.some((p) => l.includes(p)));
}

// The segments with line `idx` (an index into the spoken lines) changed by `patch`.
export function patchSpoken(segs, idx, patch) {
  let k = -1;
  return segs.map((s) => {
    if (!isSpoken(s)) return s;
    k += 1;
    return k === idx ? { ...s, ...patch } : s;
  });
}

// Texts of the model for replacing lines by index: [{i, text}] or a list of strings.
export function replacementsFromReply(parsed, idxs = null) {
  let list = parsed;
  if (list && !Array.isArray(list) && typeof list === 'object') list = list.lines ?? list.items ?? list.rewrite ?? list.edits ?? null;
  if (!Array.isArray(list)) return [];
  const out = [];
  list.forEach((item, k) => {
    if (typeof item === 'string') {
      const i = idxs ? idxs[k] : k;
      if (i != null) out.push({ i, text: item });
    } else if (item && typeof item === 'object') {
      const i = num(item.i ?? item.idx ?? item.index);
      const text = item.text ?? item.narration ?? item.line;
      if (i != null && typeof text === 'string') out.push({ i, text });
    }
  });
  return out;
}

// Characters per second of speech for a language ("zh…" counts characters, others words).
export function speechRate(lang) {
  return /^zh|^ja|^ko/i.test(lang || '') ? 4.4 : 2.6;
}

// The interface text that says in plain words why a check took a line out, from the
// check's note ("[evidence lag] named too early: …"): a key of the director's strings.
const CHECK_REASONS = [
  [/^\[evidence lag\]|^\[evidence shift\]|^\[pre times\]/, 'director.check.evidenceLag'],
  [/^\[evidence( marks)?\]|^\[screen claims\]|^\[result clicks\]/, 'director.check.evidence'],
  [/^\[repeats\]/, 'director.check.repeats'],
  [/^\[overuse\]|^\[mention cap\]|^\[keywords\]/, 'director.check.overuse'],
  [/^\[names\]|^\[red names\]/, 'director.check.names'],
  [/^\[big numbers\]|^\[counts\]/, 'director.check.numbers'],
  [/^\[greeting\]/, 'director.check.greeting'],
  [/^\[opener( slot)?\]/, 'director.check.opener'],
  [/^\[early\]|^\[first scene\]/, 'director.check.early'],
];
export function checkReason(note) {
  const text = String(note ?? '').trim();
  return CHECK_REASONS.find(([re]) => re.test(text))?.[1] ?? 'director.check.other';
}
