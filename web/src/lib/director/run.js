// A director run as a plain state machine: an ordered list of steps, each waiting,
// running, done, failed or skipped, with what it produced, the back-end commands and
// model calls it made (prompt and reply kept for inspection) and their token and cost
// counts. Steps run in order; one step can be run again on its own (the steps after it
// then count as stale until they run again); a cancel stops the running step and puts it
// back as it was before (a failure it had is not shown again) and says it was cancelled, so
// nothing half-made reaches the project. While a step waits on the text model its progress
// says so: {phase: "model", host, since (ms, the wait's start or the answer's last word),
// limitSec, attempt, of}.
//
// invoke(command, args): the page bridge's call (back-end error texts arrive unchanged);
// model: {complete(req)} of lib/ai; both are injected so the run is tested without a page.

import { createUsageMeter } from '../ai/client.js';
import * as cmd from '../../kit/commands/names.js';

export const STEP_STATES = ['waiting', 'running', 'done', 'failed', 'skipped'];

export class StepError extends Error {
  constructor(message, { command = null, kind = 'failed' } = {}) {
    super(message);
    this.name = 'StepError';
    this.command = command;
    this.kind = kind;
  }
}

export class Cancelled extends Error {
  constructor() {
    super('cancelled');
    this.name = 'Cancelled';
    this.kind = 'cancelled';
  }
}

const errorText = (e) => (typeof e === 'string' ? e : e?.message ?? String(e));

// A step's record before it first runs.
function freshRecord(s) {
  return {
    id: s.id,
    state: 'waiting',
    stale: false,
    output: undefined,
    error: null,
    calls: [],
    usage: { calls: 0, inputTokens: 0, outputTokens: 0, costUsd: null },
    startedAt: null,
    ms: null,
    progress: null,
    cancelled: false,
  };
}

// What a step sees of its run (`run`: input, records, byId, invoke, model, meter, changed,
// now): its input, the outputs of the steps before it, and the back-end and model calls,
// each recorded on the step's record `rec` and given up at the cancel of `signal`.
function contextFor(run, index, rec, signal) {
  const { input, records, byId, invoke, model, meter, changed, now } = run;
  const raced = (p) =>
    new Promise((resolve, reject) => {
      if (signal.aborted) return reject(new Cancelled());
      const onAbort = () => reject(new Cancelled());
      signal.addEventListener('abort', onAbort, { once: true });
      Promise.resolve(p).then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
    });
  const ctx = {
    input,
    signal,
    // The output of an earlier step (undefined when it was skipped).
    get(id) {
      const r = records[byId(id)];
      if (byId(id) >= index) throw new Error(`step ${rec.id} reads ${id}, which comes later`);
      if (r.state !== 'done' && r.state !== 'skipped') throw new StepError(`step ${id} has not run`);
      return r.output;
    },
    has(id) {
      const r = records[byId(id)];
      return r.state === 'done' && r.output != null;
    },
    async call(command, args = {}) {
      const entry = { kind: 'command', name: command, args, reply: undefined, error: null, ms: null };
      rec.calls.push(entry);
      const t0 = now();
      changed();
      try {
        entry.reply = await raced(invoke(command, args));
        return entry.reply;
      } catch (e) {
        if (e instanceof Cancelled) throw e;
        entry.error = errorText(e);
        throw new StepError(entry.error, { command });
      } finally {
        entry.ms = now() - t0;
        changed();
      }
    },
    // Sends a prompt to the text model; resolves with the reply's text.
    async ask(prompt, { label = 'model', system } = {}) {
      if (!model) throw new StepError('no text model is set up: choose a provider, model and key in Settings ▸ AI and agents (the home window\'s "AI and agents" tab, tab.ai)', { kind: 'config' });
      const entry = { kind: 'model', name: label, prompt, system: system ?? null, reply: '', error: null, usage: null, costUsd: null, ms: null };
      rec.calls.push(entry);
      const t0 = now();
      // The step says it waits on the model, where, and for how long at most.
      const about = model.describe?.() ?? {};
      const before = rec.progress;
      const waiting = { phase: 'model', host: about.host ?? '', since: t0, limitSec: about.timeoutSec ?? null, attempt: 1, of: 1 };
      rec.progress = waiting;
      changed();
      try {
        const out = await model.complete({
          prompt,
          system,
          signal,
          onAttempt: (n, of) => {
            entry.reply = '';
            rec.progress = { ...waiting, since: now(), attempt: n, of };
            changed();
          },
          onDelta: (all) => {
            entry.reply = all;
            rec.progress = { ...rec.progress, since: now() };
            changed();
          },
        });
        entry.reply = out.text;
        entry.usage = out.usage;
        entry.costUsd = out.costUsd;
        meter.add(out);
        rec.usage.calls += 1;
        rec.usage.inputTokens += out.usage.inputTokens;
        rec.usage.outputTokens += out.usage.outputTokens;
        if (out.costUsd != null) rec.usage.costUsd = (rec.usage.costUsd ?? 0) + out.costUsd;
        return out.text;
      } catch (e) {
        if (signal.aborted || e?.kind === 'cancelled') throw new Cancelled();
        entry.error = errorText(e);
        const err = new StepError(entry.error, { kind: e?.kind === 'config' ? 'config' : 'failed' });
        // What the model's failure was, for a text that says the fix.
        if (e?.kind && e.kind !== 'config') err.model = { kind: e.kind, status: e.status ?? null, limitSec: e.limitSec ?? null };
        entry.errorModel = err.model ?? null;
        throw err;
      } finally {
        entry.ms = now() - t0;
        if (rec.progress?.phase === 'model') rec.progress = before;
        changed();
      }
    },
    // The model's reply read leniently by the back end (prose, code fences, truncation).
    parse(text) {
      return ctx.call(cmd.director_parse_json, { payload: { raw: String(text ?? '') } });
    },
    async askJson(prompt, opts) {
      return ctx.parse(await ctx.ask(prompt, opts));
    },
    progress(p) {
      rec.progress = p;
      changed();
    },
    throwIfCancelled() {
      if (signal.aborted) throw new Cancelled();
    },
  };
  return ctx;
}

// The steps after `i` that ran become stale.
function staleAfter(records, i) {
  for (let j = i + 1; j < records.length; j++) if (records[j].state !== 'waiting') records[j].stale = true;
}

// Whether step `def` runs in its context `ctx`.
async function holds(def, ctx) {
  return !def.when || Boolean(await def.when(ctx));
}

// steps: [{id, when?(ctx) → bool, run(ctx) → output, cancel?(ctx)}]
export function createDirectorRun({ steps, invoke, model = null, input = {}, onChange = () => {}, now = Date.now }) {
  const ids = steps.map((s) => s.id);
  if (new Set(ids).size !== ids.length) throw new Error('step ids must be unique');
  const records = steps.map(freshRecord);
  const meter = createUsageMeter();
  let status = 'idle';
  let controller = null;
  let running = null; // the record of the running step
  let active = null; // the promise of the current run

  const byId = (id) => {
    const i = ids.indexOf(id);
    if (i < 0) throw new Error(`no step ${id}`);
    return i;
  };
  const changed = () => onChange(snapshot());

  function snapshot() {
    return {
      status,
      running: running?.id ?? null,
      steps: records.map((r) => ({ ...r, calls: r.calls.slice() })),
      usage: meter.totals(),
      model: model?.describe ? model.describe() : null,
    };
  }

  async function runOne(index, signal) {
    const def = steps[index];
    const rec = records[index];
    const before = { ...rec, calls: rec.calls };
    Object.assign(rec, { state: 'running', stale: false, error: null, errorReason: null, calls: [], progress: null, cancelled: false, startedAt: now(), ms: null });
    rec.usage = { calls: 0, inputTokens: 0, outputTokens: 0, costUsd: null };
    running = rec;
    changed();
    const ctx = contextFor({ input, records, byId, invoke, model, meter, changed, now }, index, rec, signal);
    try {
      if (def.when && !(await def.when(ctx))) {
        Object.assign(rec, { state: 'skipped', output: undefined });
        return true;
      }
      const output = await def.run(ctx);
      if (signal.aborted) throw new Cancelled();
      Object.assign(rec, { state: 'done', output });
      return true;
    } catch (e) {
      if (e instanceof Cancelled || signal.aborted) {
        if (def.cancel) await Promise.resolve(def.cancel(ctx)).catch(() => {});
        // Back as it was before this attempt, but for a failure it had: that is over, and
        // the step says it was cancelled.
        Object.assign(rec, { ...before, calls: before.calls, progress: null, cancelled: true });
        if (before.state === 'failed') Object.assign(rec, { state: 'waiting', error: null, errorKind: null, errorModel: null, errorReason: null });
        throw new Cancelled();
      }
      Object.assign(rec, { state: 'failed', error: errorText(e), errorKind: e?.kind ?? 'failed', errorModel: e?.model ?? null, errorReason: e?.reason ?? null });
      return false;
    } finally {
      rec.ms = now() - rec.startedAt;
      running = null;
      changed();
    }
  }

  const markStale = (i) => staleAfter(records, i);
  // Whether step `i` would run with the run's input as it is now.
  const wanted = (i, signal) => holds(steps[i], contextFor({ input, records, byId, invoke, model, meter, changed, now }, i, freshRecord(steps[i]), signal));

  function begin(fn) {
    if (active) throw new Error('the director is already running');
    controller = new AbortController();
    status = 'running';
    changed();
    active = (async () => {
      try {
        const ok = await fn(controller.signal);
        status = ok ? 'done' : 'failed';
      } catch (e) {
        if (!(e instanceof Cancelled)) throw e;
        status = 'cancelled';
      } finally {
        active = null;
        controller = null;
        changed();
      }
      return snapshot();
    })();
    return active;
  }

  return {
    snapshot,
    // Runs every step that is not done, in order, until one fails; `until` stops after that step.
    runAll({ until = null } = {}) {
      return begin(async (signal) => {
        const last = until ? byId(until) : records.length - 1;
        for (let i = 0; i <= last; i++) {
          if (records[i].state === 'done' && !records[i].stale) continue;
          // A step skipped stays skipped while the input still leaves it out.
          if (records[i].state === 'skipped' && !records[i].stale && !(await wanted(i, signal))) continue;
          const was = records[i].state;
          if (!(await runOne(i, signal))) return false;
          // What a step made anew, the steps after it have not seen.
          if (was === 'done' || was === 'skipped') markStale(i);
        }
        return true;
      });
    },
    // Runs one step again with the outputs of the steps before it; the done steps after it
    // become stale (their outputs stay for inspection until they run again).
    rerun(id) {
      const i = byId(id);
      for (let j = 0; j < i; j++) {
        if (records[j].state !== 'done' && records[j].state !== 'skipped') {
          return Promise.reject(new StepError(`step ${records[j].id} must run first`));
        }
      }
      return begin(async (signal) => {
        const ok = await runOne(i, signal);
        markStale(i);
        return ok;
      });
    },
    cancel() {
      controller?.abort();
      return active ?? Promise.resolve(snapshot());
    },
    // Feeds back-end progress ("ai-director-progress") to the running step.
    progress(p) {
      if (running) {
        running.progress = p;
        changed();
      }
    },
    output(id) {
      return records[byId(id)].output;
    },
    // Replaces a step's output (the person edited it); later steps become stale.
    setOutput(id, output) {
      const i = byId(id);
      Object.assign(records[i], { output, state: 'done', stale: false, error: null });
      markStale(i);
      changed();
    },
    get busy() {
      return active != null;
    },
  };
}
