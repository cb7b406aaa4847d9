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
// A fix with nothing to act on stays as the check gave it and is skipped with its reason.
const MERGE_GAP = 1;
const HOLD_SEC = 1;
const READABLE_SEC = 0.8;
export function resolveFixes(issues, doc) {
  const subs = (doc && Array.isArray(doc.subtitles) ? doc.subtitles : []).filter((c) => !c.insertId);
  return issues.map((i) => {
    const fix = i.fix;
    if (!fix || typeof fix !== 'object' || fix.op !== 'merge_caption' || i.sourceT == null) return i;
    const near = subs.filter((c) => Math.abs(c.start - i.sourceT) < 0.06).sort((a, b) => a.end - a.start - (b.end - b.start))[0];
    if (!near) return i;
    const same = subs.filter((c) => c.layer === near.layer && c.id !== near.id);
    const before = same.filter((c) => c.start < near.start).sort((a, b) => b.start - a.start)[0];
    const after = same.filter((c) => c.start >= near.start).sort((a, b) => a.start - b.start)[0];
    const prev = before && near.start - before.end <= MERGE_GAP ? before : null;
    const next = after && after.start - near.end <= MERGE_GAP ? after : null;
    const other = fix.into === 'next' ? next || prev : prev || next;
    if (other) return { ...i, fix: { op: 'merge_subs', ids: [other.id, near.id] } };
    const end = Math.min(near.start + HOLD_SEC, after ? after.start : Infinity);
    if (end - near.start < READABLE_SEC) return i;
    return { ...i, fix: { op: 'set_sub_time', id: near.id, end } };
  });
}

// The fix operations the report suggests, for the ops the editor knows; the others
// are skipped with their reason.
export function fixOps(issues, knownOps) {
  const ops = [];
  const skipped = [];
  for (const i of issues) {
    const fix = i.fix || i.suggestedFix || i.op;
    const list = Array.isArray(fix) ? fix : fix ? [fix] : [];
    if (!list.length) {
      skipped.push({ key: i.key, reason: 'no suggested fix' });
      continue;
    }
    for (const f of list) {
      if (f && typeof f === 'object' && knownOps.has(f.op)) ops.push({ ...f });
      else skipped.push({ key: i.key, reason: `unknown fix ${f && f.op ? `"${f.op}"` : ''}`.trim() });
    }
  }
  return { ops, skipped };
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
  return { when: 'before_export', report, issues: resolveFixes(placeIssues(reportIssues(report), m.map()), m.doc), source: m.doc.sourcePath, doc: m.doc };
}

// What the panel's header says: how many issues, and how many of them block the export.
export function issueSummary(issues) {
  const list = Array.isArray(issues) ? issues : [];
  return { total: list.length, blocking: list.filter((i) => i.blocking).length };
}

// The issues that stop the export now: a check made before the export on this very
// state of the project (an edit since may have mended them: the check is made again).
export function exportBlockers(check, doc) {
  if (!check || check.when !== 'before_export' || check.doc !== doc) return [];
  return (check.issues || []).filter((i) => i.blocking);
}
