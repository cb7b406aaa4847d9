// The film check panel: the check before export (on the timeline) and after it (on the
// exported file), the verdict, the scores, the issues at their place on the timeline and
// "Fix these N", which applies the suggested fixes as one undo step. Agents' `check_film`
// and `auto_fix` run the same checks.
import { signal } from '@preact/signals';
import { ClipboardCheck, Wrench } from 'lucide-preact';
import { t, formatSpan, language } from '../../../../kit/i18n.js';
import { Button, Progress, toast } from '../../../../kit/ui.jsx';
import { filmPrecheck, filmCheck } from '../../../../kit/commands/privacy.js';
import { reportIssues, placeIssues, resolveFixes, fixOps, filmInput, issueSummary } from '../../../../lib/film-check/issues.js';
import { withReview, reviewState } from '../../../../lib/film-check/review.js';
import { filmReviewPrompt } from '../../../../kit/commands/director.js';
import { panelModel } from '../model.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { useModel, createJob, Marks } from '../common.jsx';
import { setFinishedCheck } from '../../video-job.js';
import strings from './strings.js';

const check = createJob();
const report = signal(null); // {when, report, issues, source}
let preFixDoc = null;

// After an export the narration is reviewed by the text model too (unless `review` is
// false): its answer travels to the check raw, in `reviewRaw`.
async function runCheck(m, store, when, path, { review = true } = {}) {
  return check.start(async () => {
    const last = store.state.lastExport.value;
    const outPath = when === 'after_export' ? path || (last && last.state === 'done' ? last.path : '') : '';
    if (when === 'after_export' && !outPath) throw new Error(t('fc.noExport'));
    let input = filmInput(m.doc, m.map(), { when, outPath, lang: language.value });
    if (when === 'after_export' && review && input.lines.length) input = await withReview(input, { model: panelModel(), reviewPrompt: filmReviewPrompt });
    const r = when === 'after_export' ? await filmCheck(input) : await filmPrecheck(input);
    const issues = resolveFixes(placeIssues(reportIssues(r), m.map()), m.doc);
    report.value = { when, report: r, issues, source: m.doc.sourcePath, outPath, doc: m.doc };
    // The export reads the check from the store: blocking issues stop it.
    store.state.filmCheck.value = report.value;
    return { report: r, issues };
  });
}

function applyFixes(m, issues) {
  const { ops, skipped } = fixOps(issues, m.registry.ops);
  const r = ops.length ? m.apply(ops, { label: 'Film check fixes' }) : { applied: [], rejected: [], changed: false };
  // Fixes that changed nothing are no step to undo: they are not counted as done.
  return { applied: r.changed ? r.applied : [], skipped: [...skipped, ...r.rejected.map((x) => ({ op: x.op, reason: x.error }))] };
}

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
  const last = store.state.lastExport.value;
  return (
    <div class="pn" data-ui-id="filmcheck.panel">
      <div class="row">
        <Button kind="primary" icon={ClipboardCheck} busy={job.state === 'running'} onClick={() => runCheck(m, store, 'before_export').catch(() => {})} data-ui-id="filmcheck.before">{t('fc.before')}</Button>
        <Button icon={ClipboardCheck} disabled={job.state === 'running' || !(last && last.state === 'done')} onClick={() => runCheck(m, store, 'after_export').catch(() => {})} data-ui-id="filmcheck.after">{t('fc.after')}</Button>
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
  issues: rep.issues.map((i) => ({ at: i.outputT, sourceT: i.sourceT, kind: i.kind, category: i.category, severity: i.severity, say: i.label, fix: i.fix || null, ...(rep.when === 'before_export' ? { blocking: i.blocking } : {}) })),
  passed: (rep.report && rep.report.passed) || [],
  when: rep.when,
  ...(rep.when === 'after_export' ? { review: reviewState(rep.report) } : {}),
  ...(rep.outPath ? { path: rep.outPath } : {}),
  ...extra,
});

registerPlugin({
  id: 'film-check',
  order: 60,
  tools(table, { getModel, store }) {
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
      const when = args.when === 'after_export' ? 'after_export' : 'before_export';
      const rounds = Math.min(2, Math.max(1, Number(args.rounds) || 1));
      const start = m.doc;
      let applied = [];
      let skipped = [];
      for (let k = 0; k < rounds; k++) {
        await runCheck(m, store, 'before_export');
        const r = applyFixes(m, report.value.issues);
        applied = [...applied, ...r.applied];
        skipped = [...skipped, ...r.skipped];
        if (!r.applied.length) break;
      }
      await runCheck(m, store, 'before_export');
      if (applied.length) preFixDoc = start;
      return {
        applied,
        skipped,
        reverted: false,
        preCheck: reply(report.value, { blocking: report.value.issues.filter((i) => i.blocking).length }),
        ...(when === 'after_export' ? { note: 'The timeline is fixed; export again (export {"action":"start"}) and run check_film on the new file.' } : {}),
        projectToken: m.token,
      };
    });
  },
  Track: FilmCheckTrack,
  trackLabel: 'fc.track',
  Panel: FilmCheckPanel,
  panelLabel: 'fc.panel',
  strings,
});
