// The director session of an editor: the agents' narration tools answered by the run,
// the result put into the project as one undo step (nothing on a cancel), the busy report
// around heavy work, the paid-voice refusal, and the create_video stages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorSession, briefOf, briefPicked } from '../../src/lib/director/session.js';
import { REPLIES, fakeBackend, fakeModel, editModel } from './fakes.js';
import { startModelStandin } from '../ai/model-standin.js';
import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { filmCheckOfRun, issueSummary, exportBlockers, filmInput } from '../../src/lib/film-check/issues.js';

const INPUT_BRIEF = { style: 'game', language: 'en', goal: 'a dungeon run' };

function sessionWith(over = {}, modelOpts, { getLanguage, replies = REPLIES } = {}) {
  const be = fakeBackend({ mcp_busy_report: (a) => a.busy, ...over });
  const m = editModel();
  m.apply([{ op: 'set_narration_voice', brief: INPUT_BRIEF }], { label: 'brief' });
  const model = fakeModel(replies, modelOpts);
  const session = createDirectorSession({ invoke: be.invoke, getModel: () => m, makeModel: () => model, getLanguage });
  return { be, m, session, model };
}

const busyCalls = (be) => be.calls.filter((c) => c.cmd === 'mcp_busy_report').map((c) => c.args.busy);

test('draft_narration drafts without voicing, puts the lines in as one undo step and reports busy around it', async () => {
  const { be, m, session } = sessionWith();
  const undoBefore = m.undo.length;
  const out = await session.draftNarration({ style: 'game', language: 'en' });
  assert.deepEqual(out.lines.map((l) => [l.start, l.end, l.text]), [
    [1, 5, 'We pull the first pack, fast.'],
    [18, 23, 'The healer falls.'],
  ]);
  assert.deepEqual(out.receipt.linesCalledFor, { min: 1, max: 4, paceSecs: 8 });
  assert.equal(out.receipt.windows, 2);
  assert.equal(out.receipt.speakableSec, 20);
  assert.equal(m.undo.length, undoBefore + 1, 'one undo step');
  assert.ok(!be.calls.some((c) => c.cmd === 'director_voice_narration'));
  assert.deepEqual(busyCalls(be), [true, false]);
  // The line the rule pass changed says so beside it.
  const healer = m.doc.narration.lines[1];
  assert.equal(healer.from, 'The healer falls behind.');
  assert.deepEqual(healer.checks, ['shortened "The healer falls behind." (no proof of distance)']);
});

test('voice_narration voices every line; a paid voice needs allowPaidVoice', async () => {
  const { be, m, session } = sessionWith();
  await assert.rejects(session.voiceNarration({}), /draft it first/);
  await session.draftNarration({});
  m.apply([{ op: 'set_narration_voice', voice: { cloud: { provider: 'x', apiKey: 'k', voice: 'v' } } }]);
  await assert.rejects(session.voiceNarration({}), /allowPaidVoice: true/);
  assert.ok(!be.calls.some((c) => c.cmd === 'director_voice_narration'));
  m.apply([{ op: 'set_narration_voice', voice: { engine: 'kokoro', voice: 'af' } }]);
  const out = await session.voiceNarration({});
  assert.equal(out.voiced, 2);
  assert.deepEqual(m.doc.narration.lines.map((l) => l.take?.path), ['/tmp/vo_0.wav', '/tmp/vo_1.wav']);
  const call = be.calls.find((c) => c.cmd === 'director_voice_narration').args;
  assert.equal(call.engine, 'kokoro');
  assert.deepEqual(call.segments.map((s) => s.slot), [4, 5]);
});

test('voice_narration reports each take at the level measured in it, names the ones far from it, and cuts back a take that would run into the next', async () => {
  // Takes as the voicing measured them: the first runs 0.5 s past the second's start and
  // measures far below the target; the second is at it; the third is unmeasured.
  const takes = [
    { path: '/tmp/vo_0.wav', duration: 3.0, lufs: -41.3 },
    { path: '/tmp/vo_1.wav', duration: 1.9, lufs: -16.2 },
    { path: '/tmp/vo_2.wav', duration: 1.2 },
  ];
  const { m, session } = sessionWith({ director_voice_narration: () => takes });
  m.apply([{ op: 'set_narration', lines: [
    { id: 'n1', tStart: 0, tEnd: 2.5, text: 'One.' },
    { id: 'n2', tStart: 2.5, tEnd: 5, text: 'Two.' },
    { id: 'n3', tStart: 10, tEnd: 12, text: 'Three.' },
  ] }]);
  const out = await session.voiceNarration({});
  assert.equal(out.voiced, 3);
  assert.deepEqual(out.levels, [{ id: 'n1', lufs: -41.3 }, { id: 'n2', lufs: -16.2 }, { id: 'n3', lufs: null }]);
  assert.deepEqual(m.doc.narration.lines.map((l) => l.take.lufs), [-41.3, -16.2, undefined], 'each take keeps its measured level');
  // Two voices never at once: the first take plays up to the second line's start, and the
  // line says its last half second is cut.
  assert.deepEqual(out.overlaps, []);
  assert.deepEqual(m.doc.narration.lines.map((l) => l.take.duration), [2.5, 1.9, 1.2]);
  assert.deepEqual(m.doc.narration.lines[0].notes.map((n) => [n.key, n.vars.cut]), [['director.note.cut', '0.50']]);
  assert.doesNotMatch(out.note, /levelled to -16 LUFS/);
  assert.match(out.note, /n1 \(-41\.3 LUFS\)/);
  assert.match(out.note, /n3 \(not measured\)/);
});

test('voice_narration judges the takes where the film plays them: a cut moves them, a line in the cut plays where the film resumes', async () => {
  const takes = [{ path: '/tmp/a.wav', duration: 1.5, lufs: -16 }, { path: '/tmp/b.wav', duration: 3, lufs: -16 }, { path: '/tmp/c.wav', duration: 3, lufs: -16 }];
  const { m, session } = sessionWith({ director_voice_narration: () => takes });
  // 10-20 s of the 30 s recording cut: a 20 s film.
  m.map = () => ({ outputDuration: 20, toOutput: (t) => (t < 10 ? t : Math.max(10, t - 10)), isKept: (t) => t < 10 || t >= 20 });
  m.apply([{ op: 'set_narration', lines: [
    { id: 'n1', tStart: 12, tEnd: 14, text: 'In the cut.' },
    { id: 'n2', tStart: 25, tEnd: 27, text: 'Fits.' },
    { id: 'n3', tStart: 28, tEnd: 30, text: 'Runs past the end.' },
  ] }]);
  const out = await session.voiceNarration({});
  assert.deepEqual(out.truncated, [{ id: 'n3', wavSec: 3, clipSec: 2 }]);
  assert.deepEqual(out.overlaps, [], 'n3 starts as n2 ends');
  assert.match(out.note, /n1 at 10 s of the film/);
});

test('a cancelled run leaves the project as it was', async () => {
  let gateOn = true;
  const { m, session } = sessionWith({}, {
    gate: (req) => gateOn && req.prompt.startsWith('PROMPT window') && new Promise((_, reject) => req.signal.addEventListener('abort', () => reject(Object.assign(new Error('cancelled'), { kind: 'cancelled' })), { once: true })),
  });
  const before = m.doc;
  const p = session.start({ voiced: false });
  for (let n = 0; session.run?.snapshot().running !== 'draft'; n++) {
    assert.ok(n < 400);
    await new Promise((r) => setTimeout(r, 5));
  }
  await session.cancel();
  const end = await p;
  assert.equal(end.status, 'cancelled');
  assert.equal(m.doc, before, 'nothing was applied');
  gateOn = false;
  const done = await session.start({ voiced: false });
  assert.equal(done.status, 'done');
  assert.equal(m.doc.narration.lines.length, 2);
});

test('create_video: drafting, voicing and the precheck; blocking issues stop the job', async () => {
  for (const [issues, blocked] of [[[], false], [[{ at: 3, kind: 'overlap', severity: 'high', say: 'two voices at once' }], true]]) {
    const { session } = sessionWith({ film_precheck: () => ({ verdict: issues.length ? 'fix' : 'pass', issues }) });
    const stages = [];
    const out = await session.pipeline({}, { stage: (s, d = '') => stages.push(d ? `${s}: ${d}` : s) });
    assert.deepEqual(stages.filter((s) => !s.includes(':')), ['drafting narration', 'voicing', 'prechecking']);
    assert.equal(Boolean(out.blocked), blocked);
    assert.equal(out.preCheck.blocking.length, issues.length);
    assert.equal(out.qa.linesVoiced, 2);
  }
});

test('a project with a game log runs in the game style and hands the log to the run', async () => {
  const { be, m, session } = sessionWith();
  m.apply([{ op: 'set_narration_voice', brief: null }], { label: 'no brief' });
  m.doc.gameLog = { path: '/rec/WoWCombatLog.txt', gameType: 'wow', player: 'Ana', baseMs: 1700000000000 };
  const input = session.inputFor({});
  assert.equal(input.style, 'game');
  assert.deepEqual(input.game, { isGame: true, log: { logPath: '/rec/WoWCombatLog.txt', gameType: 'wow', playerName: 'Ana', baseSystemTimeMs: 1700000000000 } });
  // The person's own style choice still wins.
  m.apply([{ op: 'set_narration_voice', brief: { style: 'game_epic' } }], { label: 'brief' });
  assert.equal(session.inputFor({}).style, 'game_epic');
  await session.draftNarration({ language: 'en' });
  const parse = be.calls.find((c) => c.cmd === 'parse_game_combat_log');
  assert.equal(parse.args.logPath, '/rec/WoWCombatLog.txt');
  assert.ok(!be.calls.some((c) => c.cmd === 'find_game_log_by_video_time'), 'the project log is used as it is');
});

test('a voicing that fails keeps every written line, unvoiced, with the reason; voicing again gives them takes', async () => {
  let engine = false;
  const voicing = (a) => {
    if (!engine) throw new Error('tts engine not ready (all 2 lines failed)');
    return a.segments.map((x, k) => ({ path: `/tmp/again_${k}.wav`, duration: x.slot - 0.5 }));
  };
  const { m, session } = sessionWith({ director_voice_narration: voicing });
  const end = await session.start({});
  assert.equal(end.status, 'failed');
  assert.equal(end.steps.find((x) => x.state === 'failed').id, 'voice');
  const why = /tts engine not ready \(all 2 lines failed\)$/;
  assert.deepEqual(m.doc.narration.lines.map((l) => [l.text, l.take]), [
    ['We pull the first pack, fast.', null],
    ['The healer falls.', null],
  ]);
  for (const l of m.doc.narration.lines) assert.match(l.voiceError, why);
  // The agents' voice_narration fails as a failure, and the lines stay.
  await assert.rejects(session.voiceNarration({}), /None of the 2 narration lines could be voiced \(they are kept, unvoiced\): (director_voice_narration: )?tts engine not ready$/);
  assert.equal(m.doc.narration.lines.length, 2);
  engine = true;
  assert.equal(await session.voiceLines([m.doc.narration.lines[1].id]), null);
  assert.deepEqual(m.doc.narration.lines.map((l) => l.take?.path ?? null), [null, '/tmp/again_0.wav']);
  assert.match(m.doc.narration.lines[0].voiceError, why);
  assert.equal(m.doc.narration.lines[1].voiceError, null);
});

test('create_video with narration false writes and voices nothing', async () => {
  const { be, model, session } = sessionWith();
  const stages = [];
  const out = await session.pipeline({ narration: false }, { stage: (x) => stages.push(x) });
  assert.deepEqual(stages, ['prechecking']);
  // The status still holds what it promises: the pre-export check and the review flags.
  assert.deepEqual(out.qa, { linesVoiced: 0, lines: 0, truncated: 0, needsReview: false });
  assert.deepEqual(out.preCheck.blocking, []);
  assert.ok(!be.calls.some((c) => c.cmd === 'director_voice_narration' || c.cmd.endsWith('_prompt')));
  assert.equal(model.calls?.length ?? 0, 0);
});

test('every prompt carries the edit as it stands, on the film: the cuts, the sped-up stretches and one film length', async () => {
  const { be, m, session } = sessionWith();
  m.doc.kept = [[0, 10], [15, 30]];
  m.doc.speedRanges = [[20, 30, 2]];
  await session.draftNarration({});
  const prompts = be.calls.filter((c) => /_prompt$/.test(c.cmd) && c.args.payload);
  assert.ok(prompts.length >= 3, prompts.map((c) => c.cmd).join());
  for (const { cmd, args } of prompts) {
    const p = args.payload;
    if ('outDur' in p) assert.equal(p.outDur, 20, cmd);
    const timeline = p.projected ?? p.timeline;
    if (!timeline) continue;
    assert.equal(timeline.video.duration, 20, cmd);
    assert.deepEqual(timeline.cuts, [{ at: 10, cutSec: 5 }], cmd);
    assert.deepEqual(timeline.compressed, [[15, 20]], cmd);
  }
});

test("the narration's language follows the interface until the person picks one", () => {
  // Picking a style keeps only the style: the language still follows the interface.
  const doc = { narration: { brief: null } };
  const picked = briefPicked(doc, 'style', 'teach');
  assert.deepEqual(picked, { style: 'teach' });
  assert.equal(briefOf({ narration: { brief: picked } }, 'zh').language, 'zh');
  assert.equal(briefOf({ narration: { brief: briefPicked({ narration: { brief: picked } }, 'language', 'en') } }, 'zh').language, 'en');
  for (const [ui, brief, lang] of [['zh', null, 'zh'], ['en', null, 'en'], ['en', { language: 'zh' }, 'zh'], ['zh', { style: 'teach', language: 'en' }, 'en']]) {
    const { m, session } = sessionWith({}, undefined, { getLanguage: () => ui });
    m.apply([{ op: 'set_narration_voice', brief }], { label: 'brief' });
    assert.equal(session.inputFor({}).lang, lang, `${ui} ${JSON.stringify(brief)}`);
  }
});

test("a talk-through's prompts carry its own speech and typing, on the film, and nothing of a game", async () => {
  const scan = () => ({ video: { duration: 30 }, events: [{ t: 17, type: 'typed', text: 'hello world' }], scenes: [], trackers: [], cutscenes: [[20, 26]] });
  const { be, m, session } = sessionWith({ ai_director_scan: scan });
  m.apply([{ op: 'set_narration_voice', brief: { style: 'talkthrough', language: 'en', writer: 'windows' } }], { label: 'brief' });
  m.doc.kept = [[0, 10], [15, 30]];
  m.doc.subtitles = [
    { id: 's1', start: 2, end: 4, text: 'Hello and welcome.' },
    { id: 's2', start: 11, end: 13, text: 'Cut away.' },
    { id: 's3', start: 16, end: 19, text: 'Now the record button.', rough: true },
  ];
  await session.draftNarration({});
  const prompts = be.calls.filter((c) => /_prompt$/.test(c.cmd) && (c.args.payload?.projected ?? c.args.payload?.timeline));
  assert.ok(prompts.length >= 3, prompts.map((c) => c.cmd).join());
  for (const { cmd, args } of prompts) {
    const timeline = args.payload.projected ?? args.payload.timeline;
    // The speech the film keeps, on its clock; the line said inside the cut is not there;
    // the one the recogniser was unsure of says so.
    assert.deepEqual(timeline.speech, [{ t: 2, end: 4, text: 'Hello and welcome.' }, { t: 11, end: 14, text: 'Now the record button.', rough: true }], cmd);
    assert.deepEqual(timeline.events, [{ t: 12, type: 'typed', text: 'hello world' }], cmd);
    for (const key of ['gameEvents', 'turnins', 'cutscenes', 'counters', 'stalls', 'signals', 'progressLines']) assert.ok(!(key in timeline), `${cmd}: ${key}`);
  }
  // The checks of the lines take the same typing, at the same film time.
  for (const name of ['director_text_rules', 'director_postprocess']) {
    const call = be.calls.find((c) => c.cmd === name);
    assert.deepEqual(call.args.payload.typedAt, [[12, 'hello world']], name);
  }
});

test('a run continued after the brief changed starts again with the new brief, and the model is asked again', async () => {
  // A plan and a hook of no language, taken whichever the brief asks for.
  const replies = { ...REPLIES, 'PROMPT story plan': '{"chosen":{"throughline":"1 → 2 → 3"}}', 'PROMPT hook': '{"at": 9, "line": "…", "why": "death"}' };
  const { m, session, model } = sessionWith({}, undefined, { getLanguage: () => 'zh', replies });
  const stop = await session.start({ voiced: false }, { until: 'hook' });
  assert.equal(stop.status, 'done');
  const asked = model.prompts.length;
  assert.ok(asked > 0);
  // The person picks another language; "Continue" runs with it, from the start.
  m.apply([{ op: 'set_narration_voice', brief: { ...INPUT_BRIEF, language: 'zh' } }], { label: 'brief' });
  const end = await session.start({ voiced: false }, { until: 'hook' });
  assert.equal(end.status, 'done', JSON.stringify(end.steps.find((s) => s.state === 'failed')));
  assert.equal(session.input.lang, 'zh');
  assert.ok(model.prompts.length > asked, 'the model was asked again');
  // The same brief continues the run it has: nothing is asked again.
  const now = model.prompts.length;
  await session.start({ voiced: false }, { until: 'hook' });
  assert.equal(model.prompts.length, now);
});

// The panel after "Draft only": "Run again" on the story plan, then "Continue" (which
// voices) against a model server on this computer, reached by the real model client.
test('"Run again" after a draft, then "Continue": the plan is asked for once more only, and the cost line counts every request the server got', async () => {
  const stand = await startModelStandin({ replies: Object.entries(REPLIES).map(([match, reply]) => ({ match, reply })) });
  try {
    const settings = readModelSettings({ apiKey: '', aiModel: { provider: 'openai', baseUrl: `${stand.url}/v1`, model: 'standin-1', stream: false } });
    const be = fakeBackend({ mcp_busy_report: (a) => a.busy });
    const m = editModel();
    m.apply([{ op: 'set_narration_voice', brief: INPUT_BRIEF }], { label: 'brief' });
    const session = createDirectorSession({ invoke: be.invoke, getModel: () => m, makeModel: () => createModelClient({ settings, fetch }) });
    const plans = () => stand.requests.filter((r) => r.prompt.startsWith('PROMPT story plan')).length;
    const draft = await session.start({ voiced: false }, { fresh: true });
    assert.equal(draft.status, 'done');
    assert.equal(plans(), 1);
    await session.rerun('story');
    assert.equal(plans(), 2);
    const end = await session.start({});
    assert.equal(end.status, 'done', JSON.stringify(end.steps.find((s) => s.state === 'failed')));
    assert.equal(plans(), 2, 'Continue asked for the plan again');
    assert.equal(end.usage.calls, stand.requests.length, 'the cost line counts every request');
    // Continue went on from the steps made stale: the lines were voiced, the draft kept.
    assert.ok(be.calls.some((c) => c.cmd === 'director_voice_narration'));
    assert.ok(m.doc.narration.lines.every((l) => l.take), JSON.stringify(m.doc.narration.lines));
  } finally {
    await stand.close();
  }
});

// A tutorial draft the checks move, change, join and drop lines of, and a voicing that
// moves a line to make room for a long take: the record kept with the project names for
// each line its own earlier words, and as dropped only lines the film no longer speaks.
test('the record of the checks follows each line, however far the checks and the voicing moved it', async () => {
  const DRAFT0 = [
    { tStart: 1, tEnd: 5, narration: 'First we open a terminal.', keep: true },
    { tStart: 6, tEnd: 10, narration: 'We make a folder called demo for the notes.', keep: true },
    { tStart: 9, tEnd: 14, narration: 'Then we list what is in it.', keep: true },
  ];
  const DRAFT1 = [
    { tStart: 16, tEnd: 16.5, narration: 'Now.', keep: true },
    { tStart: 16.5, tEnd: 21, narration: 'The editor opens the notes file.', keep: true },
    { tStart: 22.65, tEnd: 25.3, narration: 'We type the shopping list.', keep: true },
    { tStart: 26, tEnd: 29, narration: 'Python 3.12 is installed here.', keep: true },
  ];
  const rulesLog = ['[evidence lag] named too early: "We make a folder called demo" moved to 8.5 s', '[evidence] no evidence: "Python 3.12 is installed here."'];
  const be = fakeBackend({
    mcp_busy_report: (a) => a.busy,
    // The folder line is pulled later and shortened, the list line follows it, the
    // invented fact goes.
    director_text_rules: (a) => ({
      segments: a.payload.segments
        .map((s) => (s.narration.startsWith('We make') ? { ...s, tStart: 8.5, tEnd: 12, narration: 'We make a folder called demo.' } : s))
        .map((s) => (s.narration.startsWith('Then we list') ? { ...s, tStart: 12, tEnd: 15.5 } : s))
        .filter((s) => !s.narration.startsWith('Python')),
      log: rulesLog,
    }),
    // The first take runs 1 s past the next line's start.
    director_voice_narration: (a) => a.segments.map((s, k) => ({ path: `/tmp/vo_${k}.wav`, duration: k === 0 ? 8.5 : Math.max(0.3, s.slot - 0.5) })),
  });
  const m = editModel();
  m.apply([{ op: 'set_narration_voice', brief: { style: 'tutorial', language: 'en', goal: 'a shell tutorial' } }], { label: 'brief' });
  const model = fakeModel({ ...REPLIES, 'PROMPT whole': JSON.stringify([...DRAFT0, ...DRAFT1]), 'PROMPT review': '[]' });
  const session = createDirectorSession({ invoke: be.invoke, getModel: () => m, makeModel: () => model });
  const end = await session.start({});
  assert.equal(end.status, 'done', JSON.stringify(end.steps.find((s) => s.state === 'failed')));
  const { lines, dropped } = m.doc.narration;
  const film = lines.map((l) => l.text);
  const written = [...DRAFT0, ...DRAFT1].map((s) => s.narration);
  // Every line listed as dropped is out of the film, and its words were written.
  assert.deepEqual(dropped.map((d) => d.text), ['Python 3.12 is installed here.']);
  for (const d of dropped) assert.ok(!film.some((t) => t.includes(d.text.replace(/\.$/, ''))), `${d.text} is still in the film`);
  assert.deepEqual(dropped[0].checks, [rulesLog[1]]);
  // Every "was:" is its own line's earlier words.
  const folder = lines.find((l) => l.text === 'We make a folder called demo.');
  assert.equal(folder.from, 'We make a folder called demo for the notes.');
  assert.deepEqual(folder.checks, [rulesLog[0]]);
  assert.equal(lines.find((l) => l.text.startsWith('Then we list')).from, null, 'moved, not changed');
  // The 0.5 s line is joined to the next, each keeping its full stop: the words are the
  // two lines as written, so nothing was changed in them.
  const joined = lines.find((l) => l.text.includes('editor opens'));
  assert.equal(joined.text, 'Now. The editor opens the notes file.');
  assert.equal(joined.from, null);
  for (const l of lines) if (l.from) assert.ok(written.includes(l.from), `"${l.from}" was never written`);
  assert.ok(!film.includes('Now.'));
});

// One report of the check as the back end gives it (each issue with its `blocking`) and
// one from a back end that gave none: the director's step, the create_video job, the film
// check panel's header and the export all count the same issues as blocking.
test('the film check has one verdict: the step, the job, the panel and the export read the same blocking issues', async () => {
  const flagged = {
    verdict: 'fix',
    blocking: 1,
    issues: [
      { at: 52, kind: 'caption_flash', category: 'polish', severity: 'mid', blocking: true, say: 'Caption "do" at 52 flashes by too fast to read' },
      { at: 0, kind: 'no_hook', category: 'structure', severity: 'mid', blocking: false, say: 'Nothing is said or shown in text in the first 3 seconds' },
      { at: 30, kind: 'not_on_screen', category: 'narration', severity: 'mid', blocking: false, say: 'The line names a button not on screen' },
    ],
  };
  const unflagged = {
    verdict: 'fix',
    issues: [...flagged.issues.map(({ blocking, ...i }) => i), { at: 12, kind: 'take_level', category: 'narration', severity: 'high', say: 'The take of the line at 12 is barely audible' }],
  };
  for (const [report, want] of [[flagged, ['caption_flash']], [unflagged, ['caption_flash', 'take_level']]]) {
    const { be, m, session } = sessionWith({ film_precheck: () => report });
    const end = await session.start({});
    assert.equal(end.status, 'done');
    const step = session.run.output('check');
    assert.deepEqual(step.blocking.map((i) => i.kind), want, 'the director step');
    m.doc.subtitles = [{ id: 's1', start: 12, end: 12.2, text: 'do' }];
    m.doc.inserts = [];
    const job = await session.pipeline({}, { stage: () => {} });
    const sent = be.calls.filter((c) => c.cmd === 'film_precheck').at(-1).args.payload;
    assert.deepEqual(sent.captions.map((c) => c.text), ['do'], 'the captions the panel checks');
    assert.deepEqual(job.preCheck.blocking.map((i) => i.kind), want, 'the create_video job');
    assert.equal(job.blocked, true);
    assert.equal(job.qa.needsReview, true);
    const tab = filmCheckOfRun(m, report);
    assert.deepEqual(issueSummary(tab.issues), { total: report.issues.length, blocking: want.length }, 'the film check panel');
    assert.deepEqual(exportBlockers(tab, m.doc).map((i) => i.kind), want, 'the export');
  }
});

// An English narration in a Chinese interface: the film check's texts come in Chinese
// (the person's language), the narration is judged as English, in the director's step,
// the create_video precheck and the panel's check alike.
test("the film check speaks the person's language and judges the narration in its own", async () => {
  const { be, m, session } = sessionWith({}, undefined, { getLanguage: () => 'zh' });
  m.apply([{ op: 'set_narration_voice', brief: { ...INPUT_BRIEF, language: 'en' } }], { label: 'brief' });
  const end = await session.start({});
  assert.equal(end.status, 'done');
  await session.pipeline({}, { stage: () => {} });
  const sent = be.calls.filter((c) => c.cmd === 'film_precheck').map((c) => [c.args.payload.lang, c.args.payload.narrationLang]);
  assert.deepEqual(sent, [['zh', 'en'], ['zh', 'en']]);
  m.doc.subtitles = [{ id: 's1', start: 2, end: 4, text: 'Hello and welcome.' }];
  m.doc.inserts = [];
  const panel = filmInput(m.doc, m.map(), { lang: 'zh' });
  assert.deepEqual([panel.lang, panel.narrationLang], ['zh', 'en']);
});

test("create_video's goal, audience and tone are the brief the narration is written to, and its narrator is neutral unless the user's is asked for", async () => {
  const saved = { activePersona: 'p1', personaRoster: [{ id: 'p1', name: 'Ana', persona: 'A grumpy veteran raider.' }] };
  const cases = [
    [{ goal: 'Explain the dark-mode feature', audience: 'beginners', tone: 'friendly tutorial' }, 'Explain the dark-mode feature\nTone: friendly tutorial.', 'beginners', ''],
    [{ persona: 'user' }, INPUT_BRIEF.goal, '', 'A grumpy veteran raider.'],
  ];
  for (const [args, brief, audience, persona] of cases) {
    const be = fakeBackend({ mcp_busy_report: (a) => a.busy });
    const m = editModel();
    m.apply([{ op: 'set_narration_voice', brief: INPUT_BRIEF }], { label: 'brief' });
    const session = createDirectorSession({ invoke: be.invoke, getModel: () => m, makeModel: () => fakeModel(REPLIES), getSettings: () => saved });
    await session.pipeline(args, { stage: () => {} });
    const writers = be.calls.filter((c) => c.args?.payload && 'audience' in c.args.payload);
    assert.ok(writers.length, 'a writer prompt was built');
    for (const c of writers) {
      assert.equal(c.args.payload.brief, brief, c.cmd);
      assert.equal(c.args.payload.audience, audience, c.cmd);
    }
    const withPersona = be.calls.filter((c) => c.args?.payload && 'persona' in c.args.payload);
    assert.ok(withPersona.length, 'a prompt with the narrator was built');
    for (const c of withPersona) assert.equal(c.args.payload.persona, persona, c.cmd);
    // The project's own brief is not changed by one video's.
    assert.deepEqual(m.doc.narration.brief, INPUT_BRIEF);
  }
});
