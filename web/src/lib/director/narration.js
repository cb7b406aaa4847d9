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

// The key that follows each written line through the checks: its index among the
// draft's segments. The passes keep a segment's other keys, so a line still carries it
// however far it was moved; a line joined to its neighbour leaves its key in the
// neighbour's `joinedLines`.
export const LINE_KEY = 'draftLine';

// The draft's segments, each carrying its own index under LINE_KEY.
export function keyedLines(segs) {
  return (segs || []).map((s, k) => ({ ...s, [LINE_KEY]: k }));
}

// The keys of the draft lines a segment holds: its own, then those joined into it.
function keysOf(seg) {
  const own = Number.isInteger(seg?.[LINE_KEY]) ? [seg[LINE_KEY]] : [];
  const joined = Array.isArray(seg?.joinedLines) ? seg.joinedLines.filter(Number.isInteger) : [];
  return [...own, ...joined];
}

// The `joinedLines` of segment `a` once it has taken in segment `b`'s words: the keys of
// both but `a`'s own.
export function joinedKeys(a, b) {
  const keys = [...keysOf(a), ...keysOf(b)].filter((k) => k !== a?.[LINE_KEY]);
  return keys.length ? { joinedLines: [...new Set(keys)] } : {};
}

const bare = (t) => String(t ?? '').replace(/[\s.,;:!?…。，、；：！？"“”'‘’]+/gu, ' ').trim().toLowerCase();

// What the checks did to each line: for every spoken segment of `after`, the draft lines
// it holds (by their keys; by the same start only for segments that carry none, from
// drafts written before the keys) and whether its words changed; and the draft lines no
// spoken segment holds, whose words are not in the film either. `log` lines of the
// passes that name a line's words are attached to it.
export function diffSegments(before, after, log = []) {
  const all = before || [];
  const prev = spokenSegments(all);
  const used = new Set();
  const keyed = all.some((s) => Number.isInteger(s?.[LINE_KEY]));
  const origin = (seg) => {
    if (keyed) return [...new Set(keysOf(seg))].sort((a, b) => a - b).map((k) => all.find((p) => p?.[LINE_KEY] === k)).filter((p) => p && isSpoken(p));
    const same = prev.find((p) => !used.has(p) && Math.abs(p.tStart - seg.tStart) < 0.05);
    return same ? [same] : [];
  };
  const lines = spokenSegments(after).map((seg) => {
    const froms = origin(seg);
    for (const p of froms) used.add(p);
    const was = froms.length ? froms.map((p) => p.narration).join(' ') : null;
    const changed = was == null || was !== seg.narration;
    return { seg, from: froms.length ? was : null, changed, notes: changed ? notesFor(log, froms[0]?.narration ?? was, seg.narration) : [] };
  });
  // A line whose key was lost on the way but whose words are still spoken is in the film.
  const spokenText = lines.map((l) => bare(l.seg.narration));
  const dropped = prev
    .filter((p) => !used.has(p))
    .filter((p) => !spokenText.some((t) => bare(p.narration) && t.includes(bare(p.narration))))
    .map((p) => ({ seg: p, notes: notesFor(log, p.narration, null) }));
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
