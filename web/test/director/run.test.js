// The director run over a fake back end and a fake model: the steps in order with the
// prompts the back end built going to the model and the replies coming back through the
// lenient reader; a failing command's text kept unchanged; re-running one step; cancel
// putting the step back as it was; voicing cancelled through its own command.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps, writerFor, projectTimeline } from '../../src/lib/director/steps.js';
import { diffSegments, segmentsFromReply, voicingLines } from '../../src/lib/director/narration.js';
import { SEGS, REPLIES, ZH_REPLIES, fakeBackend, fakeModel } from './fakes.js';
import { faultText } from '../../src/lib/director/faults.js';

const INPUT = {
  videoPath: '/rec/run.mp4',
  duration: 30,
  style: 'game',
  lang: 'en',
  brief: 'a dungeon run',
  game: { isGame: true, log: { logPath: '/rec/WoWCombatLog.txt', baseSystemTimeMs: 1700000000000, playerName: 'Ana', gameType: 'wow', tzOffsetMinutes: 0 } },
  tracePath: '/rec/run_draft_trace.json',
};

test('a whole run: each prompt the back end built reaches the model, each reply goes back through the reader', async () => {
  const be = fakeBackend();
  const model = fakeModel(REPLIES);
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: INPUT });
  const end = await run.runAll();
  assert.equal(end.status, 'done', JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error])));
  assert.deepEqual(end.steps.filter((s) => s.state !== 'done').map((s) => [s.id, s.state]), [['watch', 'skipped']]);
  assert.deepEqual(model.prompts, ['PROMPT story plan', 'PROMPT hook', 'PROMPT opener', 'PROMPT window 0', 'PROMPT window 1', 'PROMPT review']);
  // Every model reply was read by the back end's lenient reader, raw.
  const parsed = be.calls.filter((c) => c.cmd === 'director_parse_json').map((c) => c.args.payload.raw);
  assert.ok(parsed.includes(REPLIES['PROMPT story plan']));
  assert.ok(parsed.includes(REPLIES['PROMPT window 1']));
  // The story plan travels on as text; the log's events reach the preparation pass.
  const windows = be.calls.find((c) => c.cmd === 'director_story_windows').args.payload;
  assert.equal(windows.plan, '{"chosen":{"throughline":"a wipe"}}');
  const prep = be.calls.find((c) => c.cmd === 'director_prepare').args.payload;
  assert.deepEqual(prep.gameEventsRaw, [{ t: 9, type: 'death', desc: 'Healer died', self: 1, score: 90 }]);
  const w1 = be.calls.filter((c) => c.cmd === 'director_window_prompt')[1].args.payload;
  assert.equal(w1.opener, 'Three of us walked in.');
  assert.equal(w1.hookAt, 9);
  assert.deepEqual(w1.prevNarrations, ['We pull the first pack.']);
  // Rules and review changed lines; voicing got the final words and slot lengths.
  const voice = be.calls.find((c) => c.cmd === 'director_voice_narration').args;
  assert.deepEqual(voice.segments, [
    { text: 'We pull the first pack, fast.', slot: 4 },
    { text: 'The healer falls.', slot: 5 },
  ]);
  assert.equal(run.output('voice').voiced, 2);
  assert.equal(end.usage.calls, 6);
  assert.equal(end.usage.inputTokens, 600);
  assert.ok(Math.abs(end.usage.costUsd - 0.006) < 1e-9);
  assert.equal(end.steps.find((s) => s.id === 'draft').usage.calls, 2);
  // What each step sent and got is kept for inspection.
  const hookCalls = end.steps.find((s) => s.id === 'hook').calls;
  assert.deepEqual(hookCalls.map((c) => [c.kind, c.name]), [
    ['command', 'director_hook_prompt'], ['model', 'hook'], ['command', 'director_parse_json'],
    ['command', 'director_hook_kind'], ['command', 'director_opener_prompt'], ['model', 'opener'],
  ]);
  assert.equal(hookCalls[1].reply, REPLIES['PROMPT hook']);
});

test('a window whose line count misses asks again with the retry suffix', async () => {
  const be = fakeBackend();
  const model = fakeModel({ ...REPLIES, 'PROMPT window 0\nRETRY': JSON.stringify([SEGS[0]]), 'PROMPT window 0': '[]' });
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: { ...INPUT, voiced: false } });
  const end = await run.runAll({ until: 'draft' });
  assert.equal(end.status, 'done', JSON.stringify(end.steps.map((s) => s.error)));
  assert.ok(model.prompts.includes('PROMPT window 0\nRETRY'));
  assert.equal(run.output('draft').segments.length, 2);
});

test('a failing command stops the run with its text unchanged; fixing and re-running continues', async () => {
  let broken = true;
  const be = fakeBackend({
    director_fit_slots: (a) => {
      if (broken) throw new Error('missing field `cpsLatin`');
      return { segments: a.payload.segments, merged: [], overlong: [] };
    },
  });
  const model = fakeModel(REPLIES);
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: INPUT });
  const end = await run.runAll();
  assert.equal(end.status, 'failed');
  // The review is the first to fit the lines to their slots.
  const review = end.steps.find((s) => s.id === 'review');
  assert.equal(review.state, 'failed');
  assert.equal(review.error, 'director_fit_slots: missing field `cpsLatin`');
  assert.equal(end.steps.find((s) => s.id === 'voice').state, 'waiting');
  broken = false;
  const prompts = model.prompts.length;
  const again = await run.runAll();
  assert.equal(again.status, 'done');
  assert.deepEqual(model.prompts.slice(prompts), ['PROMPT review'], 'the steps already done are not asked again');
});

test('re-running one step makes the later ones stale; the next run redoes only those', async () => {
  const be = fakeBackend();
  let n = 0;
  const model = fakeModel({ ...REPLIES, 'PROMPT opener': () => `Opener ${++n}` });
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: { ...INPUT, voiced: false } });
  await run.runAll();
  assert.equal(run.output('hook').opener, 'Opener 1');
  const after = await run.rerun('hook');
  assert.equal(run.output('hook').opener, 'Opener 2');
  const stale = after.steps.filter((s) => s.stale).map((s) => s.id);
  assert.deepEqual(stale, ['draft', 'rules', 'review', 'fit', 'trace', 'voice', 'check']);
  const before = model.prompts.length;
  await run.runAll();
  assert.deepEqual(model.prompts.slice(before), ['PROMPT window 0', 'PROMPT window 1', 'PROMPT review']);
  const w = be.calls.filter((c) => c.cmd === 'director_window_prompt').at(-1).args.payload;
  assert.equal(w.opener, 'Opener 2');
});

test('cancel during a step puts it back as it was; voicing is stopped by its own command', async () => {
  // A model that waits until cancelled.
  let release;
  const held = new Promise((r) => (release = r));
  const be = fakeBackend();
  let gateOn = false;
  const model = fakeModel(REPLIES, {
    gate: (req) =>
      gateOn &&
      new Promise((_, reject) => req.signal.addEventListener('abort', () => reject(Object.assign(new Error('cancelled'), { kind: 'cancelled' })), { once: true })),
  });
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: INPUT });
  await run.runAll({ until: 'hook' });
  const oldHook = run.output('hook');
  gateOn = true;
  const p = run.rerun('hook');
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(run.snapshot().running, 'hook');
  const end = await run.cancel();
  await p;
  assert.equal(end.status, 'cancelled');
  const hook = end.steps.find((s) => s.id === 'hook');
  assert.equal(hook.state, 'done');
  assert.deepEqual(hook.output, oldHook);
  assert.ok(!end.steps.some((s) => s.stale), 'a cancelled re-run leaves the later steps as they were');

  // Voicing: the back end's long job is stopped with cancel_voice_narration.
  gateOn = false;
  const voicing = fakeBackend({ director_voice_narration: () => held });
  const run2 = createDirectorRun({ steps: directorSteps(), invoke: voicing.invoke, model, input: INPUT });
  const p2 = run2.runAll();
  for (let n = 0; run2.snapshot().running !== 'voice'; n++) {
    assert.ok(n < 400 && run2.snapshot().status === 'running', JSON.stringify(run2.snapshot().steps.map((s) => s.error)));
    await new Promise((r) => setTimeout(r, 5));
  }
  const end2 = await run2.cancel();
  await p2;
  release([]);
  assert.equal(end2.status, 'cancelled');
  assert.equal(end2.steps.find((s) => s.id === 'voice').state, 'waiting');
  assert.ok(voicing.calls.some((c) => c.cmd === 'cancel_voice_narration'));
});

test('without a text model the first model step says so and nothing else breaks', async () => {
  const be = fakeBackend();
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: null, input: INPUT });
  const end = await run.runAll();
  assert.equal(end.status, 'failed');
  const story = end.steps.find((s) => s.id === 'story');
  assert.equal(story.state, 'failed');
  assert.equal(story.errorKind, 'config');
  assert.deepEqual(end.steps.filter((s) => s.state === 'done').map((s) => s.id), ['scan', 'game', 'rate', 'prepare', 'plan']);
  assert.equal(end.steps.find((s) => s.id === 'watch').state, 'skipped');
});

test('writer paths and the other writers’ command chains', async () => {
  assert.equal(writerFor({ style: 'game' }), 'windows');
  assert.equal(writerFor({ style: 'game_musing' }), 'monologue');
  assert.equal(writerFor({ style: 'teach' }), 'whole');
  assert.equal(writerFor({ style: 'teach', writer: 'beats' }), 'beats');

  const whole = fakeBackend();
  const model = fakeModel({ ...REPLIES, 'PROMPT whole': JSON.stringify(SEGS) });
  const run = createDirectorRun({ steps: directorSteps(), invoke: whole.invoke, model, input: { videoPath: '/rec/a.mp4', duration: 30, style: 'teach', lang: 'en' } });
  const end = await run.runAll({ until: 'draft' });
  assert.equal(end.status, 'done');
  assert.equal(end.steps.find((s) => s.id === 'game').state, 'skipped');
  const req = whole.calls.find((c) => c.cmd === 'director_build_prompt').args.payload;
  assert.equal(req.timeline.video.duration, 30);
  assert.equal(run.output('draft').segments.length, 2);

  const mono = fakeBackend({
    director_monologue_prompt: () => 'PROMPT mono',
    director_monologue_segments: (a) => ({ title: 'T', intent: 'I', segments: segmentsFromReply(JSON.parse(a.payload.raw)) }),
    director_monologue_repair_prompt: () => ({ prompt: 'PROMPT fill', gaps: [{ at: 6 }] }),
    director_monologue_repair_apply: (a) => ({ segments: [...a.payload.segments, { tStart: 20, tEnd: 24, narration: a.payload.raw, keep: true }], filled: 1, log: [] }),
  });
  const model2 = fakeModel({ ...REPLIES, 'PROMPT mono': JSON.stringify(SEGS), 'PROMPT fill': 'And then silence.' });
  const run2 = createDirectorRun({ steps: directorSteps(), invoke: mono.invoke, model: model2, input: { ...INPUT, style: 'game_musing' } });
  await run2.runAll({ until: 'draft' });
  assert.deepEqual(run2.output('draft').segments.map((s) => s.narration), [SEGS[0].narration, SEGS[1].narration, 'And then silence.']);
});

test('narration helpers: reply shapes, the lines a pass changed or dropped, voicing lines', () => {
  assert.deepEqual(
    segmentsFromReply({ segments: [{ start: 4, end: 6, text: ' b ' }, { tStart: 1, tEnd: 2, narration: 'a' }, { nope: 1 }] }).map((s) => [s.tStart, s.tEnd, s.narration]),
    [[1, 2, 'a'], [4, 6, 'b']],
  );
  const before = [
    { tStart: 0, tEnd: 3, narration: 'One line here.', keep: true },
    { tStart: 3, tEnd: 6, narration: 'Second line here.', keep: true },
    { tStart: 6, tEnd: 9, narration: 'Third line here.', keep: true },
  ];
  const after = [before[0], { ...before[2], narration: 'Third, shorter.' }];
  const d = diffSegments(before, after, ['dropped "Second line here." (repeats line 1)', 'shortened "Third line here."']);
  assert.deepEqual(d.lines.map((l) => [l.changed, l.from]), [[false, 'One line here.'], [true, 'Third line here.']]);
  assert.deepEqual(d.lines[1].notes, ['shortened "Third line here."']);
  assert.deepEqual(d.dropped.map((x) => [x.seg.narration, x.notes.length]), [['Second line here.', 1]]);
  assert.deepEqual(voicingLines([{ tStart: 2, tEnd: 2.1, narration: 'x' }, { tStart: 0, tEnd: 1, narration: ' ', keep: true }]), [{ text: 'x', slot: 0.2 }]);
  assert.equal(projectTimeline({ duration: 12 }, {}).video.duration, 12);
});

test('the game step reads the given combat log or the one matched to the recording by time', async () => {
  const base = { find_game_log_by_video_time: () => '/rec/WoWCombatLog.txt', extract_player_name_from_log: () => 'Ana', get_log_base_time_by_video: () => 1700000000000 };
  const cases = [
    { name: 'matched in the recording folder', game: { isGame: true }, over: {}, log: { path: '/rec/WoWCombatLog.txt', matched: true }, parse: { logPath: '/rec/WoWCombatLog.txt', baseSystemTimeMs: 1700000000000, playerName: 'Ana' }, asked: ['find_game_log_by_video_time', 'extract_player_name_from_log', 'get_log_base_time_by_video'] },
    { name: 'nothing matches', game: { isGame: true }, over: { find_game_log_by_video_time: () => null }, log: undefined, parse: null, asked: ['find_game_log_by_video_time'] },
    { name: 'given without a base time, no input log beside the video', game: { isGame: true, log: { logPath: '/logs/WoWCombatLog.txt', playerName: 'Bo' } }, over: { get_log_base_time_by_video: () => { throw new Error('Could not determine base system time'); }, get_log_base_time: () => 1700000001000 }, log: { path: '/logs/WoWCombatLog.txt', matched: false }, parse: { logPath: '/logs/WoWCombatLog.txt', baseSystemTimeMs: 1700000001000, playerName: 'Bo' }, asked: ['get_log_base_time_by_video', 'get_log_base_time'] },
  ];
  for (const c of cases) {
    const be = fakeBackend({ ...base, ...c.over });
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(REPLIES), input: { ...INPUT, game: c.game } });
    const end = await run.runAll({ until: 'prepare' });
    assert.equal(end.status, 'done', c.name);
    const out = run.output('game');
    assert.equal(out.log?.path, c.log?.path, c.name);
    if (c.log) assert.equal(out.log.matched, c.log.matched, c.name);
    else assert.match(faultText(out.logNote), /no combat log/, c.name);
    const lookups = be.calls.map((x) => x.cmd).filter((x) => /log/.test(x) && x !== 'parse_game_combat_log');
    assert.deepEqual(lookups, c.asked, c.name);
    if (c.asked[0] === 'find_game_log_by_video_time') assert.deepEqual(be.calls.find((x) => x.cmd === c.asked[0]).args, { gameType: 'wow', dir: '/rec', videoPath: '/rec/run.mp4' });
    const parse = be.calls.find((x) => x.cmd === 'parse_game_combat_log')?.args ?? null;
    if (!c.parse) assert.equal(parse, null, c.name);
    else for (const [k, v] of Object.entries(c.parse)) assert.equal(parse[k], v, `${c.name}: ${k}`);
    // The log's events reach the preparation pass either way.
    assert.equal(be.calls.find((x) => x.cmd === 'director_prepare').args.payload.gameEventsRaw.length, c.parse ? 1 : 0, c.name);
  }
});

test('a log matched by the folder that does not cover the recording is a note, a chosen one a failure', async () => {
  const refuse = () => {
    throw new Error('The log and the recording do not overlap');
  };
  const over = { find_game_log_by_video_time: () => '/rec/WoWCombatLog.txt', extract_player_name_from_log: () => '', get_log_base_time_by_video: () => 1, parse_game_combat_log: refuse };
  const matched = createDirectorRun({ steps: directorSteps(), invoke: fakeBackend(over).invoke, model: fakeModel(REPLIES), input: { ...INPUT, game: { isGame: true } } });
  assert.equal((await matched.runAll({ until: 'prepare' })).status, 'done');
  assert.equal(matched.output('game').log, undefined);
  assert.match(matched.output('game').logNote, /do not overlap/);
  const chosen = createDirectorRun({ steps: directorSteps(), invoke: fakeBackend(over).invoke, model: fakeModel(REPLIES), input: INPUT });
  const end = await chosen.runAll({ until: 'prepare' });
  assert.equal(end.status, 'failed');
  assert.match(end.steps.find((s) => s.id === 'game').error, /do not overlap/);
});

test('the review step reads its edits from JSON; a prose answer is asked for once more, a second one keeps the lines', async () => {
  // The back end's reader fails on prose as the real one does.
  const strict = (a) => {
    const m = /[[{][\s\S]*[\]}]/.exec(String(a.payload.raw));
    if (!m) throw new Error(`not JSON that can be mended (len=${a.payload.raw.length}): ${a.payload.raw.slice(0, 40)}`);
    return JSON.parse(m[0]);
  };
  const prose = 'Sure! Line 0 could be punchier and line 1 is fine.';
  const edit = '{"edits": [{"i": 0, "problem": "flat", "text": "We pull the first pack, fast."}]}';
  for (const [answers, words, note] of [
    [[prose, edit], 'We pull the first pack, fast.', false],
    [[prose, prose], 'We pull the first pack.', true],
    [[edit], 'We pull the first pack, fast.', false],
  ]) {
    const be = fakeBackend({ director_parse_json: strict });
    let n = 0;
    const model = fakeModel({ ...REPLIES, 'PROMPT review': () => answers[Math.min(n++, answers.length - 1)] });
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: INPUT });
    const end = await run.runAll();
    assert.equal(end.status, 'done', `${answers}: ${JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error]))}`);
    const asked = model.prompts.filter((p) => p.startsWith('PROMPT review'));
    assert.equal(asked.length, answers.length, String(answers));
    if (asked.length > 1) assert.match(asked[1], /only that object, \{"edits"/);
    assert.equal(run.output('review').segments[0].narration, words, String(answers));
    assert.equal(run.output('review').log.some((l) => /answered in prose twice/.test(l)), note, String(answers));
  }
});

test("the lines are written and fitted at the rate of the voice that will speak them, measured, or the language's when it cannot be", async () => {
  const zh = { ...INPUT, lang: 'zh', voice: { engine: 'kokoro', sid: 3 } };
  const cases = [
    { name: 'measured', rate: () => ({ perSecond: 2.2, unit: 'characters', cached: false }), cps: 2.2, cjk: 2.2 },
    { name: 'not measured', rate: () => { throw new Error('qwen tts engine not ready'); }, cps: 4.4, cjk: 4.4 },
  ];
  for (const c of cases) {
    const be = fakeBackend({ director_speaking_rate: c.rate });
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(ZH_REPLIES), input: zh });
    const end = await run.runAll({ until: 'fit' });
    assert.equal(end.status, 'done', c.name);
    const asked = be.calls.find((x) => x.cmd === 'director_speaking_rate').args;
    assert.deepEqual([asked.videoPath, asked.engine, asked.sid, asked.lang], ['/rec/run.mp4', 'kokoro', 3, 'zh'], c.name);
    for (const cmd of ['director_window_prompt', 'director_hook_prompt']) assert.equal(be.calls.find((x) => x.cmd === cmd).args.payload.cps, c.cps, `${c.name}: ${cmd}`);
    assert.equal(be.calls.find((x) => x.cmd === 'director_fit_slots').args.payload.cpsCjk, c.cjk, c.name);
  }
});

test('an opener the model gave as JSON is read for its line, and one without a line is no opener', async () => {
  const cases = [
    ['"Look here first."', 'Look here first.'],
    ['{"line": "We start in the settings."}', 'We start in the settings.'],
    ['```json\n{"opener": "A quiet start."}\n```', 'A quiet start.'],
    ['{"at": 3, "why": "start"}', ''],
    ['[1, 2]', ''],
  ];
  for (const [reply, want] of cases) {
    const run = createDirectorRun({ steps: directorSteps(), invoke: fakeBackend().invoke, model: fakeModel({ ...REPLIES, 'PROMPT opener': reply }), input: INPUT });
    const end = await run.runAll({ until: 'hook' });
    assert.equal(end.status, 'done', reply);
    assert.equal(run.output('hook').opener, want, reply);
  }
});

test("a step stopped by the model or its answer is told in the interface's language with the fix, pointing to the AI settings", async () => {
  const { explainFailure } = await import('../../src/lib/director/failure.js');
  const { default: STRINGS } = await import('../../src/pages/editor/director/strings.js');
  const { ModelError } = await import('../../src/lib/ai/client.js');
  const failing = (err) => ({ complete: async () => { throw err; }, describe: () => null });
  const cases = [
    { err: new ModelError('http', 'the local model server at 127.0.0.1:8099 answered 500: boom', { status: 500 }), key: 'director.modelError.server', vars: { host: '127.0.0.1:8099', status: 500 } },
    { err: new ModelError('http', 'the chat-completions at api.example.com answered 401: bad key', { status: 401 }), key: 'director.modelError.key', vars: { host: 'api.example.com', status: 401 } },
    { err: new ModelError('network', 'could not reach 127.0.0.1:8099: refused'), key: 'director.modelError.network', vars: { host: '127.0.0.1:8099' } },
    { err: new ModelError('network', 'could not reach 127.0.0.1:8099: SSL certificate problem: self-signed certificate'), key: 'director.modelError.certificate', vars: { host: '127.0.0.1:8099' } },
    { err: new ModelError('timeout', 'no answer from 127.0.0.1:8099 within 60 s'), key: 'director.modelError.timeout', vars: { host: '127.0.0.1:8099' } },
  ];
  for (const c of cases) {
    const run = createDirectorRun({ steps: directorSteps(), invoke: fakeBackend().invoke, model: failing(c.err), input: INPUT });
    const end = await run.runAll();
    const story = end.steps.find((s) => s.id === 'story');
    assert.equal(story.state, 'failed');
    const why = explainFailure(story);
    assert.equal(why.key, c.key, c.err.message);
    for (const [k, v] of Object.entries(c.vars)) assert.equal(why.vars[k], v, `${c.key} ${k}`);
  }
  // An answer the back end could not read as JSON.
  const be = fakeBackend({ director_parse_json: () => { throw new Error('not JSON that can be mended (len=66): Sure! Here is the plan'); } });
  const end = await createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(REPLIES), input: INPUT }).runAll();
  // Asked again, with the fault in the prompt's own words, then stopped with it.
  const why = explainFailure(end.steps.find((s) => s.state === 'failed'));
  assert.equal(why.key, 'director.error.refused');
  assert.equal(why.vars.why.key, 'director.fault.notJson');
  assert.match(why.vars.why.vars.start, /^Here is the plan/);
  // An empty answer, and one the back end refused as cut off inside a text: each told so.
  const told = [
    { model: fakeModel(Object.fromEntries(Object.keys(REPLIES).map((k) => [k, '']))), parse: 'not JSON that can be mended (len=0): ', key: 'director.fault.empty' },
    {
      model: fakeModel(Object.fromEntries(Object.keys(REPLIES).map((k) => [k, '{"chosen": {"throughline": "a calm ter']))),
      parse: 'the answer stops in the middle of a text (len=38): …": "a calm ter',
      key: 'director.fault.cutOff',
      end: 'a calm ter',
    },
  ];
  for (const c of told) {
    const back = fakeBackend({ director_parse_json: () => { throw new Error(c.parse); } });
    const stopped = await createDirectorRun({ steps: directorSteps(), invoke: back.invoke, model: c.model, input: INPUT }).runAll();
    const said = explainFailure(stopped.steps.find((s) => s.state === 'failed'));
    assert.equal(said.key, 'director.error.refused', c.key);
    assert.equal(said.vars.why.key, c.key);
    if (c.end) assert.equal(said.vars.why.vars.end, c.end);
  }
  assert.equal(explainFailure({ error: 'disk full', errorKind: 'failed' }), null);
  // A draft with no line to speak says what to do about it.
  const empty = await createDirectorRun({ steps: directorSteps(), invoke: fakeBackend().invoke, model: fakeModel({ ...REPLIES, 'PROMPT window 0': '[]', 'PROMPT window 1': '[]' }), input: INPUT }).runAll();
  const draft = empty.steps.find((s) => s.state === 'failed');
  assert.equal(draft?.id, 'draft', JSON.stringify(draft));
  assert.deepEqual(explainFailure(draft), { key: 'director.error.noLines', vars: {} });
  assert.match(STRINGS.en['director.error.noLines'], /Run “Write the narration” again/);
  assert.match(STRINGS.zh['director.error.noLines'], /撰写旁白/);
  // Each text in both languages, each naming where the fix is.
  for (const key of [...cases.map((c) => c.key), 'director.modelError.other', 'director.error.notJson', 'director.error.noLines']) {
    assert.match(STRINGS.en[key], /Settings ▸ AI and agents/, key);
    assert.match(STRINGS.zh[key], /设置 ▸ AI 与智能体/, key);
  }
});

test("a model address the program refuses is told in the interface's language with the fix", async () => {
  const { explainFailure } = await import('../../src/lib/director/failure.js');
  const { default: STRINGS } = await import('../../src/pages/editor/director/strings.js');
  const { EndpointError } = await import('../../src/lib/ai/endpoint.js');
  const cases = [
    ['plain http is allowed only to this machine (127.0.0.1, ::1, localhost); use https for models.example.com', 'director.refuse.plainHttp', 'models.example.com'],
    ['only https addresses (or http to this machine) can be used: ftp://models.example.com', 'director.refuse.https', 'models.example.com'],
    ['an address with a user name or password is refused; put the key in its own field: models.example.com', 'director.refuse.userinfo', 'models.example.com'],
    ['the base address must not carry a query: https://models.example.com/v1', 'director.refuse.query', 'models.example.com'],
    ['not a valid address: htp:/x', 'director.refuse.invalid', ''],
  ];
  for (const [message, key, host] of cases) {
    const model = { complete: async () => { throw new EndpointError(message); }, describe: () => null };
    const end = await createDirectorRun({ steps: directorSteps(), invoke: fakeBackend().invoke, model, input: INPUT }).runAll();
    const why = explainFailure(end.steps.find((s) => s.state === 'failed'));
    assert.equal(why?.key, key, message);
    assert.equal(why.vars.host, host, message);
    assert.match(STRINGS.en[key], /Settings ▸ AI and agents/, key);
    assert.match(STRINGS.zh[key], /设置 ▸ AI 与智能体/, key);
  }
});
