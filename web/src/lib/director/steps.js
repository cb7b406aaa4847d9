// The director's steps, in the order the editor runs them: scan, game facts, the speaking
// rate of the voice that will speak the lines, preparation, plan, story plan, hook and
// opener, the draft (window by window, whole film, monologue or beat sheet), the text-rule
// and post-processing passes, the review, slot fitting with the over-long repair, the
// saved trace, voicing, and the film check before export.
// Each step reads the run's input and the outputs of the steps before it, and calls the
// back end and the model only through its context (see run.js). A model's answer is
// taken only once it is what its step asked for (answer-checks.js): a wrong one is asked
// for again with the fault named, and a second wrong one stops the step with it.
//
// Input of a run (all times in source seconds):
//   videoPath, duration, outDur (seconds of the edit; default duration), clock (the edit's
//   time map as film-clock.js's clockArgs), keepRanges
//   [[s, e]], compressed [[s, e]], fastForward [[s, e]], cuts [[s, e]], style, lang, brief,
//   audience, feel, persona {name, text}, coldOpen, writer ("auto" | "windows" | "whole"
//   | "monologue" | "beats"), userNotes [{note, kind}], visualNotes [{t, note}],
//   game {isGame, log: {logPath, baseSystemTimeMs, playerName, gameType,
//   tzOffsetMinutes}}, speech [{t, end, text}] (the recording's captions), voice {engine, voice, sid, speed, emotion, lang, cloud}, tracePath,
//   voiced: false (true: the voicing step runs), mainland, aspect.
//
// One clock from the preparation on: the facts go onto the film (film-clock.js) before
// any prompt is built, so every time a prompt gives, every time the model answers and
// every segment the steps pass on is a second of the finished film. The session puts the
// final lines back onto the recording.

import { segmentsFromReply, spokenSegments, voicingLines, replacementsFromReply, speechRate, withTakes, keyedLines } from './narration.js';
import { storyPlanFault, hookFault, linesFault, languageFault, checkShortened, keepMinimumSlots, minSlotFor, placeTakes, roomEnds, refusedNote, notJsonFault, cutOffFault, CUT_OFF } from './answer-checks.js';
import { fault, faultText, askName } from './faults.js';
import { filmClock, filmItems, filmSpans, filmPoint, filmLogEvents } from './film-clock.js';
import * as cmd from '../../kit/commands/names.js';
import { isBlocking } from '../film-check/issues.js';

const GAME_STYLES = /^game/;
const isGame = (input) => Boolean(input.game?.isGame ?? GAME_STYLES.test(input.style || ''));
const outDurOf = (input) => input.outDur ?? input.duration ?? 0;
const langOf = (input) => input.lang || 'zh';
const cjkLang = (lang) => /^zh|^ja|^ko/i.test(lang || '');
// The speaking rate the lines are written for: the one given, else the one measured of the
// voice that will speak them (the "rate" step), else the language's usual one.
const measuredRate = (ctx) => (ctx?.has?.('rate') ? ctx.get('rate')?.perSecond ?? null : null);
const cpsOf = (input, ctx) => input.cps ?? measuredRate(ctx) ?? speechRate(langOf(input));
const unitOf = (input) => (/^zh|^ja|^ko/i.test(langOf(input)) ? '字' : 'words');
const personaText = (input) => (typeof input.persona === 'string' ? input.persona : input.persona?.text ?? '');

// The model's answer read leniently; an answer that is no JSON at all is a fault, not a
// failure, said in the prompt's own words (not the reader's).
async function parsedOf(ctx, raw) {
  try {
    return { value: await ctx.parse(raw) };
  } catch (e) {
    if (e?.kind === 'cancelled' || e?.name === 'Cancelled') throw e;
    return { value: undefined, fault: CUT_OFF.test(String(e?.message ?? e ?? '')) ? cutOffFault(raw) : notJsonFault(raw) };
  }
}

// A step's failure with its reason for the interface ({key, vars} of the director's strings).
function reasoned(message, key, vars) {
  return Object.assign(new Error(message), { reason: { key, vars } });
}

// Asks the model and checks its answer with `read(raw) → {value, fault}`: an answer with a
// fault is asked for once more with the fault named, and a second fault stops the step
// with a text that says what was wrong (nothing of either answer is taken).
async function askChecked(ctx, prompt, { label, read }) {
  const first = await read(await ctx.ask(prompt, { label }));
  if (!first.fault) return first.value;
  const again = await read(await ctx.ask(prompt + refusedNote(first.fault), { label: `${label} again` }));
  if (!again.fault) return again.value;
  throw refusedTwice(label, first.fault, again.fault);
}

// A step stopped by two refused answers: what was wrong with each.
function refusedTwice(label, first, then) {
  const why = faultText(first) === faultText(then) ? first : fault('director.fault.twice', { first, then });
  return reasoned(`${label}: the model's answer was refused twice, so nothing of it was used: ${faultText(why)}`, 'director.error.refused', { what: askName(label), why });
}

// A JSON answer checked by `fault(parsed)`.
const jsonRead = (ctx, fault) => async (raw) => {
  const p = await parsedOf(ctx, raw);
  if (p.fault) return p;
  const f = fault(p.value);
  return f ? { value: p.value, fault: f } : { value: p.value };
};

// The writer path when the person left it on "auto": the musing style speaks one
// monologue, other game styles write window by window, the rest write the whole film.
export function writerFor(input) {
  if (input.writer && input.writer !== 'auto') return input.writer;
  if (input.style === 'game_musing') return 'monologue';
  if (GAME_STYLES.test(input.style || '')) return 'windows';
  return 'whole';
}

const dirOf = (p) => String(p).replace(/[\\/][^\\/]*$/, '');
// Minutes east of UTC of this machine's clock, as the game wrote its log's times.
const localTzOffset = () => -new Date().getTimezoneOffset();

// The combat log the run reads: the one given (its base time asked for when missing),
// else the WoW log in the recording's folder whose time matches the recording (a copy
// kept beside it first). No log is an answer, not a failure: out.logNote says why.
async function gameLogOf(ctx, i, out) {
  let log = i.game?.log ? { ...i.game.log } : null;
  if (!log?.logPath && i.game?.findLog !== false && i.videoPath) {
    const found = await ctx
      .call(cmd.find_game_log_by_video_time, { gameType: log?.gameType ?? 'wow', dir: dirOf(i.videoPath), videoPath: i.videoPath })
      .catch((e) => (e?.kind === 'cancelled' ? Promise.reject(e) : ((out.logNote = e.message), null)));
    const path = typeof found === 'string' ? found : found?.path ?? '';
    if (!path) {
      out.logNote ??= fault('director.note.noLogMatch');
      return null;
    }
    log = { ...(log ?? {}), logPath: path, gameType: log?.gameType ?? 'wow', matched: true };
  }
  if (!log?.logPath) return null;
  if (!log.playerName) {
    const name = await ctx.call(cmd.extract_player_name_from_log, { logPath: log.logPath, gameType: log.gameType ?? 'wow' }).catch((e) => (e?.kind === 'cancelled' ? Promise.reject(e) : null));
    log.playerName = typeof name === 'string' ? name : name?.name ?? '';
  }
  if (!Number.isFinite(Number(log.baseSystemTimeMs)) || log.baseSystemTimeMs == null) {
    const base = await ctx
      .call(cmd.get_log_base_time_by_video, { videoPath: i.videoPath })
      .catch((e) => (e?.kind === 'cancelled' ? Promise.reject(e) : ctx.call(cmd.get_log_base_time, { logPath: log.logPath })));
    log.baseSystemTimeMs = Number(base);
  }
  return log;
}

// A game event of the log parser as the preparation pass reads it.
export function arbiterEvent(e) {
  return {
    t: (e.t_ms ?? 0) / 1000,
    type: e.event_type ?? 'event',
    desc: e.description ?? '',
    self: e.is_opponent ? 0 : 1,
    score: e.score ?? null,
    ...(e.spell_id != null ? { spellId: e.spell_id } : {}),
    ...(e.dur_ms != null ? { dur: e.dur_ms / 1000 } : {}),
  };
}

// The projected timeline: what the scan saw, the game facts and the person's notes, as
// the prompt commands read it, on the film's clock (`clock`, from the run's input):
//   video.duration is the film's length after the edit (the one length every prompt
//   gives) and every time lies on it; what the film leaves out is not there. "cuts" are
//   the seams, [{at: film second, cutSec: source seconds left out there}]. `prep` (the
//   preparation's reply) is on the film already.
export function projectTimeline(input, scan = {}, prep = null, gameEvents = [], clock = filmClock(input)) {
  const sourceDuration = scan?.video?.duration ?? input.duration ?? 0;
  const speech = filmItems(clock, (input.speech ?? []).filter((c) => c && typeof c.text === 'string' && c.text.trim()));
  const timeline = {
    video: { duration: input.outDur ?? sourceDuration, width: scan?.video?.width ?? 0, height: scan?.video?.height ?? 0 },
    events: filmItems(clock, scan?.events ?? []),
    scenes: filmItems(clock, (scan?.scenes ?? []).map((s) => ({ t: s.t, text: s.text ?? '' }))),
    // What the recording's own voice says (its captions).
    ...(speech.length ? { speech } : {}),
    userNotes: filmItems(clock, input.userNotes ?? []),
    visualNotes: filmItems(clock, input.visualNotes ?? []),
    compressed: filmSpans(clock, input.compressed ?? []),
    fastForward: filmSpans(clock, input.fastForward ?? []),
    cuts: clock.edited ? clock.seams() : [],
    moving: filmSpans(clock, scan?.motion?.moving ?? []),
  };
  // The game's facts only for a game: a log, or a game style the person chose.
  if (!isGame(input)) return timeline;
  return {
    ...timeline,
    gameEvents: prep?.gameEvents ?? filmItems(clock, gameEvents.map(arbiterEvent)),
    // text blocks of the preparation pass
    counters: prep?.counters ?? '',
    stalls: prep?.stalls ?? '',
    turnins: prep?.turnins ?? '',
    signals: [],
    cutscenes: filmSpans(clock, scan?.cutscenes ?? []),
    progressLines: [],
  };
}

// The run's clock (built once per run input).
const clocks = new WeakMap();
function clockOf(ctx) {
  if (!clocks.has(ctx.input)) clocks.set(ctx.input, filmClock(ctx.input));
  return clocks.get(ctx.input);
}
// The scan's screen text on the film, as the rule passes read it.
const scenesRawOf = (ctx) => filmItems(clockOf(ctx), (ctx.get('scan')?.scenes ?? []).map((s) => ({ t: s.t, text: s.text ?? null })));

// The common keys of the writer prompts.
function writerBase(ctx) {
  const i = ctx.input;
  const story = ctx.get('story');
  const hook = ctx.get('hook');
  return {
    lang: langOf(i),
    outDur: outDurOf(i),
    style: i.style || 'talkthrough',
    brief: i.brief || '',
    audience: i.audience || '',
    feel: i.feel || 'auto',
    cps: cpsOf(i, ctx),
    storyPlan: story?.plan ?? '',
    opener: hook?.opener ?? '',
    openerKind: hook?.openerKind ?? '',
    hookAt: hook?.hookAt ?? null,
  };
}

async function writeWindows(ctx, projected) {
  const i = ctx.input;
  const plan = ctx.get('plan');
  const prep = ctx.get('prepare');
  const story = ctx.get('story');
  const windows = story?.windows?.length ? story.windows : plan.windows;
  const base = writerBase(ctx);
  const all = [];
  const objectives = [];
  const notes = [];
  for (let k = 0; k < windows.length; k++) {
    ctx.throwIfCancelled();
    ctx.progress({ phase: 'write', done: k, total: windows.length });
    const [w0, w1] = windows[k];
    const prevTail = spokenSegments(all).slice(-2).map((s) => s.narration).join(' ');
    const req = {
      projected,
      w0,
      w1,
      k,
      n: windows.length,
      prevTail,
      ...base,
      forceSparse: Boolean(i.forceSparse),
      counterTicks: prep?.counterTicks ?? [],
      turnInCues: prep?.turnInCues ?? [],
      prevNarrations: spokenSegments(all).map((s) => s.narration),
    };
    if (req.hookAt == null) delete req.hookAt;
    if (req.counterTicks.length > 0) {
      // What the quest tracker says at the window's start, kept beside the window.
      objectives.push(await ctx.call(cmd.director_objective_state, { payload: { counterTicks: req.counterTicks, turnInCues: req.turnInCues, at: w0 } }));
    }
    if (/musing/.test(base.style)) {
      notes.push(await ctx.call(cmd.director_state_note, { payload: { projected, t0: w0, t1: w1, ownCasts: [], outDur: base.outDur, style: base.style } }));
    }
    const wp = await ctx.call(cmd.director_window_prompt, { payload: req });
    const prompt = wp.prompt;
    const label = `window ${k + 1}`;
    // An answer that is no list of lines, or lines in another language, is asked for once
    // more with the fault named; a line count outside the window's budget with the back
    // end's retry suffix. A second wrong-shaped or wrong-language answer stops the step.
    const first = await readLines(ctx, await ctx.ask(prompt, { label }), base.lang, 0);
    let segs = first.fault ? [] : first.segs;
    const spoken = spokenSegments(segs).length;
    if (first.fault || segs.length < wp.segMin || segs.length > wp.segMax || spoken < wp.needSpoken) {
      const suffix = first.fault
        ? refusedNote(first.fault)
        : await ctx.call(cmd.director_retry_suffix, {
            payload: { spoken, segs: segs.length, segMin: wp.segMin, segMax: wp.segMax, w0, w1, needSpoken: wp.needSpoken },
          });
      const again = await readLines(ctx, await ctx.ask(prompt + suffix, { label: `${label} again` }), base.lang, 0);
      if (again.fault && first.fault) throw refusedTwice(label, first.fault, again.fault);
      if (!again.fault && again.segs.length > 0) segs = again.segs;
    }
    all.push(...segs.filter((s) => s.tStart >= w0 - 0.5 && s.tStart < w1 + 0.5));
  }
  ctx.progress({ phase: 'write', done: windows.length, total: windows.length });
  return { segments: all, title: '', objectives, stateNotes: notes };
}

async function writeWhole(ctx, projected) {
  const i = ctx.input;
  const base = writerBase(ctx);
  const req = { timeline: projected, ...base, forceSparse: Boolean(i.forceSparse), agentPacing: Boolean(i.agentPacing) };
  if (req.hookAt == null) delete req.hookAt;
  const prompt = await ctx.call(cmd.director_build_prompt, { payload: req });
  const segments = await askChecked(ctx, prompt, { label: 'draft', read: (raw) => readLines(ctx, raw, base.lang) });
  return { segments, title: '' };
}

// A writer's answer as lines, with its fault (no list of lines, none to speak when
// `needSpoken`, another language) when it has one.
async function readLines(ctx, raw, lang, needSpoken = 1) {
  const p = await parsedOf(ctx, raw);
  if (p.fault) return { segs: [], fault: p.fault };
  const segs = segmentsFromReply(p.value);
  const fault = linesFault(p.value, segs, lang, { needSpoken });
  return { segs, value: segs, ...(fault ? { fault } : {}) };
}

async function writeMonologue(ctx, projected) {
  const base = writerBase(ctx);
  const req = { projected, ...base };
  if (req.hookAt == null) delete req.hookAt;
  const prompt = await ctx.call(cmd.director_monologue_prompt, { payload: req });
  const mono = await askChecked(ctx, prompt, {
    label: 'monologue',
    read: async (raw) => {
      const m = await ctx.call(cmd.director_monologue_segments, { payload: { raw, outDur: base.outDur, cps: base.cps } });
      const lines = spokenSegments(m?.segments ?? []);
      if (lines.length === 0) return { value: m, fault: fault('director.fault.noPassage') };
      const lf = languageFault(lines.map((x) => x.narration), base.lang);
      return lf ? { value: m, fault: fault('director.fault.passages', { why: lf }) } : { value: m };
    },
  });
  let segments = mono.segments;
  const repair = await ctx.call(cmd.director_monologue_repair_prompt, {
    payload: { segments, projected, lang: base.lang, outDur: base.outDur, style: base.style, brief: base.brief, cps: base.cps, storyPlan: base.storyPlan },
  });
  if (repair?.prompt && Array.isArray(repair.gaps) && repair.gaps.length > 0) {
    const fixRaw = await ctx.ask(repair.prompt, { label: 'monologue repair' });
    const fixed = await ctx.call(cmd.director_monologue_repair_apply, { payload: { segments, raw: fixRaw, gaps: repair.gaps } });
    // Passages for the gaps in another language leave the gaps open.
    if (!languageFault(spokenSegments(fixed.segments).map((x) => x.narration), base.lang)) segments = fixed.segments;
  }
  return { segments, title: mono.title ?? '', intent: mono.intent ?? '' };
}

async function writeBeats(ctx, projected) {
  const base = writerBase(ctx);
  const sheet = await ctx.call(cmd.director_beat_sheet, {
    payload: { projected, outDur: base.outDur, ownCasts: [], scenesRaw: scenesRawOf(ctx) },
  });
  const common = { cps: base.cps, opener: base.opener, context: base.brief };
  const wp = await ctx.call(cmd.director_beat_writer_prompt, {
    payload: { sheet, brief: base.brief, opener: base.opener, storyPlan: base.storyPlan, lang: base.lang, cps: base.cps },
  });
  const beatText = (ls) => (ls ?? []).map((l) => (typeof l === 'string' ? l : l?.text ?? l?.narration ?? '')).filter((t) => t.trim());
  const checked = await askChecked(ctx, typeof wp === 'string' ? wp : wp.prompt, {
    label: 'beat writer',
    read: async (raw) => {
      const c = await ctx.call(cmd.director_beat_check, { payload: { sheet, raw, title: '', intent: '', ...common } });
      const texts = beatText(c?.lines);
      if (texts.length === 0) return { value: c, fault: fault('director.fault.noBeatLine') };
      const lf = languageFault(texts, base.lang);
      return lf ? { value: c, fault: fault('director.fault.lines', { why: lf }) } : { value: c };
    },
  });
  let lines = checked.lines;
  let issues = checked.issues ?? [];
  if (issues.length > 0) {
    const critic = await ctx.call(cmd.director_beat_critic_prompt, { payload: { sheet, lines, ...common } });
    const criticRaw = await ctx.ask(typeof critic === 'string' ? critic : critic.prompt, { label: 'beat critic' });
    const withCritic = await ctx.call(cmd.director_beat_check, { payload: { sheet, lines, title: '', intent: '', ...common, critic: criticRaw } });
    issues = withCritic.issues ?? issues;
    const revise = await ctx.call(cmd.director_beat_revise_prompt, { payload: { sheet, issues, lines, ...common } });
    const revRaw = await ctx.ask(typeof revise === 'string' ? revise : revise.prompt, { label: 'beat revision' });
    const revised = await ctx.call(cmd.director_beat_check, { payload: { sheet, raw: revRaw, title: '', intent: '', ...common } });
    const cmp = await ctx.call(cmd.director_beat_compare, { payload: { prev: { lines, issues }, next: { lines: revised.lines, issues: revised.issues ?? [] } } });
    if (cmp.accept && !languageFault(beatText(revised.lines), base.lang)) (lines = revised.lines), (issues = revised.issues ?? []);
  }
  const fin = await ctx.call(cmd.director_beat_finalize, { payload: { sheet, issues, lines, ...common, title: checked.title ?? '' } });
  return { segments: fin.segments, title: fin.title ?? '', log: fin.log ?? [] };
}

const WRITERS = { windows: writeWindows, whole: writeWhole, monologue: writeMonologue, beats: writeBeats };

async function watchRecording(ctx) {
  const i = ctx.input;
  const spans = i.keepRanges?.length ? i.keepRanges : [[0, i.duration ?? 0]];
  const w = await ctx.call(cmd.director_watch_video, {
    payload: { videoPath: i.videoPath, ...(i.watch.model ? { model: i.watch.model } : {}), key: i.watch.key, lang: langOf(i), spans },
  });
  return { notes: w?.notes ?? [], watchedSec: w?.watchedSec ?? 0, truncated: Boolean(w?.truncated), cached: Boolean(w?.cached) };
}

async function readGameFacts(ctx) {
  const i = ctx.input;
  const out = { wow: false, events: [], questPanels: [] };
  const check = await ctx.call(cmd.wow_recording_check, { payload: { videoPath: i.videoPath } });
  out.wow = Boolean(check?.wow);
  const log = await gameLogOf(ctx, i, out);
  if (log?.logPath) {
    out.log = { path: log.logPath, gameType: log.gameType ?? 'wow', player: log.playerName ?? '', matched: Boolean(log.matched) };
    // A log only guessed from the folder may not cover the recording after all: the
    // reader's reason becomes the step's note; a log the person chose fails loudly.
    const parsed = ctx.call(cmd.parse_game_combat_log, {
      logPath: log.logPath,
      baseSystemTimeMs: log.baseSystemTimeMs,
      videoDurationMs: Math.round((i.duration ?? 0) * 1000),
      playerName: log.playerName ?? '',
      gameType: log.gameType ?? 'wow',
      tzOffsetMinutes: log.tzOffsetMinutes ?? localTzOffset(),
      videoPath: i.videoPath,
    });
    out.events = log.matched
      ? await parsed.catch((e) => (e?.kind === 'cancelled' ? Promise.reject(e) : ((out.logNote = e.message), delete out.log, [])))
      : await parsed;
    if (out.log && (log.gameType ?? 'wow') === 'wow') out.wow = true;
  }
  if (i.game?.procs?.length) {
    out.usedProcess = await ctx.call(cmd.recording_used_process, { payload: { videoPath: i.videoPath, procs: i.game.procs } });
  }
  if (out.wow) {
    const cached = await ctx.call(cmd.quest_panels_cached, { videoPath: i.videoPath }).catch(() => null);
    out.questPanels = panelsOf(cached);
    if (out.questPanels.length === 0 && i.game?.findQuests) {
      // Not a quest recording is an answer, not a failure of the step.
      const found = await ctx.call(cmd.find_quest_panels, { videoPath: i.videoPath, ...(i.keepRanges ? { keep: i.keepRanges } : {}) }).catch((e) => ({ error: e.message }));
      out.questPanels = panelsOf(found);
      if (found?.error) out.questNote = found.error;
    }
    const rings = questRings(out.questPanels);
    if (rings.length > 0) {
      const fights = out.events.filter((e) => e.dur_ms).map((e) => ({ t: e.t_ms / 1000, dur: e.dur_ms / 1000 }));
      out.routeFact = await ctx.call(cmd.quest_route_fact, { payload: { rings, zones: [], fights } });
    }
    const bosses = out.events
      .filter((e) => /boss|encounter/i.test(e.event_type || '') && e.dur_ms)
      .map((e) => ({ name: e.source_name || e.description, end: (e.t_ms + e.dur_ms) / 1000 }));
    if (bosses.length > 0) {
      const items = await ctx.call(cmd.find_loot_log, { payload: { videoPath: i.videoPath, bosses, playerName: log?.playerName ?? '', duration: i.duration ?? 0 } });
      if (Array.isArray(items) && items.length > 0) out.loot = await ctx.call(cmd.loot_log_facts, { payload: { items } });
    }
  }
  return out;
}

async function prepareFacts(ctx) {
  const i = ctx.input;
  const clock = clockOf(ctx);
  const scan = ctx.get('scan');
  const game = ctx.get('game');
  const req = {
    trackerSamples: filmItems(clock, scan?.trackers ?? []),
    scenes: filmItems(clock, scan?.scenes ?? []),
    gameEventsRaw: filmItems(clock, (game?.events ?? []).map(arbiterEvent)),
    beatSec: i.beatSec ?? 2,
    outDuration: outDurOf(i),
    questPanels: filmItems(clock, (game?.questPanels ?? []).filter((p) => p && p.t != null && p.kind && p.text != null)),
  };
  const prep = await ctx.call(cmd.director_prepare, { payload: req });
  const watch = ctx.get('watch');
  const projected = projectTimeline({ ...i, visualNotes: [...(i.visualNotes ?? []), ...(watch?.notes ?? [])] }, scan, prep, game?.events ?? [], clock);
  return { ...prep, projected };
}

async function planFilm(ctx) {
  const i = ctx.input;
  const { projected } = ctx.get('prepare');
  const plan = await ctx.call(cmd.director_plan, {
    payload: { outDur: outDurOf(i), compressed: i.compressed ?? [], cutscenes: projected.cutscenes, style: i.style || 'talkthrough', forceSparse: Boolean(i.forceSparse) },
  });
  const meta = await ctx.call(cmd.director_draft_meta, { payload: { projected, style: i.style || 'talkthrough', outDur: outDurOf(i) } });
  return { ...plan, meta };
}

async function planStory(ctx) {
  const i = ctx.input;
  const { projected } = ctx.get('prepare');
  const prompt = await ctx.call(cmd.director_story_plan_prompt, {
    payload: { projected, lang: langOf(i), style: i.style || 'talkthrough', brief: i.brief || '', outDur: outDurOf(i) },
  });
  const parsed = await askChecked(ctx, prompt, { label: 'story plan', read: jsonRead(ctx, (p) => storyPlanFault(p, langOf(i))) });
  const plan = JSON.stringify(parsed);
  let windows = [];
  if (writerFor(i) === 'windows') {
    windows = await ctx.call(cmd.director_story_windows, { payload: { plan, outDur: outDurOf(i), maxLen: i.maxWindowSec ?? 90 } });
  }
  return { plan, parsed, windows };
}

// The opener's words from the model's answer: the line asked for, its quotes taken off; an
// answer in JSON gives the line it holds, or no opener at all (never the JSON itself).
export function openerLine(raw) {
  let text = String(raw ?? '').trim().replace(/^```[a-z]*\s*|\s*```$/gi, '').trim();
  if (/^[[{]/.test(text)) {
    let parsed = null;
    try {
      parsed = JSON.parse(text);
    } catch {
      return '';
    }
    const line = parsed && !Array.isArray(parsed) ? ['line', 'opener', 'text', 'narration'].map((k) => parsed[k]).find((v) => typeof v === 'string' && v.trim()) : null;
    if (!line) return '';
    text = line.trim();
  }
  return text.replace(/^["“「]|["”」]$/g, '');
}

async function findHook(ctx) {
  const i = ctx.input;
  const { projected } = ctx.get('prepare');
  const style = i.style || 'talkthrough';
  const hookPrompt = await ctx.call(cmd.director_hook_prompt, {
    payload: { projected, lang: langOf(i), style, brief: i.brief || '', audience: i.audience || '', cps: cpsOf(i, ctx), outDur: outDurOf(i), recentKinds: i.recentKinds ?? [] },
  });
  const hook = await askChecked(ctx, hookPrompt, { label: 'hook', read: jsonRead(ctx, (h) => hookFault(h, projected.video.duration || Infinity, langOf(i))) });
  const at = typeof hook.at === 'number' ? hook.at : Number(hook.at);
  // The model names a second of the film, which the film's length bounds.
  const hookAt = Number.isFinite(at) ? Math.max(0, Math.min(at, projected.video.duration || at)) : null;
  let openerKind = '';
  if (hookAt != null) openerKind = await ctx.call(cmd.director_hook_kind, { payload: { at: hookAt, projected, style } });
  const openerPrompt = await ctx.call(cmd.director_opener_prompt, {
    payload: { projected, lang: langOf(i), brief: i.brief || '', persona: personaText(i), avoid: i.recentOpeners ?? [] },
  });
  // The opener is spoken as the film's first line: one in another language is asked for
  // once more, and a second one leaves the film without an opener (with the reason).
  let opener = openerLine(await ctx.ask(openerPrompt, { label: 'opener' }));
  let openerNote = '';
  const wrong = opener ? languageFault([opener], langOf(i)) : null;
  if (wrong) {
    opener = openerLine(await ctx.ask(openerPrompt + refusedNote(fault('director.fault.opener', { why: wrong })), { label: 'opener again' }));
    const still = opener ? languageFault([opener], langOf(i)) : null;
    if (still) (openerNote = `opener left out: ${faultText(still)}`), (opener = '');
  }
  return {
    hookAt,
    hookLine: typeof hook.line === 'string' ? hook.line : '',
    openerKind: typeof openerKind === 'string' ? openerKind : '',
    opener,
    ...(openerNote ? { openerNote } : {}),
    coldOpen: Boolean(i.coldOpen) && hookAt != null,
  };
}

async function writeDraft(ctx) {
  const { projected } = ctx.get('prepare');
  const path = writerFor(ctx.input);
  const write = WRITERS[path];
  if (!write) throw new Error(`unknown writer ${path}`);
  const out = await write(ctx, projected);
  if (spokenSegments(out.segments).length === 0) throw new Error(NO_LINES);
  const lf = languageFault(spokenSegments(out.segments).map((x) => x.narration), langOf(ctx.input));
  if (lf) throw reasoned(`the draft was refused: ${faultText(lf)}`, 'director.error.draftLanguage', { why: lf });
  return { ...out, writer: path };
}

// What a draft step says when the model's answer held no line to speak.
export const NO_LINES = 'the model wrote no narration lines';

// The typed texts of the film's input events as [t, text], in time order.
function typedOf(projected) {
  return (projected?.events ?? [])
    .filter((e) => e?.type === 'typed' && Number.isFinite(e.t) && typeof e.text === 'string' && e.text.trim())
    .map((e) => [e.t, e.text])
    .sort((a, b) => a[0] - b[0]);
}

async function applyRules(ctx) {
  const i = ctx.input;
  const draft = ctx.get('draft');
  const hook = ctx.get('hook');
  const { projected } = ctx.get('prepare');
  const clock = clockOf(ctx);
  const common = {
    style: i.style || 'talkthrough',
    lang: langOf(i),
    persona: personaText(i),
    outDur: outDurOf(i),
    brief: i.brief || '',
    scenesRaw: scenesRawOf(ctx),
    ...(projected.moving?.length ? { moving: projected.moving } : {}),
    // What the person typed, on the film, as the prompts showed it: a line may name it
    // from the moment it is typed.
    ...(typedOf(projected).length ? { typedAt: typedOf(projected) } : {}),
  };
  const game = ctx.get('game');
  const prep = ctx.get('prepare');
  const ev = filmLogEvents(clock, game?.events ?? []);
  const loot = (game?.loot?.events ?? []).map((e) => [filmPoint(clock, e.t), e.desc]).filter(([t]) => t != null);
  const notes = reviewNotesOf(ev);
  const factsOfLog = {
    ...(ev.length ? { killTimes: eventTimes(ev, /kill/i), deathTimes: eventTimes(ev, /death|died/i) } : {}),
    ...(loot.length ? { lootNotes: loot } : {}),
    ...(notes.length ? { reviewNotes: notes } : {}),
  };
  // Each line carries its place in the draft through the checks, for the record of what
  // they did to it.
  const written = keyedLines(draft.segments);
  const rules = await ctx.call(cmd.director_text_rules, { payload: { segments: written, ...common, ...factsOfLog } });
  const post = await ctx.call(cmd.director_postprocess, {
    payload: {
      segments: rules.segments,
      minSlot: i.minSlot ?? minSlotFor(langOf(i)),
      ...common,
      title: draft.title ?? '',
      cutscenes: projected.cutscenes ?? [],
      opener: hook?.opener ?? '',
      openerKind: hook?.openerKind ?? '',
      ...(hook?.hookAt != null ? { hookAt: hook.hookAt } : {}),
    },
  });
  const segments = post.segments;
  // What the passes cannot mend themselves, shown beside the lines: claims about a
  // quest after it was done, major events no line covers, the teaching steps.
  const doneAt = (Array.isArray(prep?.turnInCues) ? prep.turnInCues : []).map((c) => c?.t).filter((t) => Number.isFinite(t));
  const staleClaims = doneAt.length ? await ctx.call(cmd.director_stale_claims, { payload: { segments, doneAt } }) : [];
  const major = (projected.gameEvents ?? [])
    .filter((e) => (e.score ?? 0) >= 70)
    .map((e) => ({ t: e.t, desc: e.desc ?? '', kind: e.type ?? '', dur: e.dur ?? 0 }));
  const uncovered = major.length ? await ctx.call(cmd.director_uncovered_events, { payload: { segments, events: major } }) : [];
  const teachSteps = /teach/.test(common.style)
    ? await ctx.call(cmd.director_teach_steps, { payload: { gameEvents: projected.gameEvents ?? [], events: projected.events ?? [], segments, minGap: 15, maxN: 12 } })
    : [];
  return {
    segments,
    title: post.title ?? draft.title ?? '',
    log: [...(rules.log ?? []), ...(post.log ?? [])],
    before: written,
    staleClaims,
    uncovered,
    teachSteps,
  };
}

// What the review step says when its model answers in prose: asked once more for the form.
const REVIEW_AGAIN = '\n\nYour last answer was not the JSON object asked for. Answer again with only that object, {"edits": [...]}, and no other words.';

// The review's answer read as JSON, or null for prose.
async function askReviewOnce(ctx, prompt, label) {
  const raw = await ctx.ask(prompt, { label });
  try {
    return await ctx.parse(raw);
  } catch (e) {
    if (e?.kind === 'cancelled' || e?.name === 'Cancelled') throw e;
    return null;
  }
}

// The review's edits: a prose answer is asked for once more for its form, and one with
// edits in another language than the narration's once more with those named. What a
// second answer leaves wrong stays out (the review mends a draft, it never fails it).
async function reviewEdits(ctx, prompt, lang, log) {
  const editsOf = (parsed) => replacementsFromReply(parsed).map((e) => ({ i: e.i, text: e.text, problem: findProblem(parsed, e.i) }));
  const wrongOf = (edits) => edits.map((e) => ({ e, lf: languageFault([e.text], lang) })).filter((x) => x.lf);
  let parsed = await askReviewOnce(ctx, prompt, 'review');
  let edits = parsed == null ? [] : editsOf(parsed);
  if (parsed == null || wrongOf(edits).length) {
    const again = parsed == null ? REVIEW_AGAIN : refusedNote(wrongOf(edits).map(({ e, lf }) => fault('director.fault.edit', { i: e.i, why: lf })));
    const second = await askReviewOnce(ctx, prompt + again, 'review again');
    if (second != null) (parsed = second), (edits = editsOf(second));
    else if (parsed == null) log.push('review: the model answered in prose twice, not with the edits asked for; the lines stay as written');
  }
  return edits.filter((e) => {
    const lf = languageFault([e.text], lang);
    if (lf) log.push(`review: the edit of line ${e.i} was left out: ${faultText(lf)}`);
    return !lf;
  });
}

async function reviewDraft(ctx) {
  const i = ctx.input;
  const { projected } = ctx.get('prepare');
  const story = ctx.get('story');
  // The review reads the script as the film will time it: the slot fit's repairs made
  // (short slots joined, lines that ran into the next moved, nothing past the film's end),
  // and its edits go onto those lines.
  const fitted = await slotFitter(ctx).once(ctx.get('rules').segments);
  let segments = fitted.segments;
  const prompt = await ctx.call(cmd.director_review_prompt, {
    payload: { segments, projected, lang: langOf(i), style: i.style || 'talkthrough', persona: personaText(i), plan: story?.plan ?? '', outDur: outDurOf(i) },
  });
  const log = [];
  const edits = await reviewEdits(ctx, prompt, langOf(i), log);
  if (edits.length > 0) {
    const applied = await ctx.call(cmd.director_apply_review, { payload: { segments, edits, maxEdits: i.maxEdits ?? 6 } });
    segments = applied.segments;
    log.push(...(applied.log ?? []));
  }
  if (/teach/.test(i.style || '')) {
    // A teaching film: the lesson edit, applied like the review's edits.
    const lessonPrompt = await ctx.call(cmd.director_lesson_prompt, { payload: { segments, lang: langOf(i), plan: story?.plan ?? '', outDur: outDurOf(i) } });
    const lesson = replacementsFromReply(await ctx.askJson(lessonPrompt, { label: 'lesson' })).filter((e) => !languageFault([e.text], langOf(i)));
    if (lesson.length > 0) {
      const applied = await ctx.call(cmd.director_apply_review, {
        payload: { segments, edits: lesson.map((e) => ({ i: e.i, problem: 'lesson', text: e.text })), maxEdits: lesson.length },
      });
      segments = applied.segments;
      log.push(...(applied.log ?? []));
    }
  }
  const reviewNotes = reviewNotesOf(filmLogEvents(clockOf(ctx), ctx.get('game')?.events ?? []));
  const ending = await ctx.call(cmd.director_ending_callback, { payload: { segments, reviewNotes, lang: langOf(i), cps: cpsOf(i, ctx) } });
  if (ending?.need && ending.prompt) {
    const line = (await ctx.ask(ending.prompt, { label: 'ending' })).trim();
    const lands = await ctx.call(cmd.director_ending_lands, { payload: { text: line, anchors: ending.anchors ?? [] } });
    if (lands && line && !languageFault([line], langOf(i)) && Number.isInteger(ending.lastIdx) && segments[ending.lastIdx]) {
      segments = segments.map((s, k) => (k === ending.lastIdx ? { ...s, narration: line } : s));
      log.push(`ending: ${line}`);
    }
  }
  // The route the brief asks the film to tell: one line rewritten when none tells it.
  const focus = await ctx.call(cmd.director_focus_fix, { payload: { segments, projected, lang: langOf(i) } });
  if (focus?.need && focus.prompt && Number.isInteger(focus.idx) && segments[focus.idx]) {
    const line = (await ctx.ask(focus.prompt, { label: 'focus' })).trim();
    if (line && !languageFault([line], langOf(i)) && (await ctx.call(cmd.director_focus_lands, { payload: { needs: focus.needs ?? [], text: line } }))) {
      segments = segments.map((s, k) => (k === focus.idx ? { ...s, narration: line } : s));
      log.push(`focus: ${line}`);
    }
  }
  const narrative = await ctx.call(cmd.director_narrative_report, {
    payload: { segments, projected, style: i.style || 'talkthrough', storyPlan: story?.plan ?? '', persona: personaText(i) },
  });
  return { segments, edits, log, narrative, merged: fitted.merged };
}

// The slot fit of a run: the rates the lines are timed at, and `once(segments)`: the back
// end's fit, then every spoken line given its shortest slot (a shorter one is joined to
// its neighbour), and the lines still too long for their slots.
function slotFitter(ctx) {
  const i = ctx.input;
  const lang = langOf(i);
  // The voice's measured rate for the lines' language, the usual ones otherwise.
  const measured = i.cps ?? measuredRate(ctx);
  const cjk = cjkLang(lang);
  const rate = { outDur: outDurOf(i), cpsCjk: i.cpsCjk ?? (cjk ? measured : null) ?? 4.4, cpsLatin: i.cpsLatin ?? (!cjk ? measured : null) ?? 2.6 };
  // The film's seams: a line pulled earlier stays after the seam its event follows.
  const seams = clockOf(ctx).seams().map((x) => x.at).filter((t) => t < rate.outDur);
  const fitRate = { ...rate, ...(seams.length ? { seams } : {}) };
  const minSec = i.minSlot ?? minSlotFor(lang);
  const once = async (segments) => {
    const f = await ctx.call(cmd.director_fit_slots, { payload: { segments, ...fitRate } });
    const kept = keepMinimumSlots(f.segments, rate.outDur, minSec, rate);
    const overlong = kept.joined
      ? (await ctx.call(cmd.director_fit_slots, { payload: { segments: kept.segments, ...rate, onlyOverlong: true } })).overlong ?? []
      : f.overlong ?? [];
    return { segments: kept.segments, merged: (Number(f.merged) || 0) + kept.joined, overlong };
  };
  return { rate, once };
}

async function fitSlots(ctx) {
  const i = ctx.input;
  const lang = langOf(i);
  const unit = unitOf(i);
  const { rate, once: fitOnce } = slotFitter(ctx);
  const review = ctx.get('review');
  let fit = await fitOnce(review.segments);
  // The joins the review's own fit made count among the fit's.
  fit = { ...fit, merged: fit.merged + (Number(review.merged) || 0) };
  const repaired = [];
  let refused = [];
  if (fit.overlong.length > 0) {
    // The shortened lines: each within its budget, shorter than it was and in the
    // narration's language; the ones a first answer leaves too long are asked for again
    // with the faults named, and what a second answer leaves too long stays flagged.
    const req = await ctx.call(cmd.director_overlong_prompt, { payload: { segments: fit.segments, idxs: fit.overlong, ...rate, unit } });
    const items = (req.items ?? []).filter((it) => Number.isInteger(it?.i));
    const judge = async (prompt, label) => {
      const p = await parsedOf(ctx, await ctx.ask(prompt, { label }));
      const c = checkShortened(p.value, items, lang, unit);
      return p.fault ? { ...c, fault: p.fault } : c;
    };
    const first = await judge(req.prompt, 'shorten');
    const taken = new Map(first.taken.map((x) => [x.i, x.text]));
    refused = first.faults;
    if (first.fault && items.length > 0) {
      const again = await judge(`${req.prompt}\n${req.retrySuffix ?? ''}${refusedNote(first.fault)}`, 'shorten again');
      for (const x of again.taken) if (!taken.has(x.i)) taken.set(x.i, x.text);
      refused = items.filter((it) => !taken.has(it.i)).map((it) => again.faults.find((f) => f.i === it.i) ?? first.faults.find((f) => f.i === it.i));
    }
    if (taken.size > 0) {
      const segments = fit.segments.map((s, k) => {
        if (!taken.has(k)) return s;
        repaired.push({ i: k, from: s.narration, to: taken.get(k) });
        const { spoken, ...rest } = s;
        return { ...rest, narration: taken.get(k) };
      });
      fit = await fitOnce(segments);
    }
  }
  // What is still too long for its slot says so on the line (its take is then sped up,
  // or cut back and flagged, when it is voiced).
  const spokenNow = spokenSegments(fit.segments);
  const roomOf = roomEnds(fit.segments, rate.outDur);
  const ends = new Map(spokenNow.map((s, k) => [s, roomOf[k]]));
  const noted = fit.segments.map((s, k) => {
    if (!fit.overlong.includes(k)) return s;
    const slot = ((ends.get(s) ?? s.tEnd) - s.tStart).toFixed(2);
    const why = repaired.some((r) => r.i === k) ? null : refused.find((f) => f?.i === k)?.why;
    return { ...s, fitNote: why ? fault('director.note.tooLongRefused', { slot, why }) : fault('director.note.tooLong', { slot }) };
  });
  const segments = await withClaims(ctx, noted);
  return { segments, merged: fit.merged, overlong: fit.overlong, repaired, refused: refused.filter(Boolean) };
}

// Every line the film speaks held against what the recording shows (its screen text, the
// typing and clicks, its own voice, the person's brief): the names, numbers and dates
// nothing of it shows go on the line as `unsupported`, in the line's order.
async function withClaims(ctx, segments) {
  const spoken = segments.map((s, k) => [s, k]).filter(([s]) => s.keep !== false && typeof s.narration === 'string' && s.narration.trim());
  if (spoken.length === 0) return segments;
  const { projected } = ctx.get('prepare');
  const found = await ctx.call(cmd.director_claim_check, { payload: { lines: spoken.map(([s]) => s.narration), projected, brief: ctx.input.brief || '' } });
  const out = segments.map((s) => {
    const { unsupported, ...rest } = s;
    return rest;
  });
  spoken.forEach(([, k], n) => {
    const words = Array.isArray(found?.[n]) ? found[n].filter((w) => typeof w === 'string') : [];
    if (words.length) out[k] = { ...out[k], unsupported: words };
  });
  return out;
}

// The rate of the voice that will speak the lines, measured by the back end once per voice
// (a fixed sample voiced and timed). A voice that cannot be measured leaves the language's
// usual rate: an answer, not a failure.
async function measureRate(ctx) {
  const i = ctx.input;
  const v = i.voice ?? {};
  const args = Object.fromEntries(Object.entries({ engine: v.engine, voice: v.voice, sid: v.sid, speed: v.speed, lang: v.lang ?? langOf(i) }).filter(([, x]) => x != null));
  try {
    const r = await ctx.call(cmd.director_speaking_rate, { videoPath: i.videoPath, ...args });
    return Number(r?.perSecond) > 0.3 ? { perSecond: Math.round(r.perSecond * 100) / 100, unit: r.unit, cached: Boolean(r.cached) } : null;
  } catch (e) {
    if (e?.kind === 'cancelled') throw e;
    return { perSecond: null, note: e?.message ?? String(e) };
  }
}

async function saveTrace(ctx) {
  const trace = {
    clock: 'input: seconds of the recording; projected, hook, draft, review and final: seconds of the finished film',
    input: { ...ctx.input, game: undefined },
    lang: langOf(ctx.input),
    brief: ctx.input.brief || '',
    // What the recording shows, as the prompts read it: the facts the film check and the
    // film review hold the narration against.
    projected: ctx.get('prepare')?.projected ?? null,
    story: ctx.get('story')?.parsed ?? null,
    hook: ctx.get('hook'),
    draft: ctx.get('draft')?.segments ?? [],
    rules: ctx.get('rules')?.log ?? [],
    review: ctx.get('review')?.edits ?? [],
    final: ctx.get('fit')?.segments ?? [],
  };
  await ctx.call(cmd.director_save_trace, { path: ctx.input.tracePath, text: JSON.stringify(trace, null, 1) });
  return { path: ctx.input.tracePath };
}

async function voiceLines(ctx) {
  const i = ctx.input;
  const segs = spokenSegments(ctx.get('fit').segments);
  // Nothing in another language than the narration's is voiced.
  const lf = languageFault(segs.map((s) => s.narration), langOf(i));
  if (lf) throw reasoned(`the lines were not voiced: ${faultText(lf)}`, 'director.error.voiceLanguage', { why: lf });
  const v = i.voice ?? {};
  const takes = await ctx.call(cmd.director_voice_narration, {
    videoPath: i.videoPath,
    segments: voicingLines(segs),
    ...Object.fromEntries(Object.entries({ engine: v.engine, voice: v.voice, sid: v.sid, speed: v.speed, emotion: v.emotion, lang: v.lang ?? langOf(i), cloud: v.cloud }).filter(([, x]) => x != null)),
  });
  // No take runs over the next line: the next line moves later where it has room, else the
  // take is cut back to its slot and the line says so (the film check reports the cut).
  const lines = placeTakes(withTakes(segs, takes), outDurOf(i));
  const cut = lines.filter((l) => l.take?.cutSec > 0);
  return { lines, voiced: lines.filter((l) => l.take).length, failed: lines.filter((l) => !l.take).length, cut: cut.length };
}

async function checkFilm(ctx) {
  const i = ctx.input;
  const voice = ctx.get('voice');
  const segs = voice?.lines ?? spokenSegments(ctx.get('fit').segments);
  const ends = roomEnds(segs, outDurOf(i));
  const hook = ctx.get('hook');
  const film = {
    // The report is told in the person's language, the narration judged in its own.
    lang: i.uiLang || langOf(i),
    narrationLang: langOf(i),
    aspect: i.aspect ?? '16:9',
    mainland: Boolean(i.mainland),
    style: i.style || 'talkthrough',
    brief: i.brief || '',
    persona: personaText(i),
    opener: hook?.opener ?? '',
    duration: outDurOf(i),
    tracePath: ctx.get('trace')?.path ?? '',
    // start/end on the film, srcStart/srcEnd where the line lies on the recording.
    // A line's slot ends where the next spoken line starts: a take longer than that is
    // measured as cut there. A line whose voice is one stretch of a run shared with the
    // next line runs on into it.
    lines: segs.map((s, k) => ({
      start: s.tStart,
      end: Math.max(s.tStart, ends[k]),
      text: s.narration,
      ...(s.take?.path ? { audio: s.take.path } : {}),
      inOffset: s.take?.inOffset ?? 0,
      showsWork: true,
      srcStart: clockOf(ctx).toSource(s.tStart),
      srcEnd: clockOf(ctx).toSourceEnd(s.tEnd),
      director: true,
      continues: Boolean(s.take?.path && segs[k + 1]?.take?.path === s.take.path),
    })),
  };
  const report = await ctx.call(cmd.film_precheck, { payload: film });
  return { report, blocking: blockingIssues(report) };
}

export function directorSteps() {
  return [
    {
      id: 'scan',
      run: (ctx) =>
        ctx.call(cmd.ai_director_scan, {
          videoPath: ctx.input.videoPath,
          wantKeyframes: true,
          ...(ctx.input.keepRanges ? { keepRanges: ctx.input.keepRanges } : {}),
          dropChat: isGame(ctx.input),
        }),
    },
    {
      // Notes of the cloud vision service on the kept stretches (the back end calls it with
      // the person's key and caches the notes beside the video).
      id: 'watch',
      when: (ctx) => Boolean(ctx.input.watch?.key),
      run: watchRecording,
    },
    { id: 'game', when: (ctx) => isGame(ctx.input), run: readGameFacts },
    // A cloud voice is never voiced to measure it (it costs money).
    { id: 'rate', when: (ctx) => ctx.input.cps == null && !ctx.input.voice?.cloud && ctx.input.voice?.engine !== 'cloud', run: measureRate },
    { id: 'prepare', run: prepareFacts },
    { id: 'plan', run: planFilm },
    { id: 'story', run: planStory },
    { id: 'hook', run: findHook },
    { id: 'draft', run: writeDraft },
    { id: 'rules', run: applyRules },
    { id: 'review', run: reviewDraft },
    { id: 'fit', run: fitSlots },
    { id: 'trace', when: (ctx) => Boolean(ctx.input.tracePath), run: saveTrace },
    {
      id: 'voice',
      when: (ctx) => ctx.input.voiced !== false,
      run: voiceLines,
      cancel: (ctx) => ctx.call(cmd.cancel_voice_narration, {}).catch(() => {}),
    },
    { id: 'check', when: (ctx) => ctx.input.precheck !== false, run: checkFilm },
  ];
}

function panelsOf(reply) {
  const list = Array.isArray(reply) ? reply : reply?.panels ?? [];
  return list.filter((x) => x && typeof x === 'object');
}

// Quest rings for the route fact: each quest's accept and turn-in times from its panels.
export function questRings(panels) {
  const byName = new Map();
  for (const p of panels) {
    const name = String(p.name ?? p.text ?? '').split('\n')[0].trim();
    if (!name) continue;
    const r = byName.get(name) ?? { name, accept: null, turnin: null, xpTexts: [] };
    if (/accept/i.test(p.kind) && r.accept == null) r.accept = p.t;
    if (/turn|complete|reward/i.test(p.kind)) r.turnin = p.t;
    if (typeof p.xp === 'string') r.xpTexts.push(p.xp);
    byName.set(name, r);
  }
  return [...byName.values()].filter((r) => r.accept != null || r.turnin != null).map((r) => ({ ...r, accept: r.accept ?? r.turnin, turnin: r.turnin ?? r.accept }));
}

// Times of the log's kills and deaths, for the rule passes' claim checks.
function eventTimes(events, re) {
  return (events ?? []).filter((e) => re.test(e.event_type || '')).map((e) => e.t_ms / 1000);
}

// The lines the combat-log review wrote about the recording (what a finisher left, how a
// death came, the fights in sum, the coach add-on's review), which the log parser puts
// among the game events: the notes the text rules hold the narration's kill and hit
// claims against, as [seconds, text] of the events given (the film's when they are).
const REVIEW_NOTE = /^(?:日志复盘|战斗日志复盘|战斗复盘|赛后决策复盘)/;
export function reviewNotesOf(events) {
  return (events ?? [])
    .filter((e) => typeof e?.description === 'string' && REVIEW_NOTE.test(e.description) && Number.isFinite(e.t_ms))
    .map((e) => [e.t_ms / 1000, e.description]);
}

function findProblem(parsed, i) {
  const list = Array.isArray(parsed) ? parsed : parsed?.edits ?? [];
  const e = list.find((x) => x && (x.i ?? x.idx) === i);
  return typeof e?.problem === 'string' ? e.problem : '';
}

// The issues of a film report that stop an export: severity "high"/"block"/"error".
// The issues of a film check that stop the export, the same ones the film check panel
// and the export read.
export function blockingIssues(report) {
  return (report?.issues ?? []).filter((x) => x && typeof x === 'object' && isBlocking(x));
}
