// A fake back end and model for the director's node tests, and a small edit model.
import { installNarration } from '../../src/lib/director/narration-model.js';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { createHistory } from '../../src/lib/edit-model/history.js';

export const SEGS = [
  { tStart: 1, tEnd: 5, narration: 'We pull the first pack.', keep: true },
  { tStart: 18, tEnd: 23, narration: 'The healer falls behind.', keep: true },
];

// A back end that answers every director command with a small fixed reply and checks the
// required keys the real readers check.
export function fakeBackend(over = {}) {
  const calls = [];
  const need = (args, ...keys) => {
    for (const k of keys) if (!(k in args)) throw new Error(`missing field \`${k}\``);
  };
  const p = (a) => a.payload;
  const handlers = {
    ai_director_scan: (a) => (need(a, 'videoPath'), { schemaVersion: '0.1', video: { duration: 30, width: 1920, height: 1080 }, events: [], scenes: [{ t: 2, text: 'Deadmines', src: 'ocr' }], trackers: [], cutscenes: [], keyframes: [], motion: {}, fullFrames: [] }),
    wow_recording_check: (a) => (need(p(a), 'videoPath'), { wow: true }),
    parse_game_combat_log: (a) => (need(a, 'logPath', 'baseSystemTimeMs', 'videoDurationMs', 'playerName', 'gameType', 'tzOffsetMinutes'), [{ t_ms: 9000, event_type: 'death', description: 'Healer died', score: 90, is_opponent: false }]),
    quest_panels_cached: () => [],
    director_prepare: (a) => (need(p(a), 'beatSec', 'outDuration'), { counterTicks: [], counters: [], stalls: [], turnins: [], turnInCues: [], gameEvents: p(a).gameEventsRaw }),
    director_plan: (a) => (need(p(a), 'outDur', 'style'), { segMin: 1, segMax: 4, paceSecs: 8, speakable: 20, compSecs: 0, windows: [[0, 15], [15, 30]], continuous: false }),
    director_draft_meta: (a) => (need(p(a), 'projected', 'style'), { topic: 'dungeon' }),
    director_story_plan_prompt: (a) => (need(p(a), 'projected', 'lang', 'style', 'outDur'), 'PROMPT story plan'),
    director_story_windows: (a) => (need(p(a), 'plan', 'outDur'), [[0, 15], [15, 30]]),
    director_hook_prompt: (a) => (need(p(a), 'projected', 'lang', 'style', 'outDur'), 'PROMPT hook'),
    director_hook_kind: (a) => (need(p(a), 'at', 'projected'), 'fail'),
    director_opener_prompt: (a) => (need(p(a), 'projected', 'lang'), 'PROMPT opener'),
    director_window_prompt: (a) => (need(p(a), 'projected', 'w0', 'w1', 'k', 'n', 'lang', 'outDur', 'style', 'cps'), { prompt: `PROMPT window ${p(a).k}`, segMin: 1, segMax: 3, paceSecs: 8, needSpoken: 1 }),
    director_retry_suffix: () => '\nRETRY',
    director_build_prompt: (a) => (need(p(a), 'timeline', 'lang', 'outDur', 'style', 'cps'), 'PROMPT whole'),
    director_text_rules: (a) => (need(p(a), 'segments'), { segments: p(a).segments.map((s) => (s.narration.includes('healer') ? { ...s, narration: 'The healer falls.' } : s)), log: ['shortened "The healer falls behind." (no proof of distance)'] }),
    director_postprocess: (a) => (need(p(a), 'segments', 'minSlot'), { segments: p(a).segments, fills: [], unsplittable: [], log: [], title: 'Run' }),
    director_review_prompt: (a) => (need(p(a), 'segments', 'projected', 'lang', 'style', 'outDur'), 'PROMPT review'),
    director_apply_review: (a) => (need(p(a), 'segments'), { segments: p(a).segments.map((s, i) => { const e = p(a).edits.find((x) => x.i === i); return e ? { ...s, narration: e.text } : s; }), applied: p(a).edits.length, log: [] }),
    director_uncovered_events: (a) => (need(p(a), 'segments', 'events'), []),
    director_stale_claims: (a) => (need(p(a), 'segments', 'doneAt'), []),
    director_teach_steps: (a) => (need(p(a), 'gameEvents'), []),
    director_lesson_prompt: (a) => (need(p(a), 'segments', 'outDur'), 'PROMPT lesson'),
    director_focus_fix: (a) => (need(p(a), 'segments'), { need: false }),
    director_focus_lands: () => true,
    director_narrative_report: (a) => (need(p(a), 'segments'), { report: { summary: 'ok' } }),
    director_ending_callback: () => ({ need: false, lastIdx: 1, anchors: [], prompt: '', last: '' }),
    director_claim_check: (a) => (need(p(a), 'lines'), p(a).lines.map(() => [])),
    director_prune_takes: (a) => (need(a, 'videoPath', 'keep'), { removed: 0, kept: a.keep.length }),
    director_fit_slots: (a) => (need(p(a), 'segments', 'outDur', 'cpsCjk', 'cpsLatin'), { segments: p(a).segments, merged: [], overlong: [] }),
    director_save_trace: (a) => (need(a, 'path', 'text'), null),
    director_voice_narration: (a) => (need(a, 'videoPath', 'segments'), a.segments.map((s, k) => ({ path: `/tmp/vo_${k}.wav`, duration: s.slot - 0.5 }))),
    cancel_voice_narration: () => 1,
    film_precheck: () => ({ verdict: 'pass', score: {}, issues: [], passed: [] }),
    // The lenient reader: the first [...] or {...} in the text.
    director_parse_json: (a) => {
      const t = String(a.payload.raw);
      const m = /[[{][\s\S]*[\]}]/.exec(t);
      if (!m) return null;
      return JSON.parse(m[0]);
    },
    ...over,
  };
  const invoke = async (cmd, args) => {
    calls.push({ cmd, args });
    const h = handlers[cmd];
    if (!h) throw `Command ${cmd} not found`;
    try {
      return await h(args);
    } catch (e) {
      throw `${cmd}: ${e.message ?? e}`;
    }
  };
  return { invoke, calls, handlers };
}

// A model whose replies depend on the prompt's first words.
export function fakeModel(replies, { gate = null } = {}) {
  const prompts = [];
  return {
    prompts,
    describe: () => ({ provider: 'local', model: 'fake', host: '127.0.0.1' }),
    async complete(req) {
      prompts.push(req.prompt);
      if (gate) await gate(req);
      if (req.signal?.aborted) throw Object.assign(new Error('cancelled'), { kind: 'cancelled' });
      const key = req.prompt in replies ? req.prompt : Object.keys(replies).find((k) => req.prompt.startsWith(k));
      if (key == null) throw Object.assign(new Error(`no reply for ${req.prompt}`), { kind: 'http' });
      const text = typeof replies[key] === 'function' ? replies[key](req) : replies[key];
      req.onDelta?.(text, text);
      return { text, usage: { inputTokens: 100, outputTokens: 20 }, costUsd: 0.001, model: 'fake' };
    },
  };
}

export const REPLIES = {
  'PROMPT story plan': 'Here is the plan:\n```json\n{"chosen":{"throughline":"a wipe"}}\n```',
  'PROMPT hook': '{"at": 9, "line": "Then it went wrong.", "why": "death"}',
  'PROMPT opener': '"Three of us walked in."',
  'PROMPT window 0': JSON.stringify([SEGS[0]]),
  'PROMPT window 1': 'Sure! ' + JSON.stringify([SEGS[1]]),
  'PROMPT review': '[{"i": 0, "problem": "flat", "text": "We pull the first pack, fast."}]',
};


// The same answers for a narration in Chinese.
export const ZH_SEGS = [
  { tStart: 1, tEnd: 5, narration: '我们先拉第一波怪。', keep: true },
  { tStart: 18, tEnd: 23, narration: '治疗跟不上了。', keep: true },
];
export const ZH_REPLIES = {
  ...REPLIES,
  'PROMPT story plan': '```json\n{"chosen":{"throughline":"一次团灭"}}\n```',
  'PROMPT hook': '{"at": 9, "line": "然后就出事了。", "why": "death"}',
  'PROMPT opener': '"三个人走了进去。"',
  'PROMPT window 0': JSON.stringify([ZH_SEGS[0]]),
  'PROMPT window 1': JSON.stringify([ZH_SEGS[1]]),
  'PROMPT review': '[{"i": 0, "problem": "平", "text": "我们先快速拉第一波怪。"}]',
};

// An edit model holding just what the director's session reads: doc, map(), apply(ops)
// with an undo history, the registry and token; `undo` lists the steps applied.
export function editModel({ sourcePath = '/rec/run.mp4', duration = 30, kept = null } = {}) {
  const r = { fields: new Map(), ops: new Map(), timelineParts: [], exportParts: [] };
  r.defineField = (n, f) => r.fields.set(n, f);
  r.defineOp = (n, o) => r.ops.set(n, o);
  r.defineTimelinePart = (f) => r.timelineParts.push(f);
  r.defineExportPart = () => {};
  installNarration(r);
  let doc = { sourcePath, duration, kept, idSeq: 0, narration: r.fields.get('narration').defaults() };
  const undo = [];
  const history = createHistory();
  return {
    token: 'tok-1',
    registry: r,
    undo,
    history,
    get doc() {
      return doc;
    },
    map: () => buildTimeMap({ duration, kept: doc.kept, speeds: doc.speedRanges ?? [] }),
    apply(ops, { label } = {}) {
      const work = structuredClone(doc);
      for (const op of ops) r.ops.get(op.op).apply(work, op, { duration, newId: (p) => `${p}${++work.idSeq}` });
      work.narration = r.fields.get('narration').normalize(work.narration, work);
      undo.push({ label, before: doc });
      history.push({ label, before: doc, after: work, applied: ops });
      doc = work;
      return { applied: ops };
    },
  };
}
