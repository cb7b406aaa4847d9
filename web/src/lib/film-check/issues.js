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

export function isBlocking(i) {
  if (i.blocking === true) return true;
  const sev = String(i.severity || '');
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

// The film input the checks take, from the export request and the project.
export function filmInput(request, doc, { outPath } = {}) {
  const input = { ...request, sourcePath: doc.sourcePath, durationSec: doc.duration };
  if (outPath) input.outPath = outPath;
  return input;
}
