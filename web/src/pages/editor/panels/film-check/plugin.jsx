// The film check panel: the check before export (on the timeline) and after it (on the
// exported file), the verdict, the scores, the issues at their place on the timeline and
// "Fix these N", which applies the suggested fixes as one undo step. Agents' `check_film`
// and `auto_fix` run the same checks.
import { signal } from '@preact/signals';
import { ClipboardCheck, Wrench } from 'lucide-preact';
import { t, formatSpan, language } from '../../../../kit/i18n.js';
import { Button, Progress, toast } from '../../../../kit/ui.jsx';
import { filmPrecheck, filmCheck } from '../../../../kit/commands/privacy.js';
import { reportIssues, placeIssues, resolveFixes, fixOps, filmInput, issueSummary, carryAcknowledged } from '../../../../lib/film-check/issues.js';
import { dirName, stem } from '../../../../lib/edit-model/document.js';
import { withReview, reviewState } from '../../../../lib/film-check/review.js';
import { filmReviewPrompt } from '../../../../kit/commands/director.js';
import { panelModel } from '../model.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { useModel, createJob, Marks } from '../common.jsx';
import { setFinishedCheck } from '../../video-job.js';
import { startExport } from '../../jobs.js';
import strings from './strings.js';

const check = createJob();
const report = signal(null); // {when, report, issues, source}
let preFixDoc = null;

// After an export the narration is reviewed by the text model too (unless `review` is
// false): its answer travels to the check raw, in `reviewRaw`. The film checked after an
// export is the one named, else the project's last finished film (an export cancelled or
// failed since leaves it the film).
async function runCheck(m, store, when, path, { review = true } = {}) {
  return check.start(async () => {
    const outPath = when === 'after_export' ? path || store.state.lastFilm.value || '' : '';
    if (when === 'after_export' && !outPath) throw new Error(t('fc.noExport'));
    const map = m.map();
    let input = filmInput(m.doc, map, { when, outPath, lang: language.value });
    if (when === 'after_export' && review && input.lines.length) input = await withReview(input, { model: panelModel(), reviewPrompt: filmReviewPrompt });
    const r = when === 'after_export' ? await filmCheck(input) : await filmPrecheck(input);
    const issues = resolveFixes(placeIssues(reportIssues(r), map), m.doc, map);
    // What the person let pass on the check before stays let pass.
    report.value = carryAcknowledged({ when, report: r, issues, source: m.doc.sourcePath, outPath, doc: m.doc }, store.state.filmCheck.value);
    // The export reads the check from the store: blocking issues stop it.
    store.state.filmCheck.value = report.value;
    return { report: r, issues };
  });
}

// The fixes of `issues` applied as one undo step: each applied one with the check's name of
// it and the operation made; the others with why not.
function applyFixes(m, issues) {
  const { ops, from, skipped } = fixOps(issues, m.registry.ops);
  const r = ops.length ? m.apply(ops, { label: 'Film check fixes' }) : { applied: [], rejected: [], changed: false };
  // Fixes that changed nothing are no step to undo: they are not counted as done.
  const applied = r.changed ? r.applied.map((x) => ({ ...from[x.index], op: ops[x.index] })) : [];
  const refused = r.rejected.map((x) => ({ ...from[x.index], reason: x.error }));
  return { applied, skipped: [...skipped, ...refused] };
}

const highCount = (rep) => rep.issues.filter((i) => i.severity === 'high').length;

// The scores (0 to 1 each) out of 10, each area named in the person's language.
const AREAS = ['structure', 'visual', 'narration', 'polish'];
function scoreList(score) {
  return Object.entries(score)
    .filter(([, v]) => Number.isFinite(v))
    .map(([k, v]) => `${AREAS.includes(k) ? t(`fc.area.${k}`) : k} ${Math.round(v * 100) / 10}`)
    .join(' · ');
}

function reviewLine(report) {
  const r = reviewState(report);
  return t(`fc.review.${['done', 'failed', 'skipped'].includes(r.state) ? r.state : 'off'}`) + (r.note ? `: ${r.note}` : '');
}

function FilmCheckPanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const job = check.signal.value;
  const rep = report.value && report.value.source === m.doc.sourcePath ? report.value : null;
  const blocking = rep ? rep.issues.filter((i) => i.blocking) : [];
  const summary = issueSummary(rep ? rep.issues : []);
  const fixable = rep ? fixOps(rep.issues, m.registry.ops).ops.length : 0;
  const last = store.state.lastFilm.value;
  return (
    <div class="pn" data-ui-id="filmcheck.panel">
      <div class="row">
        <Button kind="primary" icon={ClipboardCheck} busy={job.state === 'running'} onClick={() => runCheck(m, store, 'before_export').catch(() => {})} data-ui-id="filmcheck.before">{t('fc.before')}</Button>
        <Button icon={ClipboardCheck} disabled={job.state === 'running' || !last} onClick={() => runCheck(m, store, 'after_export').catch(() => {})} data-ui-id="filmcheck.after">{t('fc.after')}</Button>
      </div>
      {job.state === 'running' ? <Progress value={50} label={t('fc.checking')} /> : null}
      {job.state === 'failed' ? <p class="err" role="alert">{job.error}</p> : null}
      {rep ? (
        <>
          <p data-ui-id="filmcheck.summary"><strong>{t(summary.blocking ? 'fc.verdict.fix' : 'fc.verdict.pass')}</strong>
            <span> · {t('fc.count', { n: summary.total })}{summary.blocking ? ` · ${t('fc.blockCount', { n: summary.blocking })}` : ''}</span></p>
          {rep.report && rep.report.score ? <p class="muted small">{t('fc.scores', { list: scoreList(rep.report.score) })}</p> : null}
          {rep.issues.length ? (
            <ul class="pn-list" data-ui-id="filmcheck.issues">
              {rep.issues.map((i) => (
                <li key={i.key} class="pn-item">
                  <span class="mono" onClick={() => i.sourceT != null && store.actions.seek(i.sourceT)}>{formatSpan(i.outputT)}</span>
                  <span>{i.label}{i.blocking ? <strong class="err"> · {t('fc.blocking')}</strong> : null}</span>
                  <span />
                </li>
              ))}
            </ul>
          ) : <p class="muted">{t('fc.none')}</p>}
          {rep.when === 'after_export' ? <p class="muted" data-ui-id="filmcheck.review">{reviewLine(rep.report)}</p> : null}
          {rep.report && Array.isArray(rep.report.passed) && rep.report.passed.length ? <p class="muted">{t('fc.passed', { list: rep.report.passed.join(', ') })}</p> : null}
          {fixable ? (
            <Button icon={Wrench} onClick={() => { const r = applyFixes(m, rep.issues); toast(t('fc.fixed', { n: r.applied.length }) + (r.skipped.length ? ` · ${t('fc.skipped', { n: r.skipped.length })}` : '')); runCheck(m, store, 'before_export').catch(() => {}); }} data-ui-id="filmcheck.fix">{t('fc.fix', { n: fixable })}</Button>
          ) : null}
          {blocking.length && rep.doc !== m.doc ? <p class="muted">{t('fc.again')}</p> : null}
        </>
      ) : null}
    </div>
  );
}

function FilmCheckTrack({ view, store }) {
  const m = useModel(store);
  const rep = report.value;
  if (!m || !rep || rep.source !== m.doc.sourcePath) return null;
  const pins = rep.issues.filter((i) => i.sourceT != null).map((i) => ({ id: i.key, t: i.sourceT, label: i.label, color: i.blocking ? '#e5484d' : '#ffb224' }));
  return <Marks view={view} pins={pins} uiPrefix="timeline.check" onPick={(p) => store.actions.seek(p.t)} />;
}

const reply = (rep, extra = {}) => ({
  // One verdict: it needs fixes exactly when an issue stops the export.
  verdict: rep.issues.some((i) => i.blocking) ? 'fix' : 'pass',
  score: rep.report && rep.report.score,
  // `fix` as apply_ops takes it; `proposed`, the check's own name of it, when they differ.
  issues: rep.issues.map((i) => ({ at: i.outputT, sourceT: i.sourceT, kind: i.kind, category: i.category, severity: i.severity, say: i.label, fix: i.fix || null, ...(i.proposed ? { proposed: i.proposed } : {}), ...(rep.when === 'before_export' ? { blocking: i.blocking } : {}) })),
  passed: (rep.report && rep.report.passed) || [],
  when: rep.when,
  ...(rep.when === 'after_export' ? { review: reviewState(rep.report) } : {}),
  ...(rep.outPath ? { path: rep.outPath } : {}),
  ...extra,
});

// The timeline made as it was at `doc` again (a fix that made the film worse).
function revertTo(m, doc) {
  while (m.doc !== doc && m.canUndo) m.undo();
}

// auto_fix before the export: the timeline check, its fixes applied, the check again (the
// block it lifts, when the fixes mended what blocked); undone when the film came out worse;
// the project saved (as save_project saves it) when anything was fixed.
async function fixTimeline(m, store, args, table) {
  const start = m.doc;
  await runCheck(m, store, 'before_export', null, { review: args.review !== false });
  const before = report.value;
  const r = applyFixes(m, before.issues);
  await runCheck(m, store, 'before_export');
  let reverted = false;
  if (r.applied.length && highCount(report.value) > highCount(before)) {
    revertTo(m, start);
    await runCheck(m, store, 'before_export');
    reverted = true;
  }
  let saved = null;
  if (r.applied.length && !reverted) {
    preFixDoc = start;
    saved = await table.get(tool.save_project).run({ expectProject: m.token }).then((x) => ({ path: x.path }), (e) => ({ error: e.message || String(e) }));
  }
  return {
    when: 'before_export',
    applied: reverted ? [] : r.applied,
    skipped: r.skipped,
    reverted,
    preCheck: reply(report.value, { blocking: report.value.issues.filter((i) => i.blocking).length }),
    ...(saved ? { saved: saved.path || null, ...(saved.error ? { note: `The fixes are on the timeline but the project was not saved: ${saved.error}` } : {}) } : {}),
    projectToken: m.token,
  };
}

// Exports the timeline as "<name>_fixed.mp4" beside the film `checked` (an earlier fixed
// film of it is replaced); the new film's path once the export has finished.
async function exportFixed(m, store, commands, buildRequest, checked) {
  const dir = dirName(checked);
  const fileName = `${stem(checked).replace(/_fixed$/, '')}_fixed.mp4`;
  const target = `${dir}/${fileName}`;
  let outName = fileName;
  let replace = null;
  if (await commands.fileExists(target).catch(() => false)) {
    for (let n = 2; n < 1000; n++) {
      outName = fileName.replace(/\.mp4$/i, `_${n}.mp4`);
      if (!(await commands.fileExists(`${dir}/${outName}`).catch(() => false))) break;
    }
    replace = { to: target };
  }
  await startExport(buildRequest({ fileName: outName, saveDir: dir }), { agent: true, replace });
  await new Promise((resolve) => {
    const wait = () => (store.state.exportJob.value.state === 'running' ? setTimeout(wait, 250) : resolve());
    wait();
  });
  const ex = store.state.exportJob.value;
  if (ex.state !== 'done') throw new Error(`auto_fix: the export of the fixed film ${ex.state === 'cancelled' ? 'was cancelled' : `failed (${ex.error || 'no reason given'})`}; the timeline keeps the fixes (auto_fix {"action":"undo"} takes them back).`);
  return ex.path;
}

// auto_fix after the export: the check of the project's last finished film (or the one
// named), its fixes applied, the fixed film exported beside it and checked again, for up
// to `rounds` rounds; a round that makes the film worse (more high-severity issues) is
// taken back, the timeline as the round found it.
async function fixFilm(m, store, args, commands, buildRequest) {
  const checked = args.path || store.state.lastFilm.value || '';
  if (!checked) throw new Error('auto_fix: no film of this project has finished exporting, so there is no check of a file to fix. Export it first (export {"action":"start"}), or pass "when": "before_export" to fix the timeline now.');
  if (store.state.exportJob.value.state === 'running') throw new Error('auto_fix: an export is running; wait until export {"action":"status"} says it ended, then call auto_fix again.');
  const rounds = Math.min(2, Math.max(1, Number(args.rounds) || 2));
  const review = args.review !== false;
  const start = m.doc;
  await runCheck(m, store, 'after_export', checked, { review });
  let kept = report.value;
  let film = null;
  let worse = null;
  const applied = [];
  const skipped = new Map();
  for (let k = 0; k < rounds; k++) {
    const round = m.doc;
    const r = applyFixes(m, kept.issues);
    for (const x of r.skipped) skipped.set(`${x.fix}|${x.say}`, x);
    if (!r.applied.length) break;
    const made = await exportFixed(m, store, commands, buildRequest, checked);
    await runCheck(m, store, 'after_export', made, { review });
    if (highCount(report.value) > highCount(kept)) {
      revertTo(m, round);
      worse = made;
      report.value = kept;
      store.state.filmCheck.value = kept;
      break;
    }
    applied.push(...r.applied);
    film = made;
    kept = report.value;
  }
  if (applied.length) preFixDoc = start;
  const notes = [];
  if (worse) notes.push(`The fixes of the last round made the film worse (more high-severity issues): the timeline is back as that round found it, and ${worse} is left for comparison.`);
  if (!applied.length && !worse) notes.push('Nothing the check proposes could be applied, so no new film was exported.');
  return {
    when: 'after_export',
    checked,
    path: film,
    applied,
    skipped: [...skipped.values()],
    reverted: Boolean(worse),
    check: reply(kept),
    ...(notes.length ? { note: notes.join(' ') } : {}),
    projectToken: m.token,
  };
}

registerPlugin({
  id: 'film-check',
  order: 60,
  tools(table, { getModel, store, commands, buildRequest }) {
    // create_video's film, once exported, is checked as check_film checks it.
    setFinishedCheck(async (path) => {
      const m = getModel();
      if (!m) throw new Error('No recording is open in the Velkaro editor.');
      await runCheck(m, store, 'after_export', path);
      return reply(report.value);
    });
    table.define(tool.check_film, async (args) => {
      const m = getModel();
      if (!m) throw new Error('No recording is open in the Velkaro editor.');
      const when = args.when === 'before_export' ? 'before_export' : 'after_export';
      await runCheck(m, store, when, args.path, { review: args.review !== false });
      const rep = report.value;
      return reply(rep, when === 'before_export' ? { blocking: rep.issues.filter((i) => i.blocking).length } : {});
    });
    table.define(tool.auto_fix, async (args) => {
      const m = getModel();
      if (!m) throw new Error('No recording is open in the Velkaro editor.');
      if (args.action === 'undo') {
        if (!preFixDoc) return { reverted: false, note: 'auto_fix has not changed this timeline.' };
        while (m.doc !== preFixDoc && m.canUndo) m.undo();
        preFixDoc = null;
        return { reverted: true, projectToken: m.token };
      }
      return args.when === 'before_export' ? fixTimeline(m, store, args, table) : fixFilm(m, store, args, commands, buildRequest);
    });
  },
  Track: FilmCheckTrack,
  trackLabel: 'fc.track',
  Panel: FilmCheckPanel,
  panelLabel: 'fc.panel',
  strings,
});
