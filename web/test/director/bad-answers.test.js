// A model that answers each step badly: the director asks once more with the fault named,
// takes a good second answer, and stops the step with what was wrong after a second bad
// one; nothing refused reaches the voice. Over a fake back end and a fake model.
import { test } from 'node:test';
import { faultText } from '../../src/lib/director/faults.js';
import assert from 'node:assert/strict';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { REPLIES, ZH_REPLIES, fakeBackend, fakeModel } from './fakes.js';

const INPUT = { videoPath: '/rec/run.mp4', duration: 30, style: 'game', lang: 'en', brief: 'a dungeon run', game: { isGame: true, findLog: false }, voice: { engine: 'kokoro' } };
const ZH = { ...INPUT, lang: 'zh' };
const EN_WINDOW = JSON.stringify([{ tStart: 1, tEnd: 5, narration: 'We pull the first pack.' }]);

// A reply that is `bad` the first time its prompt is asked and `good` after.
const onceBad = (bad, good) => {
  let n = 0;
  return () => (n++ === 0 ? bad : good);
};

const stepOf = (end, id) => end.steps.find((s) => s.id === id);

test('each answer of the wrong shape or language is asked for again with its fault named, and a good second answer is taken', async () => {
  const cases = [
    { name: 'story plan []', input: INPUT, replies: { 'PROMPT story plan': onceBad('[]', REPLIES['PROMPT story plan']) }, step: 'story', fault: /refused: the answer is an empty list \[\], not the JSON object \{"chosen"/ },
    { name: 'story plan in prose', input: INPUT, replies: { 'PROMPT story plan': onceBad('I would tell it as a comeback.', REPLIES['PROMPT story plan']) }, step: 'story', fault: /refused: the answer is empty/ },
    { name: 'hook as a list', input: INPUT, replies: { 'PROMPT hook': onceBad('[9]', REPLIES['PROMPT hook']) }, step: 'hook', fault: /refused: the answer is a list of 1, not the JSON object \{"at"/ },
    { name: 'Chinese window in English', input: ZH, replies: { ...ZH_REPLIES, 'PROMPT window 0': onceBad(EN_WINDOW, ZH_REPLIES['PROMPT window 0']) }, step: 'draft', fault: /refused: the lines: it is not written in Chinese as asked: 0% of its words are Chinese characters/ },
    { name: 'whole draft as an object', input: { ...INPUT, writer: 'whole' }, replies: { 'PROMPT whole': onceBad('{"plan": "later"}', EN_WINDOW) }, step: 'draft', fault: /refused: the answer is an object with "plan", not the list of lines/ },
  ];
  for (const c of cases) {
    const be = fakeBackend();
    const model = fakeModel({ ...REPLIES, ...c.replies });
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: { ...c.input, voiced: false } });
    const end = await run.runAll({ until: 'fit' });
    assert.equal(end.status, 'done', `${c.name}: ${JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error]))}`);
    const again = stepOf(end, c.step).calls.filter((x) => x.kind === 'model' && / again$/.test(x.name));
    assert.equal(again.length, 1, c.name);
    assert.match(again[0].prompt, c.fault, c.name);
  }
  // The plan the windows follow is the second answer's.
  const be = fakeBackend();
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel({ ...REPLIES, 'PROMPT story plan': onceBad('[]', REPLIES['PROMPT story plan']) }), input: { ...INPUT, voiced: false } });
  await run.runAll({ until: 'story' });
  assert.equal(be.calls.find((x) => x.cmd === 'director_story_windows').args.payload.plan, '{"chosen":{"throughline":"a wipe"}}');
});

test('a second answer of the wrong shape or language stops its step with what was wrong, and nothing after it runs', async () => {
  const cases = [
    { name: 'story plan []', input: INPUT, replies: { 'PROMPT story plan': '[]' }, step: 'story', error: /^story plan: the model's answer was refused twice, so nothing of it was used: the answer is an empty list \[\], not the JSON object \{"chosen"/ },
    { name: 'hook {}', input: INPUT, replies: { 'PROMPT hook': '{}' }, step: 'hook', error: /^hook: the model's answer was refused twice, so nothing of it was used: its "at" is not a time in seconds$/ },
    { name: 'Chinese film in English', input: ZH, replies: { ...ZH_REPLIES, 'PROMPT window 0': EN_WINDOW }, step: 'draft', error: /^window 1: the model's answer was refused twice.*not written in Chinese/ },
  ];
  for (const c of cases) {
    const be = fakeBackend();
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel({ ...REPLIES, ...c.replies }), input: c.input });
    const end = await run.runAll();
    assert.equal(end.status, 'failed', c.name);
    const step = stepOf(end, c.step);
    assert.equal(step.state, 'failed', c.name);
    assert.match(step.error, c.error, c.name);
    const after = end.steps.slice(end.steps.indexOf(step) + 1);
    assert.ok(after.every((s) => s.state === 'waiting'), c.name);
    assert.ok(!be.calls.some((x) => x.cmd === 'director_voice_narration'), `${c.name}: nothing voiced`);
  }
});

test('a step stopped by two refused answers is told in the interface language with the fix', async () => {
  const { explainFailure } = await import('../../src/lib/director/failure.js');
  const { default: STRINGS } = await import('../../src/pages/editor/director/strings.js');
  const run = createDirectorRun({ steps: directorSteps(), invoke: fakeBackend().invoke, model: fakeModel({ ...REPLIES, 'PROMPT story plan': '[]' }), input: INPUT });
  const end = await run.runAll();
  const why = explainFailure(stepOf(end, 'story'));
  assert.equal(why.key, 'director.error.refused');
  assert.equal(why.vars.what.key, 'director.ask.story');
  assert.match(faultText(why.vars.why), /^the answer is an empty list \[\], not the JSON object/);
  assert.match(STRINGS.en[why.key], /Settings ▸ AI and agents/);
  assert.match(STRINGS.zh[why.key], /设置 ▸ AI 与智能体/);
});

test('an opener or a review edit in another language is left out, never voiced', async () => {
  const be = fakeBackend();
  const replies = { ...ZH_REPLIES, 'PROMPT opener': '"Three of us walked in."', 'PROMPT review': '[{"i": 0, "problem": "flat", "text": "We pull the first pack, fast."}]' };
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(replies), input: ZH });
  const end = await run.runAll();
  assert.equal(end.status, 'done', JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error])));
  assert.equal(run.output('hook').opener, '');
  assert.match(run.output('hook').openerNote, /not written in Chinese/);
  assert.ok(run.output('review').log.some((l) => /edit of line 0 was left out: it is not written in Chinese/.test(l)));
  const voiced = be.calls.find((x) => x.cmd === 'director_voice_narration').args.segments.map((s) => s.text);
  assert.deepEqual(voiced, ['我们先拉第一波怪。', '治疗跟不上了。']);
});

// A back end whose fit finds the first line too long for its slot while it is longer than 8 words.
function shortenBackend() {
  const words = (t) => t.trim().split(/\s+/).length;
  return fakeBackend({
    director_fit_slots: (a) => ({ segments: a.payload.segments, merged: 0, overlong: a.payload.segments.flatMap((s, k) => (words(s.narration) > 8 ? [k] : [])) }),
    director_overlong_prompt: (a) => ({
      prompt: 'PROMPT shorten',
      retrySuffix: 'Still too long.',
      items: a.payload.idxs.map((i) => ({ i, max: 8, text: a.payload.segments[i].narration })),
    }),
  });
}
const LONG = 'We pull the first pack of the dungeon right into the corner by the door.';
const LONG_WINDOW = JSON.stringify([{ tStart: 1, tEnd: 12, narration: LONG }, { tStart: 12, tEnd: 16, narration: 'Then the healer.' }]);

test('a line too long for its slot is shortened by a valid answer, asked again when the answer leaves it long, and flagged after that', async () => {
  const cases = [
    { name: 'shortened at once', shorten: '["We pull the first pack into the corner."]', asked: 1, words: 'We pull the first pack into the corner.', flagged: false },
    { name: 'unchanged, then shortened', shorten: onceBad(JSON.stringify([LONG]), '["We pull the pack into the corner."]'), asked: 2, words: 'We pull the pack into the corner.', flagged: false },
    { name: 'unchanged twice', shorten: JSON.stringify([LONG]), asked: 2, words: LONG, flagged: true },
  ];
  for (const c of cases) {
    const be = shortenBackend();
    const model = fakeModel({ ...REPLIES, 'PROMPT window 0': LONG_WINDOW, 'PROMPT review': '[]', 'PROMPT shorten': c.shorten });
    const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model, input: { ...INPUT, voiced: false } });
    const end = await run.runAll({ until: 'fit' });
    assert.equal(end.status, 'done', c.name);
    const asked = stepOf(end, 'fit').calls.filter((x) => x.kind === 'model');
    assert.equal(asked.length, c.asked, c.name);
    if (c.asked > 1) assert.match(asked[1].prompt, /Still too long\.[\s\S]*refused: line \[0\]: it came back as long as it was \(15 words\)/, c.name);
    const line = run.output('fit').segments[0];
    assert.equal(line.narration, c.words, c.name);
    assert.equal(Boolean(line.fitNote), c.flagged, c.name);
    if (c.flagged) assert.match(faultText(line.fitNote), /Too long for its .* slot .*the shortening was refused: it came back as long as it was/);
  }
});

test('the postprocess pass and the fit keep the slot minimums; a shorter slot joins its line to the next', async () => {
  const short = JSON.stringify([
    { tStart: 1, tEnd: 2.2, narration: 'Ready.' },
    { tStart: 2.2, tEnd: 9, narration: 'We pull the first pack.' },
    { tStart: 18, tEnd: 23, narration: 'The healer falls behind.' },
  ]);
  const be = fakeBackend();
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel({ ...REPLIES, 'PROMPT window 0': short, 'PROMPT review': '[]' }), input: { ...INPUT, voiced: false } });
  const end = await run.runAll({ until: 'fit' });
  assert.equal(end.status, 'done');
  assert.equal(be.calls.find((x) => x.cmd === 'director_postprocess').args.payload.minSlot, 3.5);
  const fit = run.output('fit');
  assert.deepEqual(fit.segments.filter((s) => s.keep !== false).map((s) => [s.tStart, s.narration]).slice(0, 1), [[1, 'Ready. We pull the first pack.']]);
  assert.equal(fit.merged, 1);
});

test('voicing lays no take over the next line: a take too long for its slot is cut back, and the film check measures it at its slot', async () => {
  const be = fakeBackend({
    // The first take runs 4 s past the next line's start even sped up; the next has no room to move.
    director_voice_narration: (a) => a.segments.map((s, k) => ({ path: `/tmp/vo_${k}.wav`, duration: k === 0 ? 21 : 4 })),
  });
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(REPLIES), input: { ...INPUT, duration: 24 } });
  const end = await run.runAll();
  assert.equal(end.status, 'done', JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error])));
  const lines = run.output('voice').lines;
  assert.equal(run.output('voice').cut, 1);
  assert.deepEqual(lines.map((l) => [l.tStart, l.take.duration]), [[1, 17], [18, 4]]);
  assert.match(faultText(lines[0].fitNote), /its last 4\.00 s are cut/);
  const film = be.calls.find((x) => x.cmd === 'film_precheck').args.payload;
  assert.deepEqual(film.lines.map((l) => [l.start, l.end, l.audio]), [[1, 18, '/tmp/vo_0.wav'], [18, 24, '/tmp/vo_1.wav']]);
});

test('a regenerated line in another language is asked for once more, and refused after that', async () => {
  const { regenerateLine } = await import('../../src/lib/director/actions.js');
  const be = fakeBackend();
  const segments = [{ tStart: 1, tEnd: 5, narration: '我们先拉第一波怪。', keep: true }];
  const args = { projected: { video: { duration: 30 } }, segments, index: 0, lang: 'zh', style: 'game', cps: 4.4, outDur: 30 };
  const asked = [];
  const answers = (list) => async (prompt) => (asked.push(prompt), list.shift());
  const again = await regenerateLine(be.invoke, answers([EN_WINDOW, JSON.stringify([{ tStart: 1, narration: '先把第一波怪拉过来。' }])]), args);
  assert.equal(again.narration, '先把第一波怪拉过来。');
  assert.match(asked[1], /refused: the new line: it is not written in Chinese/);
  await assert.rejects(regenerateLine(be.invoke, answers([EN_WINDOW, EN_WINDOW]), args), /the new line: it is not written in Chinese/);
});
