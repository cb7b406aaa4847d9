// The film check's report as the editor shows it: issues at output seconds mapped back
// to the recording for the timeline, the blocking ones before an export, and the
// suggested fixes as edit operations.
//
// A report is {verdict, score: {area: n}, issues: [{at, until, kind, category, severity
// ("low" | "mid" | "high"), say, fix: {op, ...}}], passed: [...]}.
// The kinds that stop an export when they are "mid" or "high" (a flat narration only at "mid").
export const BLOCKING_KINDS = ['dead_air', 'too_long', 'voice_cut', 'repetition', 'banned_term', 'caption_flash', 'sparse_narration'];

export const issueTime = (i) => Number(i.at ?? i.t ?? i.time ?? i.outputSec ?? 0) || 0;
export const issueText = (i) => String(i.say ?? i.text ?? i.message ?? i.kind ?? '');

// Whether an issue stops the export: the check's own word on it (`blocking`), else its
// rule for reports that do not carry it: every high issue, and the mid ones of the
// blocking kinds.
export function isBlocking(i) {
  if (typeof i?.blocking === 'boolean') return i.blocking;
  const sev = String(i?.severity || '');
  if (sev === 'high') return true;
  if (BLOCKING_KINDS.includes(i.kind)) return sev === 'mid' || sev === 'high';
  return i.kind === 'narration_flat' && sev === 'mid';
}

export function reportIssues(report) {
  const list = report && Array.isArray(report.issues) ? report.issues : [];
  return list.map((i, k) => ({ ...i, key: `i${k}`, outputT: issueTime(i), label: issueText(i), blocking: isBlocking(i) }));
}

// Issues with their place on the recording (`map.toSource(out)`); null when the time falls
// on a card.
export function placeIssues(issues, map) {
  return issues.map((i) => {
    let sourceT = null;
    try {
      sourceT = map && typeof map.toSource === 'function' ? map.toSource(i.outputT) : i.outputT;
    } catch {
      sourceT = null;
    }
    return { ...i, sourceT: Number.isFinite(sourceT) ? sourceT : null };
  });
}

// The check names some fixes in its own words ("merge_caption" into the previous caption);
// here they become the edit operations that do them, with the ids of what they change, so
// the fix a person or an agent is shown is one `apply_ops` takes as it stands. A flashing
// caption joins its neighbour on the same layer when one is within a second of it (the one
// the check names first), else it is held for a second where the next caption leaves room.
// With the film's time map (`map`), the fixes over a stretch of the film become operations
// on the recording's seconds: a long silent gap is sped up until it plays in a few seconds
// (`add_line_or_speed_up`; no words are written for it), a black stretch is cut, and a
// tail that drags on after the last line is trimmed to a short close. Each resolved fix
// keeps the check's name for it (`proposed`). A fix with nothing to act on stays as the
// check gave it and is skipped with its reason.
const MERGE_GAP = 1;
const HOLD_SEC = 1;
const READABLE_SEC = 0.8;
// A silent gap sped up plays in about this long, at most 8 times as fast.
const QUIET_PLAYS_SEC = 6;
const FASTEST = 8;
// What is kept of a dragging tail after the last line.
const CLOSE_SEC = 1.5;
export function resolveFixes(issues, doc, map = null) {
  const subs = (doc && Array.isArray(doc.subtitles) ? doc.subtitles : []).filter((c) => !c.insertId);
  return issues.map((i) => {
    const fix = i.fix;
    if (!fix || typeof fix !== 'object') return i;
    if (map && ['add_line_or_speed_up', 'cut_range', 'add_closing_or_trim'].includes(fix.op)) return stretchFix(i, fix, doc, map);
    if (fix.op !== 'merge_caption' || i.sourceT == null) return i;
    const near = subs.filter((c) => Math.abs(c.start - i.sourceT) < 0.06).sort((a, b) => a.end - a.start - (b.end - b.start))[0];
    if (!near) return i;
    const same = subs.filter((c) => c.layer === near.layer && c.id !== near.id);
    const before = same.filter((c) => c.start < near.start).sort((a, b) => b.start - a.start)[0];
    const after = same.filter((c) => c.start >= near.start).sort((a, b) => a.start - b.start)[0];
    const prev = before && near.start - before.end <= MERGE_GAP ? before : null;
    const next = after && after.start - near.end <= MERGE_GAP ? after : null;
    const other = fix.into === 'next' ? next || prev : prev || next;
    if (other) return { ...i, fix: { op: 'merge_subs', ids: [other.id, near.id] }, proposed: fix.op };
    const end = Math.min(near.start + HOLD_SEC, after ? after.start : Infinity);
    if (end - near.start < READABLE_SEC) return i;
    return { ...i, fix: { op: 'set_sub_time', id: near.id, end }, proposed: fix.op };
  });
}

// A fix over the film's seconds [from, to] as an operation on the recording's seconds.
function stretchFix(i, fix, doc, map) {
  const range = Array.isArray(fix.range) ? fix.range.map(Number) : [];
  if (range.length !== 2 || !range.every(Number.isFinite) || !(range[1] > range[0])) return i;
  const source = (t) => {
    try {
      const v = map.toSource(t);
      return Number.isFinite(v) ? v : null;
    } catch {
      return null;
    }
  };
  const r3 = (v) => Math.round(v * 1000) / 1000;
  let [from, to] = range;
  if (fix.op === 'add_closing_or_trim') from += CLOSE_SEC;
  if (!(to > from)) return i;
  const start = source(from);
  const end = to >= map.outputDuration - 1e-3 ? Number(doc.duration) || source(to) : source(to);
  if (start == null || end == null || !(end - start > 0.05)) return i;
  if (fix.op === 'add_line_or_speed_up') {
    // The captions in the gap keep their pace (sped up, they would flash by): the rest of
    // it is sped up so that the whole gap plays in a few seconds.
    const shown = (doc.subtitles || []).filter((c) => !c.insertId && c.end > start && c.start < end).map((c) => [Math.max(start, c.start), Math.min(end, c.end)]);
    const pieces = [];
    let at = start;
    for (const [a, b] of shown.sort((x, y) => x[0] - y[0])) {
      if (a > at) pieces.push([at, a]);
      at = Math.max(at, b);
    }
    if (end > at) pieces.push([at, end]);
    const quiet = pieces.filter(([a, b]) => b - a >= 0.5);
    const total = quiet.reduce((sum, [a, b]) => sum + b - a, 0);
    const captions = end - start - pieces.reduce((sum, [a, b]) => sum + b - a, 0);
    const speed = Math.min(FASTEST, Math.ceil((total / Math.max(QUIET_PLAYS_SEC - captions, 2)) * 100) / 100);
    if (!quiet.length || !(speed > 1)) return i;
    const ops = quiet.map(([a, b]) => ({ op: 'set_speed', start: r3(a), end: r3(b), speed }));
    return { ...i, fix: ops.length === 1 ? ops[0] : ops, proposed: fix.op };
  }
  return { ...i, fix: { op: 'del_range', start: r3(start), end: r3(end) }, proposed: fix.op };
}

// Why a fix the check proposes is not made here, and what makes it.
export const FIX_HELP = {
  add_line_or_speed_up: 'the gap could not be placed on the recording (it falls on a card); speed it up with apply_ops set_speed or add a line there',
  add_opening_line: 'the opening needs words nobody has written: add a line or a caption in the first 3 seconds (apply_ops add_text, or draft_narration), or cut the silent opening (apply_ops del_range)',
  redraft_denser: 'the narration needs more lines than it has: draft_narration writes a fuller one and voice_narration voices it',
  redraft_lines: "the review's rewrite is the narration's to make: edit the lines (apply_ops edit_narration), then voice_narration",
  fit_line: 'a line cut off before it ends is refitted by refit_narration, which shortens and re-voices it',
  match_loudness: 'match_loudness brings each voice take to the narration\'s level',
  hold_camera: 'the camera is the person\'s choice: hold it on what is said with apply_ops zoom_set, or turn the auto camera down',
  rewrap_caption: "the caption's line break is a matter of its words: rewrite it with apply_ops edit_sub",
  reexport: 'the film has no sound: export it again (export {"action":"start"})',
  merge_caption: 'the flashing caption has no neighbour to join and no room to be held longer: edit its time with apply_ops set_sub_time',
  cut_range: 'the black stretch could not be placed on the recording: cut it with apply_ops del_range',
  add_closing_or_trim: 'the tail could not be placed on the recording: trim it with apply_ops del_range or add a closing line',
};

// The fix operations the report suggests, for the ops the editor knows (with the issue and
// the check's name of each: `from`); the others are skipped with their reason.
export function fixOps(issues, knownOps) {
  const ops = [];
  const from = [];
  const skipped = [];
  for (const i of issues) {
    const fix = i.fix || i.suggestedFix || i.op;
    const list = Array.isArray(fix) ? fix : fix ? [fix] : [];
    if (!list.length) {
      skipped.push({ key: i.key, fix: null, reason: 'no suggested fix' });
      continue;
    }
    for (const f of list) {
      const name = f && typeof f === 'object' && typeof f.op === 'string' ? f.op : null;
      if (name && knownOps.has(name)) {
        ops.push({ ...f });
        from.push({ key: i.key, fix: i.proposed || name, say: i.label });
      } else {
        skipped.push({ key: i.key, fix: name, say: i.label, reason: FIX_HELP[name] || (name ? `there is no automatic fix for "${name}"` : 'no suggested fix') });
      }
    }
  }
  return { ops, from, skipped };
}

// The film the checks read, in output seconds: captions, cards and voice lines as spans,
// with the length, the cover and the moment ("before_export" or "after_export").
export function filmInput(doc, map, { outPath, when = 'before_export', lang } = {}) {
  const r3 = (v) => Math.round(Number(v) * 1000) / 1000;
  const captions = doc.subtitles
    .filter((c) => !c.insertId && String(c.text || '').trim())
    .map((c) => ({ start: r3(map.toOutput(c.start)), end: r3(map.toOutput(c.end)), text: c.text, srcStart: c.start, srcEnd: c.end }))
    .filter((c) => c.end > c.start);
  const cards = map.pieces
    .filter((p) => p.kind === 'hold' && doc.inserts.some((c) => c.id === p.id))
    .map((p) => {
      const card = doc.inserts.find((c) => c.id === p.id);
      const words = doc.subtitles.filter((c) => c.insertId === p.id).map((c) => c.text).join(' ');
      return { start: r3(p.outStart), end: r3(p.outEnd), text: words || (card.motion && card.motion.title) || '' };
    });
  const cues = new Map(doc.subtitles.map((c) => [c.id, c]));
  const lines = ((doc.voiceover && doc.voiceover.clips) || []).map((v) => ({
    start: r3(map.toOutput(v.t)),
    end: r3(map.toOutput(v.t) + v.dur),
    text: (v.cueId && cues.get(v.cueId) && cues.get(v.cueId).text) || '',
    audio: v.path,
  }));
  lines.push(...narrationLines(doc, map));
  lines.sort((a, b) => a.start - b.start);
  const zh = captions.filter((c) => /[\u3400-\u9fff]/.test(c.text)).length;
  const spoken = (doc.narration && doc.narration.brief && doc.narration.brief.language) || (zh > captions.length / 2 ? 'zh' : 'en');
  const input = {
    // The report in `lang` (the person's), the narration judged in its own language.
    lang: lang || spoken,
    narrationLang: spoken,
    aspect: doc.exportOptions && doc.exportOptions.aspect,
    duration: r3(map.outputDuration),
    captions,
    cards,
    lines,
    marks: (doc.chapters || []).map((c) => ({ start: r3(map.toOutput(c.t)), end: r3(map.toOutput(c.t)), text: c.label || '' })),
    coverSec: doc.ends && doc.ends.coverData ? doc.ends.coverDuration : 0,
    when,
  };
  if (outPath) input.outPath = outPath;
  // What the director's run read of the recording (its draft trace beside it), which the
  // narration is held against and the review is told.
  if (doc.sourcePath) input.tracePath = String(doc.sourcePath).replace(/\.[^.\\/]*$/, '') + '_draft_trace.json';
  return input;
}

// The narration's voiced lines on the film: each line's slot ends where the next voiced
// line starts (the film's end for the last), so a take longer than its slot is measured
// as cut there; a line voiced as one stretch of a run shared with the next runs on into it.
function narrationLines(doc, map) {
  const r3 = (v) => Math.round(Number(v) * 1000) / 1000;
  const voiced = ((doc.narration && doc.narration.lines) || [])
    .filter((l) => l.take && l.keep !== false)
    .map((l) => ({ l, at: map.toOutput(l.tStart) }))
    .filter((x) => Number.isFinite(x.at))
    .sort((a, b) => a.at - b.at);
  return voiced.map(({ l, at }, k) => {
    const next = voiced[k + 1];
    const end = next ? next.at : Math.max(map.outputDuration, at + (l.take.duration || 0));
    return {
      start: r3(at),
      end: r3(Math.max(at, end)),
      text: l.text,
      audio: l.take.path,
      inOffset: l.take.inOffset || 0,
      director: true,
      continues: Boolean(next && next.l.take.path === l.take.path),
    };
  });
}

// The film check a director run made before export, as the editor keeps its last check
// (`m` the edit model with the run's lines applied): its blocking issues stop the export
// of that state. null without a report.
export function filmCheckOfRun(m, report) {
  if (!m || !report) return null;
  const map = m.map();
  return { when: 'before_export', report, issues: resolveFixes(placeIssues(reportIssues(report), map), m.doc, map), source: m.doc.sourcePath, doc: m.doc };
}

// What the panel's header says: how many issues, and how many of them block the export.
export function issueSummary(issues) {
  const list = Array.isArray(issues) ? issues : [];
  return { total: list.length, blocking: list.filter((i) => i.blocking).length };
}

// The issues that stop the export now: the blocking issues of the last check made before
// the export of this project, those the person has let pass aside (`acknowledged`, by
// issueId). An edit since leaves them: only the check, run again once their cause is
// gone, or the person's word lifts them (an edit that mends nothing must not).
export function exportBlockers(check, doc) {
  if (!check || check.when !== 'before_export' || !doc) return [];
  if (check.source != null && check.source !== doc.sourcePath) return [];
  const passed = new Set(check.acknowledged || []);
  return (check.issues || []).filter((i) => i.blocking && !passed.has(issueId(i)));
}

// An issue as the person's "export anyway" names it: its kind and its words.
export const issueId = (i) => `${i.kind || ''}|${i.label || ''}`;

// A new check of the same project keeps what the person let pass on the one before.
export function carryAcknowledged(next, previous) {
  if (!next || !previous || !Array.isArray(previous.acknowledged) || previous.source !== next.source) return next;
  return { ...next, acknowledged: previous.acknowledged };
}

// The check with its blocking issues let pass by the person.
export function acknowledgeBlockers(check) {
  if (!check) return check;
  const ids = (check.issues || []).filter((i) => i.blocking).map(issueId);
  return { ...check, acknowledged: [...new Set([...(check.acknowledged || []), ...ids])] };
}
