// What the director's panel says of a run, in the interface's language: each step's name,
// state, output line, why it failed, how long it has waited on the model, the names of
// its model requests and the notes under a narration line. Plain functions of the run's
// records (no drawing), so the panel and the tests word them alike.
import { t, registerStrings, language } from '../../../kit/i18n.js';
import { explainFailure } from '../../../lib/director/failure.js';
import { checkReason } from '../../../lib/director/narration.js';
import { isFault, askName } from '../../../lib/director/faults.js';
import strings from './strings.js';

registerStrings('director', strings);

const fileName = (p) => String(p || '').replace(/^.*[\\/]/, '');

// A fault or note of faults.js in the interface's language, its vars worded first: a
// fault in its own words, a list of faults one after the other, a list of words quoted.
export function sayFault(f) {
  if (!isFault(f) && !(f && typeof f.key === 'string')) return String(f ?? '');
  const zh = language.value === 'zh';
  const vars = {};
  for (const [k, v] of Object.entries(f.vars ?? {})) {
    if (Array.isArray(v)) vars[k] = v.every((x) => typeof x === 'string') ? v.map((w) => (zh ? `「${w}」` : `“${w}”`)).join(zh ? '' : ', ') : v.map(sayFault).join(zh ? '；' : '; ');
    else if (v && typeof v === 'object' && typeof v.key === 'string') vars[k] = sayFault(v);
    else vars[k] = v;
  }
  return t(f.key, vars);
}

export const stepName = (id) => t(`director.step.${id}`);

// A film check that found what stops the export is not a plain success.
export const stepBlocked = (step) => step.id === 'check' && step.state === 'done' && (step.output?.blocking?.length ?? 0) > 0;

export function stepState(step) {
  if (stepBlocked(step)) return t('director.state.blocked');
  if (step.cancelled && step.state === 'waiting') return t('director.state.cancelled');
  if (step.cancelled && step.state === 'done') return t('director.state.doneCancelled');
  return t(`director.state.${step.state}`);
}

// A step's output in one line ('' when it has none to show).
export function stepOutput(step) {
  const o = step.output;
  if (!o || step.state !== 'done') return '';
  switch (step.id) {
    case 'scan':
      return t('director.out.scan', { scenes: o.scenes?.length ?? 0, keyframes: o.keyframes?.length ?? 0 });
    case 'draft':
    case 'rules':
    case 'review':
    case 'fit':
      return t('director.out.lines', { count: (o.segments ?? []).filter((s) => s.keep !== false && s.narration).length });
    case 'voice':
      return t('director.out.voiced', { voiced: o.voiced, failed: o.failed });
    case 'rate':
      return o.perSecond ? t(o.unit === 'characters' ? 'director.out.rateChars' : 'director.out.rateWords', { rate: o.perSecond }) : t('director.out.rateUsual');
    case 'check':
      // The one verdict of the check: what stops the export, as the film check panel and
      // the export read it.
      return t('director.out.check', { blocking: o.blocking?.length ?? 0 });
    case 'game':
      if (!o.log) return o.logNote ? t('director.out.noLog', { why: sayFault(o.logNote) }) : '';
      return t(o.log.matched ? 'director.out.gameMatched' : 'director.out.game', { file: fileName(o.log.path), count: o.events?.length ?? 0 });
    case 'hook':
      return o.opener || '';
    case 'trace':
      return o.path;
    default:
      return '';
  }
}

// Why a step failed, in words with the fix it needs; null when it did not fail.
export function stepFailure(step) {
  if (step?.state !== 'failed') return null;
  const why = explainFailure(step);
  return why ? sayFault(why) : String(step.error ?? '');
}

// How long the running step has waited on the model, at `now` (ms); null when it does not.
export function stepWaiting(step, now = Date.now()) {
  const p = step?.progress;
  if (step?.state !== 'running' || p?.phase !== 'model') return null;
  const sec = Math.max(0, Math.floor((now - (p.since ?? now)) / 1000));
  const vars = { host: p.host, sec, limit: p.limitSec, attempt: p.attempt, of: p.of };
  if (!(p.limitSec > 0)) return t('director.waitingOpen', vars);
  return t(p.attempt > 1 ? 'director.waitingAgain' : 'director.waiting', vars);
}

// Why a model request of the step failed, as its calls list shows it.
export const callFailure = (call) =>
  call.kind === 'model' && call.error ? stepFailure({ state: 'failed', error: call.error, errorModel: call.errorModel ?? null }) : call.error;

// The name of a model request the step made, as its calls list shows it.
export function callName(call) {
  if (call.kind !== 'model') return call.name;
  const n = askName(call.name);
  const name = t(n.key, n.vars);
  return n.again ? `${name} · ${t('director.ask.again')}` : name;
}

// The notes under a narration line: why the checks changed it (in plain words, the check's
// own note kept for those who want it) and what the director found of it (too long for its
// slot, a take cut back, a claim nothing shows): [{text, detail}].
export function lineNoteItems(line) {
  const out = [];
  for (const c of line.checks ?? []) {
    const key = checkReason(c);
    if (!out.some((x) => x.key === key)) out.push({ key, text: t(key), detail: String(c) });
  }
  for (const n of line.notes ?? []) if (n && typeof n.key === 'string') out.push({ key: n.key, text: sayFault(n), detail: '' });
  return out;
}
export const lineNotes = (line) => lineNoteItems(line).map((x) => x.text);
