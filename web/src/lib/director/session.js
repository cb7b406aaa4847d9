// The director of one editor: the run's input taken from the open project and the
// settings, the run itself (lib/director/run.js), its result put into the project as one
// undo step, and the agents' narration tools answered by the same run. Nothing here
// draws; the side panel and the tools in pages/editor/director/ use it.
//
// getModel(): the edit model (doc, map(), apply(ops, {label}), token) or null;
// getSettings(): the settings document; makeModel(settings): the text-model client or
// null when none is set up; invoke: the bridge's call.

import { createDirectorRun } from './run.js';
import { directorSteps, blockingIssues } from './steps.js';
import { refitStep } from './extras.js';
import { jobBrief } from './job-args.js';
import { diffSegments, spokenSegments, voicingLines, withTakes, NO_TAKE } from './narration.js';
import { narrationOp, inCut } from './narration-model.js';
import { placeTakes } from './answer-checks.js';
import { filmInput as panelFilmInput } from '../film-check/issues.js';
import { TARGET_LUFS } from '../sound/mix.js';
import { withoutLineCount } from '../speech/errors.js';
import { clockArgs, clockOfMap, filmClock, linesOnFilm, linesOnSource } from './film-clock.js';
import * as cmd from '../../kit/commands/names.js';

export const DEFAULT_BRIEF = {
  style: 'talkthrough',
  goal: '',
  audience: '',
  feel: 'auto',
  tone: '',
  language: 'en',
  writer: 'auto',
  coldOpen: false,
};

const stemOf = (p) => String(p).replace(/^.*[\\/]/, '').replace(/\.[^.]*$/, '');
const dirOf = (p) => String(p).replace(/[\\/][^\\/]*$/, '');

// The narrator character chosen in the settings: {name, text} or null.
export function activePersona(settings = {}) {
  const roster = Array.isArray(settings.personaRoster) ? settings.personaRoster : [];
  const p = roster.find((x) => x && x.id === settings.activePersona);
  return p ? { name: p.name ?? '', text: p.persona ?? '' } : null;
}

// The brief of a project: the person's choices over the defaults; the narration is
// written in the interface's language (`lang`, "en" or "zh") and a recording with a game
// log gets the game style, each until the person picks another.
export function briefOf(doc = {}, lang = 'en') {
  return { ...DEFAULT_BRIEF, language: lang === 'zh' ? 'zh' : 'en', ...(doc?.gameLog?.path ? { style: 'game' } : {}), ...(doc?.narration?.brief ?? {}) };
}

// The brief kept after the person picks `value` for `key`: only what the person picked,
// so that what they left alone (the language among it) still follows its default.
export function briefPicked(doc = {}, key, value) {
  return { ...(doc?.narration?.brief ?? {}), [key]: value };
}

// The edit in source seconds: the stretches cut out, the sped-up stretches ("compressed",
// faster than real time) and the kept ones (null: all kept). The prompts tell it on the
// film's clock (steps.js).
export function editOf(doc = {}) {
  const duration = Number(doc.duration) || 0;
  const kept = Array.isArray(doc.kept) && doc.kept.length ? doc.kept : null;
  const cuts = [];
  if (kept) {
    let at = 0;
    for (const [s, e] of kept) {
      if (s - at > 1e-6) cuts.push([at, s]);
      at = Math.max(at, e);
    }
    if (duration - at > 1e-6) cuts.push([at, duration]);
  }
  const compressed = (Array.isArray(doc.speedRanges) ? doc.speedRanges : []).filter((r) => Array.isArray(r) && r[2] > 1).map(([s, e]) => [s, e]);
  return { keepRanges: kept, cuts, compressed };
}

// The game facts a run reads from the project: the combat log the game panel chose (its
// base time is asked for when the project has none).
export function gameOf(doc = {}) {
  const g = doc.gameLog;
  if (!g?.path) return null;
  return {
    isGame: true,
    log: {
      logPath: g.path,
      gameType: g.gameType || 'wow',
      playerName: g.player || '',
      ...(Number.isFinite(g.baseMs) ? { baseSystemTimeMs: g.baseMs } : {}),
    },
  };
}

// What the recording's own voice says, from its captions: [{t, end, text, rough?}] in
// source seconds; `rough` marks a transcription the recogniser was unsure of.
export function speechOf(doc = {}) {
  return (Array.isArray(doc.subtitles) ? doc.subtitles : [])
    .filter((c) => c && Number.isFinite(c.start) && typeof c.text === 'string' && c.text.trim())
    .map((c) => ({ t: c.start, ...(Number.isFinite(c.end) ? { end: c.end } : {}), text: c.text.trim(), ...(c.rough === true ? { rough: true } : {}) }));
}

// A voice that costs money per use: a cloud voice.
export const isPaidVoice = (voice) => Boolean(voice && (voice.cloud || voice.engine === 'cloud'));

// The project's lines as the agents read them: start/end on the recording (source
// seconds), outputStart/outputEnd where the film plays them.
function agentLines(m) {
  const film = clockOfMap(m.map?.());
  const r3 = (v) => Math.round(v * 1000) / 1000;
  return m.doc.narration.lines.map((l) => ({ id: l.id, start: l.tStart, end: l.tEnd, outputStart: r3(film.toFilm(l.tStart)), outputEnd: r3(film.toFilm(l.tEnd)), text: l.text }));
}

// The agents' tools of a session (`k`: its api, need, busy, newRun, inputFor, applyResult,
// invoke, makeModel, getSettings, briefFor and listenProgress).
// The takes the film's end cuts, with how much of each is heard: a take plays from its
// line's place on the film, so only the film's end can cut it.
function cutByFilmEnd(doc, map) {
  const end = map?.outputDuration ?? doc.duration;
  const film = clockOfMap(map);
  const truncated = [];
  doc.narration.lines.forEach((l) => {
    const at = film.toFilm(l.tStart);
    if (l.take && at + l.take.duration > end + 0.01) truncated.push({ id: l.id, wavSec: l.take.duration, clipSec: Math.max(0, Math.round((end - at) * 100) / 100) });
  });
  return truncated;
}

// What draft_narration's arguments change of the brief: drafting without voicing.
function draftOptions(args) {
  const over = { voiced: false };
  if (args.style) over.style = args.style;
  if (args.feel) over.feel = args.feel;
  if (args.language) over.language = args.language;
  if (args.coldOpen != null) over.coldOpen = Boolean(args.coldOpen);
  return over;
}

function agentTools(k) {
  const { api, need, busy, newRun, inputFor, applyResult, invoke, makeModel, getSettings, briefFor, listenProgress, uiLang } = k;
  const pruneTakes = () => api.pruneTakes();
  return {
    // draft_narration {style, feel, language, coldOpen}: drafting without voicing.
    async draftNarration(args = {}, brief = {}) {
      const m = need();
      newRun(inputFor(m, { ...draftOptions(args), ...brief }));
      await busy(true);
      try {
        const end = await api.run.runAll({ until: 'trace' });
        if (end.status !== 'done') throw new Error(failureText(end));
        applyResult(m, 'AI director draft');
        const plan = api.run.output('plan');
        const story = api.run.output('story');
        return {
          lines: agentLines(m),
          receipt: {
            speakableSec: plan?.speakable ?? null,
            linesCalledFor: plan ? { min: plan.segMin, max: plan.segMax, paceSecs: plan.paceSecs } : null,
            windows: (story?.windows?.length ? story.windows : plan?.windows ?? []).length,
            writer: api.run.output('draft')?.writer ?? null,
            model: end.model,
            usage: end.usage,
          },
          projectToken: m.token,
        };
      } finally {
        await busy(false);
      }
    },

    // voice_narration {allowPaidVoice}: every line of the project's narration voiced with
    // the chosen voice; a take is never cut except at the end of the film.
    async voiceNarration(args = {}) {
      const m = need();
      const lines = m.doc.narration?.lines ?? [];
      if (lines.length === 0) throw new Error('There is no narration to voice: draft it first (draft_narration).');
      const voice = m.doc.narration.voice ?? {};
      if (isPaidVoice(voice) && args.allowPaidVoice !== true) {
        throw new Error('The chosen narration voice is a paid cloud voice; call again with allowPaidVoice: true to use it.');
      }
      await busy(true);
      try {
        const failure = await api.voiceLines();
        const map = m.map?.();
        const truncated = cutByFilmEnd(m.doc, map);
        const voiced = m.doc.narration.lines.filter((l) => l.take).length;
        // The engine's text without the count its log keeps beside it (the count is said here).
        const why = withoutLineCount(failure ?? 'the voice engine gave no takes');
        if (voiced === 0) throw new Error(`None of the ${lines.length} narration lines could be voiced (they are kept, unvoiced): ${why}`);
        const report = takeReport(m.doc.narration.lines, map);
        const notes = [voiced < lines.length ? `${lines.length - voiced} of ${lines.length} lines could not be voiced.` : `Every line is voiced at its slot.`];
        notes.push(...report.notes);
        return {
          voiced,
          levels: report.levels,
          truncated,
          overlaps: report.overlaps,
          note: notes.join(' '),
          projectToken: m.token,
        };
      } finally {
        await busy(false);
      }
    },

    // Voices the lines of `ids` (every line when none are named) with the project's voice;
    // a line that gets no take keeps its words and the reason. One undo step. Resolves with
    // the voicing's error text when it failed as a whole, else null.
    async voiceLines(ids = null) {
      const m = need();
      const lines = (m.doc.narration?.lines ?? []).filter((l) => !ids || ids.includes(l.id));
      if (lines.length === 0) return null;
      const voice = m.doc.narration.voice ?? {};
      let takes = null;
      let failure = null;
      try {
        // The slot a take has is its stretch of the film, whatever the cuts inside it.
        const onFilm = linesOnFilm(clockOfMap(m.map?.()), lines);
        takes = await invoke(cmd.director_voice_narration, {
          videoPath: m.doc.sourcePath,
          segments: voicingLines(onFilm.map((l) => ({ tStart: l.tStart, tEnd: l.tEnd, narration: l.text }))),
          ...Object.fromEntries(Object.entries({ lang: briefFor(m.doc).language, ...voice }).filter(([, v]) => v != null)),
        });
      } catch (e) {
        failure = e?.message ?? String(e);
      }
      m.apply(takeOps(m, lines, takes, failure), { label: 'Voice narration' });
      await pruneTakes();
      return failure;
    },

    // refit_narration: the voiced lines fitted to their slots (shortened and voiced again,
    // trimmed with a flow review, the ending let run on by at most 6 s).
    async refitNarration() {
      const m = need();
      // The refit works on the film's clock, like the director; its lines go back onto the recording.
      const film = clockOfMap(m.map?.());
      const lines = linesOnFilm(film, m.doc.narration?.lines ?? []).map((l) => ({ id: l.id, tStart: l.tStart, tEnd: l.tEnd, narration: l.text, keep: true, take: l.take }));
      if (!lines.some((l) => l.take)) throw new Error('The narration has no voiced takes yet: call voice_narration first.');
      const input = { videoPath: m.doc.sourcePath, lines, outDur: m.map?.()?.outputDuration ?? m.doc.duration, lang: briefFor(m.doc).language, voice: m.doc.narration.voice ?? {} };
      const one = createDirectorRun({ steps: [refitStep], invoke, model: makeModel(getSettings() || {}), input });
      await busy(true);
      try {
        const end = await one.runAll();
        if (end.status !== 'done') throw new Error(failureText(end));
        const { lines: out, receipt } = one.output('refit');
        m.apply([onSource(narrationOp(out, null, {}), film)], { label: 'Refit narration' });
        await pruneTakes();
        return { ...receipt, projectToken: m.token };
      } finally {
        await busy(false);
      }
    },

    // The director's stages of create_video (selecting happened before): drafting
    // narration, voicing, prechecking. A blocking precheck stops the job.
    async pipeline(args, { stage }) {
      // A silent cut: no narration written, nothing voiced; its film is checked all the same.
      if (args.narration === false) {
        const m = need();
        stage('prechecking');
        return precheckOf(invoke, m, { linesVoiced: 0, lines: 0, truncated: 0 }, { lang: briefFor(m.doc).language, uiLang: uiLang() });
      }
      stage('drafting narration');
      await api.draftNarration(args, jobBrief(args));
      stage('voicing', '');
      const m = need();
      const n = m.doc.narration.lines.length;
      const off = listenProgress((p) => {
        if (p?.phase === 'generate') stage('voicing', `voice line ${Math.min(p.done + 1, p.total)} of ${p.total}`);
      });
      let voiced;
      try {
        voiced = await api.voiceNarration({ allowPaidVoice: args.allowPaidVoice === true });
      } finally {
        off();
      }
      stage('prechecking');
      return precheckOf(invoke, m, { linesVoiced: voiced.voiced, lines: n, truncated: voiced.truncated }, { ...api.input, lang: api.input?.lang ?? briefFor(m.doc).language, uiLang: uiLang() });
    },
  };
}

// The check right before create_video's export: the film as the film check panel reads
// it (captions, cards and marks) with the director's lines, so that its blocking issues
// are the ones the panel and the export count. `qa` says whether anything needs review.
async function precheckOf(invoke, m, counts, input) {
  const map = m.map?.();
  const shown = map && Array.isArray(m.doc.subtitles) && Array.isArray(m.doc.inserts) ? panelFilmInput(m.doc, map, { when: 'before_export', lang: input.lang }) : {};
  // The report speaks the person's language; the narration keeps its own.
  const report = await invoke(cmd.film_precheck, { payload: { ...shown, ...filmInput(m, input), ...(input.uiLang ? { lang: input.uiLang } : {}) } });
  const blocking = blockingIssues(report);
  const qa = { ...counts, needsReview: blocking.length > 0 };
  return { qa, preCheck: { ...report, blocking }, ...(blocking.length ? { blocked: true } : {}) };
}

// The set_narration_take ops of new takes for `lines` (in their order; a line without one
// keeps the voicing's reason). No take runs over the next voiced line on the film: one
// longer than its room there is cut back to it, and the line says so.
function takeOps(m, lines, takes, failure) {
  const got = new Map(lines.map((l, k) => [l.id, Array.isArray(takes) ? takes[k] ?? null : null]));
  const all = linesOnFilm(clockOfMap(m.map?.()), m.doc.narration.lines)
    .map((l) => ({ id: l.id, tStart: l.tStart, tEnd: l.tEnd, narration: l.text, keep: l.keep, take: got.has(l.id) ? got.get(l.id) : l.take }))
    .filter((l) => l.keep !== false && l.take)
    .sort((a, b) => a.tStart - b.tStart);
  const placed = new Map(placeTakes(all, m.map?.()?.outputDuration ?? m.doc.duration, { move: false }).map((l) => [l.id, l]));
  return lines.map((l) => {
    const take = got.get(l.id);
    if (!take) return { op: 'set_narration_take', id: l.id, take: null, error: failure ?? NO_TAKE };
    const p = placed.get(l.id);
    return p?.take?.cutSec > 0 ? { op: 'set_narration_take', id: l.id, take: p.take, note: p.fitNote } : { op: 'set_narration_take', id: l.id, take };
  });
}

// What the voiced takes are, as measured: each take's level (null when unmeasured), the
// takes far from the target or unmeasured, the takes that start before the one before them
// ends on the film, and the lines that start in a cut; with a sentence for each kind.
// The least overrun of a take into the next that the film check hears (its voice-cut measure).
const OVERLAP_HEARD = 0.05;

export function takeReport(lines, map) {
  const film = (t) => (map && typeof map.toOutput === 'function' ? map.toOutput(t) : t);
  const voiced = lines.filter((l) => l.take);
  const levels = voiced.map((l) => ({ id: l.id, lufs: Number.isFinite(l.take.lufs) ? l.take.lufs : null }));
  const notes = [];
  const measured = levels.filter((x) => x.lufs != null).map((x) => x.lufs);
  if (measured.length) {
    const lo = Math.min(...measured).toFixed(1), hi = Math.max(...measured).toFixed(1);
    notes.push(lo === hi ? `The takes measure ${lo} LUFS (target ${TARGET_LUFS}).` : `The takes measure ${lo} to ${hi} LUFS (target ${TARGET_LUFS}).`);
  }
  const off = levels.filter((x) => x.lufs == null || Math.abs(x.lufs - TARGET_LUFS) > 2);
  if (off.length) {
    const named = off.map((x) => `${x.id} (${x.lufs == null ? 'not measured' : `${x.lufs.toFixed(1)} LUFS`})`).join(', ');
    notes.push(`Not within 2 LU of ${TARGET_LUFS} LUFS: ${named}; call match_loudness for them.`);
  }
  const placed = voiced
    .filter((l) => l.keep !== false)
    .map((l) => ({ id: l.id, start: film(l.tStart), end: film(l.tStart) + l.take.duration }))
    .sort((a, b) => a.start - b.start);
  const overlaps = [];
  let last = null;
  for (const p of placed) {
    // Within the film check's own measure: what it does not hear as cut is no overlap.
    if (last && p.start < last.end - OVERLAP_HEARD) overlaps.push({ id: p.id, overlapsId: last.id, overlapSec: Math.round((last.end - p.start) * 100) / 100 });
    if (!last || p.end > last.end) last = p;
  }
  if (overlaps.length) {
    notes.push(`Takes that overlap on the film: ${overlaps.map((o) => `${o.id} starts ${o.overlapSec} s before ${o.overlapsId} ends`).join('; ')}; move the later line or call refit_narration.`);
  }
  const cut = voiced.filter((l) => inCut(l, map));
  if (cut.length) notes.push(`Lines that start in a cut play where the film resumes: ${cut.map((l) => `${l.id} at ${Math.round(film(l.tStart) * 10) / 10} s of the film`).join(', ')}.`);
  return { levels, overlaps, notes };
}

export function createDirectorSession({ invoke, getModel, getSettings = () => ({}), makeModel = () => null, onChange = () => {}, getLanguage = () => 'en' }) {
  const briefFor = (doc) => briefOf(doc, getLanguage());
  let run = null;
  let runInput = null;
  let lastApplied = null;

  const busy = (on) => invoke(cmd.mcp_busy_report, { busy: on }).catch(() => {});
  const need = () => {
    const m = getModel();
    if (!m) throw new Error('No recording is open in the Velkaro editor.');
    return m;
  };

  function inputFor(m, over = {}) {
    const doc = m.doc;
    const b = { ...briefFor(doc), ...over };
    const settings = getSettings() || {};
    const map = m.map?.();
    const duration = Number(doc.duration) || 0;
    return {
      videoPath: doc.sourcePath,
      duration,
      outDur: map?.outputDuration ?? duration,
      clock: clockArgs(map),
      ...editOf(doc),
      style: b.style,
      lang: b.language,
      brief: b.goal,
      audience: b.audience,
      feel: b.feel,
      writer: b.writer,
      coldOpen: Boolean(b.coldOpen),
      persona: typeof over.persona === 'string' ? over.persona : doc.narration?.persona?.text ?? activePersona(settings)?.text ?? '',
      voice: doc.narration?.voice ?? {},
      game: b.game ?? gameOf(doc),
      speech: speechOf(doc),
      tracePath: doc.sourcePath ? `${dirOf(doc.sourcePath)}/${stemOf(doc.sourcePath)}_draft_trace.json` : '',
      voiced: over.voiced ?? true,
      // The language the checks' texts are told in: the person's.
      uiLang: getLanguage(),
    };
  }

  function newRun(input) {
    const settings = getSettings() || {};
    runInput = input;
    run = createDirectorRun({ steps: directorSteps(), invoke, model: makeModel(settings), input, onChange });
    onChange(run.snapshot());
    return run;
  }

  // The run's lines into the project: one undo step; nothing when the run has none.
  function applyResult(m, label = 'AI director') {
    const fit = run.output('fit');
    if (!fit) return null;
    // A voicing that failed as a whole keeps every written line, unvoiced, with its reason.
    const voicing = run.snapshot().steps.find((x) => x.id === 'voice');
    const voiced = voicing?.state === 'failed' ? withTakes(fit.segments, null, voicing.error) : run.output('voice')?.lines ?? spokenSegments(fit.segments);
    const rules = run.output('rules');
    const diff = diffSegments(rules?.before ?? run.output('draft')?.segments ?? [], fit.segments, rules?.log ?? []);
    // The run wrote on the film's clock of its input; the project keeps source seconds.
    const r = m.apply([onSource(narrationOp(voiced, diff), filmClock(runInput ?? {}))], { label });
    lastApplied = { at: Date.now(), lines: voiced.length };
    return r;
  }

  // The takes beside the recording that nothing uses: those of runs superseded and of
  // voicings cancelled go; those of the project and of every state its undo history can
  // bring back stay.
  async function pruneTakes() {
    const m = getModel();
    if (!m?.doc?.sourcePath) return null;
    const docs = [m.doc, ...(m.history?.states?.() ?? [])];
    const keep = [...new Set(docs.flatMap((d) => (d?.narration?.lines ?? []).map((l) => l.take?.path).filter(Boolean)))];
    return invoke(cmd.director_prune_takes, { videoPath: m.doc.sourcePath, keep }).catch(() => null);
  }

  const api = {
    get run() {
      return run;
    },
    pruneTakes,
    get input() {
      return runInput;
    },
    get lastApplied() {
      return lastApplied;
    },
    inputFor: (over) => inputFor(need(), over),
    // The text-model client for single actions (null when none is set up).
    modelClient: () => makeModel(getSettings() || {}),
    // Runs (or continues) the whole flow; the result goes into the project at the end.
    async start(over = {}, { until = null, fresh = false } = {}) {
      const m = need();
      // A brief, an edit or a voice changed since the run began: its steps were made for
      // another input, so the run starts again with this one.
      const input = inputFor(m, over);
      // The interface's language only changes how the checks are told, and whether the
      // lines are voiced only whether the voicing runs: the run goes on with what it made
      // (a draft continued with its voicing asks the model nothing again).
      const made = (x) => JSON.stringify({ ...x, uiLang: null, voiced: null });
      const changed = runInput && made(input) !== made(runInput);
      if (!run || fresh || changed || run.snapshot().steps.every((s) => s.state === 'waiting')) newRun(input);
      else Object.assign(runInput, { uiLang: input.uiLang, voiced: input.voiced });
      await busy(true);
      try {
        const end = await run.runAll({ until });
        if (end.status === 'done' || failedStep(end) === 'voice') applyResult(m);
        await pruneTakes();
        return end;
      } finally {
        await busy(false);
      }
    },
    async rerun(stepId) {
      if (!run) throw new Error('the director has not run yet');
      const m = need();
      await busy(true);
      try {
        const end = await run.rerun(stepId);
        if (stepId === 'voice' && (end.status === 'done' || failedStep(end) === 'voice')) applyResult(m, 'Voice narration');
        if (stepId === 'voice') await pruneTakes();
        return end;
      } finally {
        await busy(false);
      }
    },
    cancel: () => (run ? run.cancel() : Promise.resolve(null)),
    apply: () => applyResult(need()),
  };

  let progressListeners = new Set();
  const listenProgress = (fn) => {
    progressListeners.add(fn);
    return () => progressListeners.delete(fn);
  };
  Object.assign(api, agentTools({ api, need, busy, newRun, inputFor, applyResult, invoke, makeModel, getSettings, briefFor, listenProgress, uiLang: getLanguage }));
  // The page feeds "ai-director-progress" here.
  api.progress = (p) => {
    run?.progress(p);
    for (const fn of progressListeners) fn(p);
  };
  return api;
}

// The id of the step a run stopped on, or null.
function failedStep(end) {
  return end?.steps?.find((x) => x.state === 'failed')?.id ?? null;
}

function failureText(end) {
  const f = end.steps.find((s) => s.state === 'failed');
  if (end.status === 'cancelled') return 'The director was cancelled.';
  return f ? `The director step "${f.id}" failed: ${f.error}` : `The director stopped (${end.status}).`;
}

// A set_narration op of lines written on the film (`clock`) with its times on the recording.
function onSource(op, clock) {
  if (!clock.edited) return op;
  return {
    ...op,
    lines: linesOnSource(clock, op.lines),
    dropped: (op.dropped ?? []).map((d) => ({
      ...d,
      t: Number.isFinite(d.t) ? clock.toSource(d.t) : d.t,
      ...(Number.isFinite(d.tEnd) ? { tEnd: clock.toSourceEnd(d.tEnd) } : {}),
    })),
  };
}

// The film check's input from the project's narration: start/end on the film,
// srcStart/srcEnd on the recording.
export function filmInput(m, input = {}) {
  const doc = m.doc;
  const film = clockOfMap(m.map?.());
  return {
    lang: input?.lang ?? doc.narration?.brief?.language ?? 'zh',
    narrationLang: input?.lang ?? doc.narration?.brief?.language ?? 'zh',
    style: input?.style ?? doc.narration?.brief?.style ?? 'talkthrough',
    brief: input?.brief ?? '',
    persona: input?.persona ?? '',
    duration: m.map?.()?.outputDuration ?? doc.duration,
    // A line voiced as one stretch of a run shared with the next line runs on into it.
    lines: (doc.narration?.lines ?? []).map((l, k, all) => ({
      start: film.toFilm(l.tStart),
      end: film.toFilm(l.tEnd),
      text: l.text,
      ...(l.take ? { audio: l.take.path } : {}),
      inOffset: l.take?.inOffset ?? 0,
      showsWork: true,
      srcStart: l.tStart,
      srcEnd: l.tEnd,
      director: true,
      continues: Boolean(l.take?.path && all[k + 1]?.take?.path === l.take.path),
    })),
  };
}
