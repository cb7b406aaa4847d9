// The director's whole run against the real back end: the program in headless mode with
// private folders, driven through its page bridge as the editor page drives it, the text
// model answered by the local stand-in on 127.0.0.1, the speech engine by its stand-in.
// A short test recording with a real WoW combat log goes from scan to voiced lines and a
// film check; the log's review reaches the text rules; the stand-in receives the prompts
// the prompt commands built; a cancel during voicing stops it. Runs when VELKARO_APP_BIN and VELKARO_STANDIN_DIR are set (the
// build's test registration sets them), and is skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { diffSegments, spokenSegments } from '../../src/lib/director/narration.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { questNamesStep, personaFromReferenceStep, refitStep } from '../../src/lib/director/extras.js';
import { editLine, regenerateLine, unsplitLine, retimeTake, fullFramePlan, highlightReel } from '../../src/lib/director/actions.js';
import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { startModelStandin } from '../ai/model-standin.js';
import { startProgram, skip } from './program.js';
import { createDirectorSession } from '../../src/lib/director/session.js';
import { editModel } from './fakes.js';

const LOG = process.env.VELKARO_WOW_LOG || '/work/shared/testdata/wow-combat-log/3v3_tww_1120_reduced.txt';

// Recorded replies of the model, by the words their prompt starts with or carries.
const REPLIES = [
  { match: 'planning the narration', reply: 'Plan:\n```json\n{"chosen":{"throughline":"two minutes of pressure","chapters":[{"t0":0,"t1":12,"title":"Opening"}]}}\n```' },
  { match: 'Find the opening hook', reply: '{"at": 6, "line": "Then the pressure starts.", "why": "first kill attempt"}' },
  { match: 'opening line', reply: 'The gates open on a quiet arena.' },
  { match: 'Review this', reply: '[]' },
  {"match":"by dropping whole lines","reply":"{\"delete\":[1],\"rewrite\":[],\"why\":\"the middle line repeats the picture\"}"},
  {"match":"A narration script was shortened","reply":"{\"problems\":[],\"rewrite\":[],\"restore\":[]}"},
  {"match":"speaking persona of the reference","reply":"- Calm, dry humour\n- Short sentences\n- Says \"right then\" often"},
  {"match":"This recording follows a quest line","reply":"Rescue the scout; Burn the camp","times":1},
  {"match":"This recording follows a quest line","reply":"{\"labels\": [\"Rescue the scout\", \"Burn the camp\"]}"},
  {"match":"Review the narration of a film","reply":"{\"score\":{\"narration\":7},\"issues\":[]}"},
  { match: 'too long for their time slots', reply: '["Short line."]' },
  { match: 'continuous monologue', reply: '{"title": "Quiet arena", "intent": "calm", "passages": [{"at": 0, "text": "The gates open slowly. Nobody moves yet."}, {"at": 5, "text": "Then the first spell flies across the pillar."}, {"at": 10, "text": "It ends quieter than it began."}]}' },
  {"match":"ordinary player thinking aloud","reply":"{\"title\":\"Short demo\",\"intent\":\"a quick look\",\"lines\":[{\"beat\":0,\"text\":\"Here is where it starts.\"},{\"stretch\":0,\"text\":\"Nothing much moves for a while.\"}]}"},
  {"match":"score the story from 0 to 10","reply":"{\"issues\":[],\"story\":7,\"storyWhy\":\"clear\"}"},
  {"match":"Rewrite it so that every problem","reply":"{\"title\":\"Short demo\",\"intent\":\"a quick look\",\"lines\":[{\"beat\":0,\"text\":\"Here is where it starts.\"}]}"},
  // Every other writer prompt: lines in the test recording's time.
  { reply: '[{"tStart": 1.0, "tEnd": 5.0, "narration": "The gates open and both teams spread out."}, {"tStart": 7.0, "tEnd": 11.0, "narration": "The first burst lands on the healer."}]' },
];

let program, dir, page, stand, video;

before(async () => {
  if (skip) return;
  stand = await startModelStandin({ replies: REPLIES });
  program = await startProgram({ prefix: 'velkaro_director_flow_', video: 'arena.mp4' });
  ({ dir, page, video } = program);
});

after(async () => {
  await program?.close();
  await stand?.close();
});

// A line's time stamp "8/30/2025 21:05:23.7758  …" as local time (UTC here).
function stampMs(line) {
  const m = /^(\d+)\/(\d+)\/(\d+) (\d+):(\d+):(\d+)\.(\d+)/.exec(line);
  return m ? Date.UTC(+m[3], +m[1] - 1, +m[2], +m[4], +m[5], +m[6], Math.floor(Number('0.' + m[7]) * 1000)) : null;
}

// The log copied beside the recording with the file time the game would have left on it
// (its last line), so the reader's clock-skew check sees a log written live.
function placeLog() {
  const lines = fs.readFileSync(LOG, 'utf8').split('\n').filter((l) => stampMs(l) != null);
  const copy = path.join(dir, 'home/Videos/Velkaro Recordings', 'WoWCombatLog.txt');
  fs.copyFileSync(LOG, copy);
  const last = stampMs(lines.at(-1));
  fs.utimesSync(copy, last / 1000, last / 1000);
  return { path: copy, base: stampMs(lines[0]) };
}

test('a recording with its combat log goes from scan to voiced lines through the real commands', { skip, timeout: 240000 }, async () => {
  const settings = readModelSettings({ apiKey: 'sk-local-standin-key-000000', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1', price: { inputPerMTok: 1, outputPerMTok: 2 } } });
  const model = createModelClient({ settings, fetch: globalThis.fetch });
  const progress = [];
  const log = placeLog();
  const run = createDirectorRun({
    steps: directorSteps(),
    invoke: (cmd, args) => page.call(cmd, args),
    model,
    input: {
      videoPath: video,
      duration: 16,
      style: 'game',
      lang: 'en',
      brief: 'a 3v3 arena match',
      game: { isGame: true, log: { logPath: log.path, baseSystemTimeMs: log.base, playerName: '', gameType: 'wow', tzOffsetMinutes: 0 } },
      tracePath: path.join(dir, 'home/Videos/Velkaro Recordings', 'arena_draft_trace.json'),
      voice: { lang: 'en' },
    },
  });
  const off = page.listen('ai-director-progress', (p) => {
    progress.push(p.phase);
    run.progress(p);
  });
  const end = await run.runAll();
  off();
  const failed = end.steps.filter((s) => s.state === 'failed').map((s) => `${s.id}: ${s.error}`);
  assert.equal(end.status, 'done', failed.join('\n'));
  // The program's review of the log reached the text rules and the ending callback as
  // timed notes of the recording.
  const sent = (step, name) => end.steps.find((s) => s.id === step).calls.find((c) => c.name === name).args.payload.reviewNotes;
  const notes = sent('rules', 'director_text_rules');
  assert.ok(notes?.some(([, text]) => text.startsWith('战斗日志复盘:交战 1 场')), JSON.stringify(notes));
  for (const [t, text] of notes) assert.ok(t >= 0 && t <= 16 && /^(日志复盘|战斗日志复盘)/.test(text), `${t} ${text}`);
  assert.deepEqual(sent('review', 'director_ending_callback'), notes);
  // The stand-in received the prompts the prompt commands built, unchanged.
  const built = end.steps.flatMap((s) => s.calls).filter((c) => c.kind === 'model').map((c) => c.prompt);
  assert.ok(built.length >= 4);
  assert.deepEqual(stand.requests.map((r) => r.prompt), built);
  assert.ok(stand.requests.every((r) => r.url === '/v1/chat/completions'));
  const voice = run.output('voice');
  assert.ok(voice.lines.length >= 1);
  assert.equal(voice.failed, 0, JSON.stringify(voice.lines));
  for (const l of voice.lines) assert.ok(fs.existsSync(l.take.path), l.take.path);
  assert.ok(progress.includes('generate'), JSON.stringify(progress));
  assert.ok(fs.existsSync(path.join(dir, 'home/Videos/Velkaro Recordings', 'arena_draft_trace.json')));
  assert.ok(['pass', 'fix'].includes(run.output('check').report.verdict));
  assert.ok(end.usage.inputTokens > 0 && end.usage.costUsd > 0);
});

// A film with a cut in it, written in lines the checks join, move and drop, through the
// real rule passes, fit and film check: the record of the checks is true of the film, the
// check has one verdict, and the prompts say only what is true of the film.
test('the record of the checks, the one verdict and the prompts are true of a film with a cut', { skip, timeout: 240000 }, async () => {
  const lines = [
    { tStart: 0.5, tEnd: 3.5, narration: 'The gates open and both teams spread out.' },
    { tStart: 3.6, tEnd: 4.1, narration: 'Now.' },
    { tStart: 4.1, tEnd: 7.5, narration: 'The first burst lands on the healer.' },
    { tStart: 9, tEnd: 12, narration: 'Python 3.12 is installed here.' },
  ];
  const replies = [
    ...REPLIES.filter((r) => r.match && r.match !== 'Review this'),
    { match: 'Review this', reply: '{"edits": []}' },
    { reply: JSON.stringify(lines) },
  ];
  const own = await startModelStandin({ replies });
  try {
    const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'local', baseUrl: `${own.url}/v1`, model: 'standin-1', stream: false } });
    const model = createModelClient({ settings, fetch: globalThis.fetch });
    const run = createDirectorRun({
      steps: directorSteps(),
      invoke: (cmd, args) => page.call(cmd, args),
      model,
      // 2 s of the 16 s recording cut out: a 14 s film with one seam at 8 s.
      input: { videoPath: video, duration: 16, keepRanges: [[0, 8], [10, 16]], outDur: 14, style: 'game', lang: 'en', brief: 'a short arena round', voiced: false },
    });
    const end = await run.runAll();
    const failed = end.steps.filter((s) => s.state === 'failed').map((s) => `${s.id}: ${s.error}`);
    assert.equal(end.status, 'done', failed.join('\n'));

    // Every written line is accounted for once: kept as it was, named as what a film line
    // was, or dropped; a dropped line is not in the film.
    const before = run.output('rules').before;
    const fit = run.output('fit').segments;
    const diff = diffSegments(before, fit, run.output('rules').log);
    const film = spokenSegments(fit).map((s) => s.narration);
    const written = spokenSegments(before).map((s) => s.narration);
    const bare = (t) => t.replace(/[.,!?\s]+/g, ' ').trim().toLowerCase();
    for (const d of diff.dropped) assert.ok(!film.some((t) => bare(t).includes(bare(d.seg.narration))), `"${d.seg.narration}" is listed as dropped but is in the film`);
    const accounted = [...diff.dropped.map((d) => d.seg.narration)];
    for (const l of diff.lines) {
      if (!l.changed && l.from === l.seg.narration && written.includes(l.from)) accounted.push(l.seg.narration);
      else if (l.from != null) {
        const parts = written.filter((w) => l.from.includes(w));
        assert.ok(parts.length > 0 && bare(parts.join(' ')) === bare(l.from), `"was: ${l.from}" is no written line of "${l.seg.narration}"`);
        accounted.push(...parts);
      }
    }
    assert.deepEqual([...new Set(accounted)].sort(), [...new Set(written)].sort(), JSON.stringify({ film, diff: diff.lines.map((l) => [l.seg.narration, l.from]) }));

    // One verdict: "fix" exactly when an issue blocks the export, the same issues the step counts.
    const check = run.output('check');
    const blocking = check.report.issues.filter((i) => i.blocking === true);
    assert.equal(check.report.verdict, blocking.length ? 'fix' : 'pass');
    assert.equal(check.report.blocking, blocking.length);
    assert.deepEqual(check.blocking.map((i) => i.kind), blocking.map((i) => i.kind));

    // The prompts: no single take beside a cut, the rate said once, no "1 lines", and an
    // invented version named to the reviewer.
    const prompts = own.requests.map((r) => r.prompt);
    assert.ok(prompts.length >= 3);
    for (const p of prompts) {
      assert.ok(!/one continuous take/.test(p), p.slice(0, 400));
      assert.ok(!/ 1 lines/.test(p), p.slice(0, 400));
      assert.ok(!/per second\)\. \S+ at about/.test(p), p.slice(0, 400));
    }
    const review = prompts.find((p) => p.startsWith('Review this'));
    if (review && /Python 3\.12/.test(review.split('Script:')[1] ?? '')) assert.match(review, /NOT IN THE RECORDING 「3\.12」/);
  } finally {
    await own.close();
  }
});

test('the other writers reach the back end with requests its readers take', { skip, timeout: 240000 }, async () => {
  const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1', stream: false } });
  const model = createModelClient({ settings, fetch: globalThis.fetch });
  const cases = [
    { writer: 'whole', style: 'teach' },
    { writer: 'monologue', style: 'game_musing' },
    { writer: 'beats', style: 'teach' },
  ];
  for (const c of cases) {
    const run = createDirectorRun({
      steps: directorSteps(),
      invoke: (cmd, args) => page.call(cmd, args),
      model,
      input: { videoPath: video, duration: 16, style: c.style, writer: c.writer, lang: 'en', brief: 'a short demo', voiced: false },
    });
    const end = await run.runAll({ until: 'fit' });
    const failed = end.steps.filter((s) => s.state === 'failed').map((s) => `${s.id}: ${s.error}`);
    assert.equal(end.status, 'done', `${c.writer}: ${failed.join('\n')}`);
    assert.ok(run.output('fit').segments.length >= 1, c.writer);
  }
});

test('quest step names, a persona from a reference, and the refit of voiced lines', { skip, timeout: 240000 }, async () => {
  const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'anthropic', baseUrl: stand.url, model: 'standin-1' } });
  const model = createModelClient({ settings, fetch: globalThis.fetch });
  const invoke = (cmd, args) => page.call(cmd, args);
  const one = async (step, input) => {
    const run = createDirectorRun({ steps: [step], invoke, model, input });
    const end = await run.runAll();
    assert.equal(end.status, 'done', `${step.id}: ${end.steps[0].error}`);
    return end.steps[0].output;
  };
  const quest = await one(questNamesStep, {
    lang: 'en',
    steps: [{ name: 'The Missing Scout', objective: 'Find the scout', npc: 'Captain' }, { name: 'Fire!', objective: 'Burn 3 tents', npc: '' }],
  });
  assert.deepEqual(quest.names, ['Rescue the scout', 'Burn the camp']);
  assert.equal(quest.attempts, 2, 'a refused answer is sent back with the refusal');
  const questPrompts = stand.requests.filter((r) => r.prompt.includes('follows a quest line'));
  assert.ok(!questPrompts[0].prompt.includes('Your previous answer') && questPrompts[1].prompt.includes('Your previous answer was refused: quest_step_names: the answer is not JSON'), questPrompts[1]?.prompt);
  const persona = await one(personaFromReferenceStep, { transcript: 'Right then. We go left, we wait, we win.', lang: 'en' });
  assert.match(persona.persona, /Calm, dry humour/);

  // Three lines one second apart with takes of two to three seconds: each overruns the next.
  const lines = [
    { tStart: 1, tEnd: 2, narration: 'The gates open and both teams spread out wide.', keep: true },
    { tStart: 2, tEnd: 3, narration: 'Nobody wants to be first through the middle.', keep: true },
    { tStart: 3, tEnd: 15, narration: 'Then the first burst lands on the healer.', keep: true },
  ];
  const takes = await invoke('director_voice_narration', { videoPath: video, segments: lines.map((l) => ({ text: l.narration, slot: 1 })), lang: 'en' });
  const refit = await one(refitStep, { videoPath: video, lines: lines.map((l, k) => ({ ...l, take: takes[k] })), outDur: 16, lang: 'en', voice: { lang: 'en' } });
  assert.ok(refit.receipt.over >= 2, JSON.stringify(refit.receipt));
  assert.equal(refit.receipt.rewrote, 1, 'the one line the model shortened was voiced again');
  assert.equal(refit.receipt.trimmed, 1, JSON.stringify(refit.receipt));
  assert.equal(refit.receipt.trimReview.ok, true);
  assert.ok(refit.lines.length === 2 && refit.lines.every((l) => l.take && fs.existsSync(l.take.path)), JSON.stringify(refit.lines));
  const asked = stand.requests.map((r) => r.prompt.slice(0, 30));
  assert.ok(asked.some((p) => p.startsWith('The narration below runs')), 'the trim prompt the back end built reached the model');
});

test('a cancel during voicing stops the back end and leaves the step as it was', { skip, timeout: 240000 }, async () => {
  const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1' } });
  const model = createModelClient({ settings, fetch: globalThis.fetch });
  const calls = [];
  const run = createDirectorRun({
    steps: directorSteps(),
    invoke: (cmd, args) => (calls.push(cmd), page.call(cmd, args)),
    model,
    input: { videoPath: video, duration: 16, style: 'teach', lang: 'en', brief: 'a short demo', voice: { lang: 'en' } },
  });
  assert.equal((await run.runAll({ until: 'trace' })).status, 'done');
  let cancelled = null;
  const off = page.listen('ai-director-progress', (p) => {
    if (p.phase === 'generate' && !cancelled) cancelled = run.cancel();
  });
  const end = await run.runAll();
  off();
  assert.ok(cancelled, 'voicing reported progress');
  assert.equal(end.status, 'cancelled');
  const voice = end.steps.find((s) => s.id === 'voice');
  assert.equal(voice.state, 'waiting');
  assert.equal(voice.output, undefined);
  assert.equal(end.steps.find((s) => s.id === 'check').state, 'waiting');
  assert.ok(calls.includes('cancel_voice_narration'));
  // The draft is still there and the voicing can run again to the end.
  assert.equal(end.steps.find((s) => s.id === 'fit').state, 'done');
  const again = await run.runAll();
  assert.equal(again.status, 'done', again.steps.map((s) => s.error).join(' '));
  assert.ok(run.output('voice').voiced >= 1);
});

test('the narration editor’s single actions and the highlight reel', { skip, timeout: 240000 }, async () => {
  const call = (cmd, args) => page.call(cmd, args);
  const segments = [
    { tStart: 1, tEnd: 4, narration: 'The gates open.', keep: true },
    { tStart: 4, tEnd: 8, narration: 'Both teams spread out.', keep: true },
  ];
  const edited = await editLine(call, { segments, index: 1, text: 'Both teams spread out to the pillars.', style: 'teach', lang: 'en', persona: '', brief: '', outDur: 16 });
  assert.equal(edited.segment.narration, 'Both teams spread out to the pillars.');
  const joined = await unsplitLine(call, segments, 1);
  assert.deepEqual(joined.map((s) => [s.tStart, s.tEnd]), [[1, 8]]);
  const takes = await call('director_voice_narration', { videoPath: video, segments: [{ text: 'A take to retime.', slot: 3 }], lang: 'en' });
  const faster = await retimeTake(call, takes[0].path, 1.25);
  assert.ok(faster.duration > 0 && faster.duration < takes[0].duration, JSON.stringify([faster, takes[0]]));
  assert.ok(Array.isArray(await fullFramePlan(call, video)));
  const reel = await highlightReel(call, { videoPath: video, targetSecs: 8 });
  assert.ok(Array.isArray(reel.segments) && reel.segments.length >= 1, JSON.stringify(reel).slice(0, 300));
  const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1' } });
  const model = createModelClient({ settings, fetch: globalThis.fetch });
  const projected = { video: { duration: 16 }, events: [], scenes: [], gameEvents: [] };
  const again = await regenerateLine(call, (prompt) => model.complete({ prompt }).then((r) => r.text), { projected, segments, index: 1, lang: 'en', style: 'game', cps: 2.6, outDur: 16 });
  assert.equal(again.tStart, 4);
  assert.ok(again.narration.length > 0);
});

// The takes every voicing leaves beside the recording.
const takesIn = (folder) => fs.readdirSync(folder).filter((f) => /_vo_dir_.*\.wav$/.test(f)).map((f) => path.join(folder, f)).sort();
const takesOf = (doc) => (doc?.narration?.lines ?? []).map((l) => l.take?.path).filter(Boolean);

test('takes of a cancelled voicing and of superseded runs leave the recording folder; every take in use stays', { skip, timeout: 240000 }, async () => {
  const settings = readModelSettings({ apiKey: 'k', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1' } });
  const m = editModel({ sourcePath: video, duration: 16 });
  m.apply([{ op: 'set_narration_voice', brief: { style: 'teach', language: 'en', goal: 'a short demo' } }], { label: 'brief' });
  const session = createDirectorSession({ invoke: (cmd, args) => page.call(cmd, args), getModel: () => m, makeModel: () => createModelClient({ settings, fetch: globalThis.fetch }) });
  const off = page.listen('ai-director-progress', (p) => session.progress(p));
  const folder = path.dirname(video);
  for (const f of takesIn(folder)) fs.rmSync(f);
  try {
    const first = await session.start({}, { fresh: true });
    assert.equal(first.status, 'done', JSON.stringify(first.steps.find((s) => s.error)));
    const firstTakes = takesOf(m.doc);
    assert.ok(firstTakes.length >= 1);
    // A second run cancelled once its first line is voiced: what it voiced is not kept.
    let cancelled = null;
    const stop = page.listen('ai-director-progress', (p) => {
      if (p.phase === 'generate' && p.done >= 1 && !cancelled) cancelled = session.cancel();
    });
    const second = await session.start({}, { fresh: true });
    stop();
    assert.equal(second.status, 'cancelled');
    assert.deepEqual(takesIn(folder), [...firstTakes].sort());
    // A third run takes the first one's place: its takes and those the undo history can
    // bring back stay, nothing else.
    const third = await session.start({}, { fresh: true });
    assert.equal(third.status, 'done');
    const inUse = new Set([...takesOf(m.doc), ...m.history.states().flatMap(takesOf)]);
    assert.ok(takesOf(m.doc).every((p) => fs.existsSync(p)));
    assert.deepEqual(takesIn(folder), [...inUse].sort());
    // Once the history is gone, only the project's own takes are in use.
    m.history.clear();
    await session.pruneTakes();
    assert.deepEqual(takesIn(folder), [...takesOf(m.doc)].sort());
  } finally {
    off();
  }
});

// A take longer than the slot it is voiced for, sped up to fit it: the speed-up is worked
// out on the voice itself (its silence after the last word left out), so the take ends
// inside its slot, as the film check and the list's overlap warning measure it.
test('a take voiced for a slot shorter than its voice ends inside that slot, in English and Chinese', { skip, timeout: 240000 }, async () => {
  const lines = [
    { lang: 'en', text: 'First we open the settings page and find the recording options there.' },
    { lang: 'zh', text: '先打开设置页面，在左边找到录制选项，再把帧率改成每秒六十帧。' },
  ];
  for (const l of lines) {
    const [free] = await page.call('director_voice_narration', { videoPath: video, segments: [{ text: l.text, slot: 60 }], lang: l.lang });
    assert.ok(free?.duration > 1, JSON.stringify(free));
    for (const share of [0.95, 0.8]) {
      const slot = Math.round(free.duration * share * 1000) / 1000;
      const [take] = await page.call('director_voice_narration', { videoPath: video, segments: [{ text: l.text, slot }], lang: l.lang });
      assert.ok(take.tempo <= 1.35, JSON.stringify(take));
      assert.ok(take.duration <= slot, `${l.lang}: a ${take.duration} s take in a ${slot} s slot (${JSON.stringify(take)})`);
      assert.ok(take.duration >= slot * 0.8, `${l.lang}: ${take.duration} s of a ${slot} s slot`);
    }
  }
});
