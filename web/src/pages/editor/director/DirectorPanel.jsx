// The director's side panel: the brief, the model in use and what the run cost, the
// steps in order with their state, output and calls (prompt and reply), each run again
// on its own, and the run's cancel.
import { useEffect, useState } from 'preact/hooks';
import { Play, Square, RotateCcw, Circle, Loader2, CheckCircle2, XCircle, MinusCircle, FileText, AlertTriangle } from 'lucide-preact';
import { t, formatNumber, language } from '../../../kit/i18n.js';
import { Button, IconButton, Field, Select, Toggle, ErrorNote, Progress, toast, toastError, errorMessage } from '../../../kit/ui.jsx';
import { briefOf, briefPicked } from '../../../lib/director/session.js';
import { explainFailure } from '../../../lib/director/failure.js';
import { filmCheckOfRun } from '../../../lib/film-check/issues.js';
import { runState, modelInfo, directorSession } from './state.js';
import { NarrationList } from './NarrationList.jsx';
import { stepName, stepState, stepOutput, stepFailure, stepWaiting, stepBlocked, callName, callFailure } from './words.js';

const STATE_ICON = { waiting: Circle, running: Loader2, done: CheckCircle2, failed: XCircle, skipped: MinusCircle };
const STYLES = ['talkthrough', 'teach', 'knowledge', 'quick', 'game', 'game_teach', 'game_epic', 'game_musing'];
const WRITERS = ['auto', 'windows', 'whole', 'monologue', 'beats'];

// A progress phase in words; one this page does not know is shown as it came.
const PHASES = ['frames', 'ocr', 'write', 'generate', 'align', 'split'];
const phaseText = (phase) => (PHASES.includes(phase) ? t(`director.phase.${phase}`) : String(phase ?? ''));

// The seconds a step has waited on the model, counted on screen.
function Waiting({ step }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const id = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(id);
  }, []);
  const text = stepWaiting(step, now);
  return text ? <p class="dir-step-wait" role="status" data-ui-id={`director.wait.${step.id}`}>{text}</p> : null;
}

function Calls({ calls }) {
  if (!calls?.length) return null;
  return (
    <details class="dir-calls">
      <summary>{t('director.calls', { count: calls.length })}</summary>
      <ol>
        {calls.map((c, i) => (
          <li key={i} class={c.error ? 'dir-call failed' : 'dir-call'}>
            <code>{callName(c)}</code>
            {c.kind === 'model' ? (
              <>
                <details>
                  <summary>{t('director.prompt')}</summary>
                  <pre>{c.prompt}</pre>
                </details>
                <details open={!!c.error}>
                  <summary>{t('director.reply')}</summary>
                  <pre>{c.reply}</pre>
                </details>
              </>
            ) : null}
            {c.error ? <ErrorNote error={callFailure(c)} /> : null}
          </li>
        ))}
      </ol>
    </details>
  );
}

function Step({ step, session, busy }) {
  // A film check that found what stops the export is not shown as a plain success.
  const blocked = stepBlocked(step);
  const Icon = blocked ? AlertTriangle : STATE_ICON[step.state] || Circle;
  const label = stepName(step.id);
  return (
    <li class={`dir-step dir-${blocked ? 'blocked' : step.state}`} data-step={step.id}>
      <div class="dir-step-head">
        <Icon size={16} aria-hidden="true" class={step.state === 'running' ? 'spin' : ''} />
        <span class="dir-step-name">{label}</span>
        <span class="dir-step-state">
          {stepState(step)}
          {step.stale ? ` · ${t('director.stale')}` : ''}
        </span>
        <IconButton
          icon={RotateCcw}
          label={`${t('director.rerun')}: ${label}`}
          data-ui-id={`director.rerun.${step.id}`}
          disabled={busy || step.state === 'waiting'}
          onClick={() => session.rerun(step.id).catch(toastError)}
        />
      </div>
      {step.state === 'running' && step.progress?.phase === 'model' ? <Waiting step={step} /> : null}
      {step.state === 'running' && step.progress?.total ? (
        <Progress value={step.progress.done} max={step.progress.total} label={t('director.progress', { ...step.progress, phase: phaseText(step.progress.phase) })} />
      ) : null}
      {stepOutput(step) ? <p class="dir-step-out">{stepOutput(step)}</p> : null}
      {step.state === 'failed' ? <ErrorNote error={stepFailure(step)} /> : null}
      <Calls calls={step.calls} />
    </li>
  );
}

function Brief({ brief, onChange, disabled }) {
  const set = (k) => (v) => onChange(k, v);
  return (
    <div class="dir-brief">
      <Field label={t('director.brief.style')}>
        <Select value={brief.style} options={STYLES.map((v) => ({ value: v, label: t(`director.style.${v}`) }))} onChange={set('style')} disabled={disabled} data-ui-id="director.style" />
      </Field>
      <Field label={t('director.brief.language')}>
        <Select value={brief.language} options={[{ value: 'zh', label: '中文' }, { value: 'en', label: 'English' }]} onChange={set('language')} disabled={disabled} data-ui-id="director.language" />
      </Field>
      <Field label={t('director.brief.goal')}>
        <input class="input" value={brief.goal} disabled={disabled} data-ui-id="director.goal" onChange={(e) => set('goal')(e.currentTarget.value)} />
      </Field>
      <Field label={t('director.brief.audience')}>
        <input class="input" value={brief.audience} disabled={disabled} data-ui-id="director.audience" onChange={(e) => set('audience')(e.currentTarget.value)} />
      </Field>
      <Field label={t('director.brief.feel')}>
        <Select value={brief.feel} options={['auto', 'precise'].map((v) => ({ value: v, label: t(`director.feel.${v}`) }))} onChange={set('feel')} disabled={disabled} />
      </Field>
      <Field label={t('director.brief.writer')}>
        <Select value={brief.writer} options={WRITERS.map((v) => ({ value: v, label: t(`director.writer.${v}`) }))} onChange={set('writer')} disabled={disabled} data-ui-id="director.writer" />
      </Field>
      <Field label={t('director.brief.coldOpen')}>
        <Toggle checked={brief.coldOpen} onChange={set('coldOpen')} label={t('director.brief.coldOpen')} disabled={disabled} />
      </Field>
    </div>
  );
}

export function DirectorPanel({ store }) {
  const m = store.actions.model();
  void store.state.rev.value; // redraw when the project changes
  const session = directorSession(() => store.actions.model());
  const snap = runState.value;
  const info = modelInfo();
  const busy = snap?.status === 'running';
  // Every step done and current: the next run starts afresh; otherwise it continues.
  const complete = !snap || snap.steps.every((s) => (s.state === 'done' || s.state === 'skipped') && !s.stale);
  const brief = briefOf(m?.doc, language.value);
  const [error, setError] = useState(null);
  const setBrief = (k, v) => store.actions.apply([{ op: 'set_narration_voice', brief: briefPicked(m?.doc, k, v) }], { label: 'Director brief' });

  const start = async (over) => {
    setError(null);
    try {
      const end = await session.start(over, { fresh: complete });
      if (end.status === 'cancelled') toast(t('director.cancelled'));
      else if (end.status === 'failed') {
        const f = end.steps.find((s) => s.state === 'failed');
        setError({ step: f.id, record: f });
      } else {
        toast(t('director.applied', { count: store.actions.model()?.doc.narration.lines.length ?? 0 }), { kind: 'success' });
        // The run's film check is the check of the project as the run left it: what it
        // found blocking stops the export, as the film check panel's own check does.
        const checked = filmCheckOfRun(store.actions.model(), session.run?.output('check')?.report);
        if (checked) {
          store.state.filmCheck.value = checked;
          const blocking = checked.issues.filter((i) => i.blocking);
          if (blocking.length) toast(t('director.blocked', { list: blocking.map((i) => i.label).join('; ') }), { kind: 'error' });
        }
      }
    } catch (e) {
      toastError(e);
    }
  };
  // A failed voicing is told until every line has a take (voiced again from the list).
  const shownError = error && !(error.step === 'voice' && (m?.doc.narration?.lines ?? []).every((l) => l.take)) ? error : null;
  const usage = snap?.usage;
  return (
    <div class="dir-panel" data-ui-id="director.panel">
      <p class={info.missing ? 'dir-model missing' : 'dir-model'}>
        {info.missing ? t('director.noModel') : t('director.model', info)}
      </p>
      {usage?.calls ? (
        <p class="dir-cost">
          {usage.costUsd != null
            ? t('director.costMoney', { calls: usage.calls, input: formatNumber(usage.inputTokens), output: formatNumber(usage.outputTokens), cost: usage.costUsd.toFixed(4) })
            : t('director.cost', { calls: usage.calls, input: formatNumber(usage.inputTokens), output: formatNumber(usage.outputTokens) })}
        </p>
      ) : null}
      <Brief brief={brief} onChange={setBrief} disabled={busy || !m} />
      <div class="dir-actions">
        {busy ? (
          <Button icon={Square} data-ui-id="director.cancel" onClick={() => session.cancel()}>
            {t('director.cancel')}
          </Button>
        ) : (
          <>
            <Button kind="primary" icon={Play} data-ui-id="director.run" disabled={!m || !!info.missing} onClick={() => start({})}>
              {complete ? t('director.run') : t('director.continue')}
            </Button>
            <Button icon={FileText} data-ui-id="director.draft" disabled={!m || !!info.missing} onClick={() => start({ voiced: false })}>
              {t('director.draftOnly')}
            </Button>
          </>
        )}
      </div>
      {shownError ? <ErrorNote error={t('director.failed', { step: stepName(shownError.step), error: explainFailure(shownError.record) ? stepFailure(shownError.record) : errorMessage(shownError.record.error).text })} /> : null}
      {snap ? (
        <ol class="dir-steps">
          {snap.steps.map((s) => (
            <Step key={s.id} step={s} session={session} busy={busy} />
          ))}
        </ol>
      ) : null}
      <NarrationList store={store} />
    </div>
  );
}
