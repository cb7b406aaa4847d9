// The director against a model server on this computer that answers every step badly
// once: the real program in headless mode with private folders, driven through its page
// bridge as the editor page drives it, the text model a local stand-in on 127.0.0.1 set
// up without a key (reached through the program's own HTTP client, as the page reaches
// it), speech the engine stand-in. A Chinese tutorial cut goes from scan to
// voiced lines: the story plan first answered `[]`, the hook in prose, the opener and the
// lines in English, the shortening of an over-long line unchanged, each answered well
// the second time. No step is done on a refused answer, nothing refused is voiced, no two
// takes overlap; a model that answers badly twice stops the step with what was wrong.
// Runs when VELKARO_APP_BIN and VELKARO_STANDIN_DIR are set (the build's test
// registration sets them), and is skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings, missingModelSettings } from '../../src/lib/ai/settings.js';
import { createShellFetch } from '../../src/lib/ai/shell-fetch.js';
import { startModelStandin } from '../ai/model-standin.js';
import { startProgram, skip } from './program.js';
import { setLanguage } from '../../src/kit/i18n.js';
import { stepName, stepState, stepOutput, stepFailure, lineNotes } from '../../src/pages/editor/director/words.js';
import { takeReport } from '../../src/lib/director/session.js';


// Far too long for a slot of a few seconds at any voice's rate.
const LONG = '先打开设置页面然后在左边的列表里找到录制选项把帧率改成每秒六十帧再把音频来源切换成系统声音和麦克风最后点保存就可以了';
const SHORT = '打开设置,改帧率,点保存。';
// A story plan in English for a Chinese film.
const EN_PLAN = '{"chosen":{"throughline":"A short terminal session, command by command","chapters":[{"t0":0,"t1":8,"title":"Start"},{"t0":8,"t1":16,"title":"End"}]}}';
// Words of Latin letters in a text of the interface, leaving out file paths.
// (The settings tab's own name, "AI 与智能体", is no English word.)
const latinWords = (text) => (String(text).replace(/\S*[\\/]\S*/g, '').match(/[A-Za-z]{2,}/g) ?? []).filter((w) => w !== 'AI');
const PLAN = '{"chosen":{"throughline":"三步设好录制","chapters":[{"t0":0,"t1":16,"title":"设置"}]}}';
const LINES_ZH = JSON.stringify([
  { tStart: 0.5, tEnd: 6, narration: LONG },
  { tStart: 6, tEnd: 11, narration: '设置保存以后,回到主界面。' },
  { tStart: 11, tEnd: 16, narration: '现在就可以开始录了。' },
]);
const LINES_EN = JSON.stringify([
  { tStart: 0.5, tEnd: 6, narration: 'First open the settings page and find the recording options.' },
  { tStart: 6, tEnd: 11, narration: 'Save them and go back.' },
]);

const spokenOf = (segs) => segs.filter((s) => s.keep !== false && s.narration);

// Each step answered badly once (the first rule of its prompt, used once), well after.
function badOnce() {
  return [
    { match: 'planning the narration', reply: '[]', times: 1 },
    { match: 'planning the narration', reply: PLAN },
    { match: 'Find the opening hook', reply: 'The hook is around nine seconds, where the settings open.', times: 1 },
    { match: 'Find the opening hook', reply: '{"at": 2, "line": "三步就能设好。", "why": "the settings open"}' },
    { match: 'opening line', reply: 'Three steps and you are set.', times: 1 },
    { match: 'opening line', reply: '“三步就能设好。”' },
    { match: 'Review this', reply: '[]' },
    { match: 'too long for their time slots', reply: JSON.stringify([LONG]), times: 1 },
    { match: 'too long for their time slots', reply: JSON.stringify([SHORT]) },
    { reply: LINES_EN, times: 1 },
    { reply: LINES_ZH },
  ];
}

let program, page, video;

before(async () => {
  if (skip) return;
  program = await startProgram({ prefix: 'velkaro_bad_model_', video: 'settings.mp4' });
  ({ page, video } = program);
});

after(async () => {
  await program?.close();
});

// The settings a person saves for a model server on this computer: its address and model, no key.
const localSettings = (stand) => readModelSettings({ apiKey: '', aiModel: { provider: 'openai', baseUrl: `${stand.url}/v1`, model: 'standin-1', stream: false } });

function directorRun(stand, calls) {
  const settings = localSettings(stand);
  assert.deepEqual(missingModelSettings(settings), [], 'a server on this computer needs no key');
  return createDirectorRun({
    steps: directorSteps(),
    invoke: (cmd, args) => (calls.push(cmd), page.call(cmd, args)),
    // The request goes out as the editor page sends it: through the program's own HTTP client.
    model: createModelClient({ settings, fetch: createShellFetch((cmd, args) => page.call(cmd, args)) }),
    input: { videoPath: video, duration: 16, style: 'talkthrough', lang: 'zh', brief: '怎么设置录制', voice: { lang: 'zh' } },
  });
}

test('a model that answers each step badly once: every refused answer is asked again, none is taken, and the film gets Chinese lines that fit their slots', { skip, timeout: 240000 }, async () => {
  const stand = await startModelStandin({ replies: badOnce() });
  try {
    const calls = [];
    const run = directorRun(stand, calls);
    const end = await run.runAll();
    assert.equal(end.status, 'done', end.steps.filter((s) => s.error).map((s) => `${s.id}: ${s.error}`).join('\n'));
    // Every request went to the server on this computer without a key.
    assert.ok(stand.requests.length >= 8);
    for (const r of stand.requests) assert.equal(r.headers.authorization, undefined);
    // Each bad answer was asked for again with its fault named; the good one was taken.
    const again = (step) => end.steps.find((s) => s.id === step).calls.filter((c) => c.kind === 'model' && / again$/.test(c.name)).map((c) => c.prompt);
    assert.match(again('story')[0], /Your previous answer was refused: the answer is an empty list \[\], not the JSON object \{"chosen"/);
    assert.match(again('hook').join('\n'), /Your previous answer was refused: the answer is not JSON \(it begins “The hook is around nine seconds/);
    assert.match(again('hook').join('\n'), /the opening line: it is not written in Chinese/);
    assert.match(again('draft')[0], /the lines: it is not written in Chinese as asked/);
    assert.match(again('fit')[0], /it came back as long as it was/);
    // The shortening is asked on its own: the over-long line with its slot and the form of
    // the answer, whole, and nothing of the writer's prompt.
    const shorten = stand.requests.filter((r) => r.prompt.startsWith('Lines too long'));
    assert.equal(shorten.length, 2);
    for (const r of shorten) {
      assert.equal(r.body.messages.length, 1);
      assert.match(r.prompt, /^\[\d+\] max \d+ 字 — currently: 先打开设置页面.* — its slot: [\d.]+–[\d.]+ s$/m);
      assert.match(r.prompt, /Answer with one JSON list of the shortened lines, each the whole new line, in the order above, and nothing else: \["…"\]/);
      assert.ok(!/STORY PLAN|HOW TO READ THE TIMELINE|三步设好录制/.test(r.prompt), r.prompt);
    }
    assert.deepEqual(run.output('story').parsed, JSON.parse(PLAN));
    assert.equal(run.output('hook').hookAt, 2);
    assert.equal(run.output('hook').opener, '三步就能设好。');
    // The writer followed the plan of the second answer, never the refused one.
    const writer = stand.requests.map((r) => r.prompt).filter((p) => p.includes('THE STORY PLAN') || p.includes('三步设好录制'));
    assert.ok(writer.length > 0 && writer.every((p) => !p.includes('(raw plan)')), 'the writer prompt carries the plan');
    // The over-long line was shortened by the valid second answer.
    assert.deepEqual(run.output('fit').repaired.map((r) => r.to), [SHORT]);
    // Only Chinese lines were voiced, and no take runs over the next line.
    const voice = run.output('voice');
    assert.ok(voice.lines.length >= 2, JSON.stringify(voice.lines));
    for (const l of voice.lines) assert.match(l.narration, /\p{Script=Han}/u);
    assert.ok(!voice.lines.some((l) => l.narration === LONG));
    const takes = voice.lines.filter((l) => l.take);
    assert.equal(takes.length, voice.lines.length, JSON.stringify(voice.lines));
    for (let k = 0; k + 1 < takes.length; k++) {
      assert.ok(takes[k].tStart + takes[k].take.duration <= takes[k + 1].tStart + 0.05, `takes ${k} and ${k + 1} overlap: ${JSON.stringify(takes.slice(k, k + 2))}`);
    }
    // Each take is voiced to fit the slot it was given (its trailing silence left out),
    // unless even the fastest speed-up leaves it longer (then it is cut back at its room).
    const fitted = spokenOf(run.output('fit').segments);
    for (const [k, l] of takes.entries()) {
      if (l.take.cutSec > 0) continue;
      const slot = fitted[k].tEnd - fitted[k].tStart;
      assert.ok(l.take.duration <= slot + 0.001, `take ${k} is ${l.take.duration} s in a ${slot} s slot`);
    }
    // The list's overlap warning reads the takes the film check measured: none where it passes.
    assert.deepEqual(takeReport(takes.map((l, k) => ({ ...l, id: `n${k}` })), null).overlaps, []);
    assert.ok(!run.output('check').report.issues.some((i) => i.kind === 'voice_cut'), JSON.stringify(run.output('check').report.issues));
    // The film check measured each take against the slot it has on the film.
    const checked = end.steps.find((s) => s.id === 'check').calls.find((c) => c.name === 'film_precheck').args.payload.lines;
    assert.deepEqual(checked.map((l) => l.start), takes.map((l) => l.tStart));
    for (let k = 0; k + 1 < checked.length; k++) assert.equal(checked[k].end, checked[k + 1].start);
  } finally {
    await stand.close();
  }
});

test('a model that answers badly twice stops the step with what was wrong, and nothing is voiced', { skip, timeout: 240000 }, async () => {
  const cases = [
    { name: 'story plan []', replies: [{ match: 'planning the narration', reply: '[]' }, ...badOnce().slice(2)], step: 'story', error: /^story plan: the model's answer was refused twice, so nothing of it was used: the answer is an empty list \[\]/, zh: /故事线.*空列表/ },
    {
      name: 'story plan in English',
      replies: [{ match: 'planning the narration', reply: EN_PLAN }, ...badOnce().slice(2)],
      step: 'story',
      error: /^story plan: the model's answer was refused twice, so nothing of it was used: the story plan: it is not written in Chinese as asked/,
      zh: /故事线.*不是按要求用中文写的/,
    },
    {
      name: 'Chinese lines in English',
      replies: [...badOnce().slice(0, -2), { reply: LINES_EN }],
      step: 'draft',
      error: /^draft: the model's answer was refused twice, so nothing of it was used: the lines: it is not written in Chinese as asked: 0% of its words are Chinese characters$/,
      zh: /“旁白”.*不是按要求用中文写的.*0%/,
    },
  ];
  for (const c of cases) {
    const stand = await startModelStandin({ replies: c.replies });
    try {
      const calls = [];
      const end = await directorRun(stand, calls).runAll();
      assert.equal(end.status, 'failed', c.name);
      const step = end.steps.find((s) => s.id === c.step);
      assert.equal(step.state, 'failed', c.name);
      assert.match(step.error, c.error, c.name);
      assert.ok(end.steps.slice(end.steps.indexOf(step) + 1).every((s) => s.state === 'waiting'), c.name);
      assert.ok(!calls.includes('director_voice_narration'), `${c.name}: nothing voiced`);
      // Told in the interface's language: in Chinese, the step and the reason too.
      try {
        setLanguage('zh');
        const said = stepFailure(step);
        assert.match(said, c.zh, c.name);
        assert.deepEqual(latinWords(said), [], `${c.name}: ${said}`);
      } finally {
        setLanguage('en');
      }
    } finally {
      await stand.close();
    }
  }
});

// A draft that tiles the film, its first line said again inside the second: the checks
// drop the first, and the second takes its seconds, so the film still opens with a line.
// A whole run against the model stand-in with `replies`, which must end done; `check` is
// given the run and its end before the stand-in closes.
async function doneRun(replies, check) {
  const stand = await startModelStandin({ replies });
  try {
    const run = directorRun(stand, []);
    const end = await run.runAll();
    assert.equal(end.status, 'done', end.steps.filter((s) => s.error).map((s) => `${s.id}: ${s.error}`).join('\n'));
    await check(run, end);
  } finally {
    await stand.close();
  }
}

test('a line dropped as said again beside its neighbour leaves no silence: the film opens with the line that says it, and the dropped one is not in it', { skip, timeout: 240000 }, async () => {
  const OPENER = '先打开设置页面。';
  const tiled = JSON.stringify([
    { tStart: 0, tEnd: 5.5, narration: OPENER },
    { tStart: 5.5, tEnd: 11, narration: LONG },
    { tStart: 11, tEnd: 16, narration: '现在就可以开始录了。' },
  ]);
  await doneRun([...badOnce().slice(0, -2), { reply: tiled }], async (run) => {
    const rules = run.output('rules');
    assert.deepEqual(rules.segments.map((s) => s.keep), [false, true, true], JSON.stringify(rules.log));
    // The film's lines: the first where the dropped one was, none of them the dropped one.
    const lines = run.output('voice').lines;
    assert.ok(lines[0].tStart < 0.5, JSON.stringify(lines.map((l) => [l.tStart, l.narration])));
    assert.ok(!lines.some((l) => l.narration === OPENER));
    const { report } = run.output('check');
    assert.ok(!report.issues.some((i) => i.kind === 'no_hook'), JSON.stringify(report.issues));
    assert.ok(report.passed.includes('开头 3 秒内就有旁白'), JSON.stringify(report.passed));
  });
});

// The review reads the script the film will have: the slot fit's repairs made (a slot too
// short to say its line in joined, lines that run into the next, an end past the film's).
test('the review is given the lines as the slot fit repaired them: no slot too short for its line, none over the next, none past the end', { skip, timeout: 240000 }, async () => {
  const rough = JSON.stringify([
    { tStart: 0.5, tEnd: 4, narration: '先打开设置页面,找到录制选项。' },
    { tStart: 4, tEnd: 5.2, narration: '把帧率改成每秒六十帧。' },
    { tStart: 5.2, tEnd: 12, narration: '再把音频来源切换成系统声音和麦克风。' },
    { tStart: 11, tEnd: 20, narration: '最后点保存,现在就可以开始录了。' },
  ]);
  await doneRun([...badOnce().slice(0, -2), { reply: rough }], async (run, end) => {
    const prompt = end.steps.find((s) => s.id === 'review').calls.find((c) => c.kind === 'model').prompt;
    const script = [...prompt.matchAll(/^#(\d+) \[([\d.]+)–([\d.]+)s\] (.*)$/gm)].map((m) => ({ start: Number(m[2]), end: Number(m[3]), text: m[4] }));
    assert.ok(script.length >= 2, prompt);
    for (const [k, l] of script.entries()) {
      assert.ok(l.end <= 16, `${l.text} ends at ${l.end}, past the film's 16 s`);
      assert.ok(l.end - l.start >= 1.5, `${l.text} has a ${(l.end - l.start).toFixed(1)} s slot`);
      if (script[k + 1]) assert.ok(l.end <= script[k + 1].start + 0.05, `${l.text} runs over the next line`);
    }
    // The lines the review read are the ones the film has, before any shortening.
    assert.deepEqual(script.map((l) => l.text), run.output('review').segments.filter((s) => s.keep !== false).map((s) => s.narration));
  });
});

test('a line the model never shortens is flagged, its take cut back at its slot, and the film check blocks the export with why', { skip, timeout: 240000 }, async () => {
  const replies = badOnce().filter((r) => r.match !== 'too long for their time slots');
  replies.splice(6, 0, { match: 'too long for their time slots', reply: JSON.stringify([LONG]) });
  const stand = await startModelStandin({ replies });
  try {
    const run = directorRun(stand, []);
    const end = await run.runAll();
    assert.equal(end.status, 'done', end.steps.filter((s) => s.error).map((s) => `${s.id}: ${s.error}`).join('\n'));
    const first = run.output('fit').segments[0];
    assert.equal(first.narration, LONG);
    assert.match(first.fitNote.text, /Too long for its [\d.]+ s slot at the voice's rate \(the shortening was refused: it came back as long as it was/);
    // Its take, even sped up, is longer than its slot: cut back there, never over the next line.
    const [line, next] = run.output('voice').lines;
    assert.ok(line.take.cutSec > 0, JSON.stringify(line.take));
    assert.ok(line.tStart + line.take.duration <= next.tStart + 0.05, JSON.stringify([line, next]));
    assert.match(line.fitNote.text, /its last [\d.]+ s are cut so it does not run over the next line/);
    // Under the line in the Chinese interface: in Chinese, the seconds with it.
    try {
      setLanguage('zh');
      for (const l of [first, line]) {
        const notes = lineNotes({ ...l, text: l.narration, checks: [], notes: [l.fitNote] });
        assert.equal(notes.length, 1);
        assert.match(notes[0], /\d+\.\d+ 秒/);
        assert.deepEqual(latinWords(notes[0]), [], notes[0]);
      }
    } finally {
      setLanguage('en');
    }
    // The film check hears the cut and stops the export.
    const { blocking } = run.output('check');
    const cut = blocking.find((i) => i.kind === 'voice_cut');
    assert.ok(cut, JSON.stringify(run.output('check').report.issues));
    assert.match(cut.say, /^第 0 秒这句「先打开设置页面然后在左边的列…」没说完就被切了\(少了 [\d.]+ 秒\)$/);
  } finally {
    await stand.close();
  }
});

test('a Chinese film: an English story plan, an English hook and English review edits are refused and asked again, and the person reads every step in Chinese', { skip, timeout: 240000 }, async () => {
  const replies = [
    { match: 'planning the narration', reply: EN_PLAN, times: 1 },
    { match: 'planning the narration', reply: PLAN },
    { match: 'Find the opening hook', reply: '{"at": 2, "line": "Three steps and you are set.", "why": "the settings open"}', times: 1 },
    { match: 'Find the opening hook', reply: '{"at": 2, "line": "三步就能设好。", "why": "the settings open"}' },
    { match: 'opening line', reply: '“三步就能设好。”' },
    { match: 'Review this', reply: '{"edits": [{"i": 1, "problem": "flat", "text": "Save them and go back to the main window."}]}', times: 1 },
    { match: 'Review this', reply: '{"edits": []}' },
    { match: 'too long for their time slots', reply: JSON.stringify([SHORT]) },
    { reply: LINES_ZH },
  ];
  await doneRun(replies, async (run, end) => {
    const again = (step) => end.steps.find((s) => s.id === step).calls.filter((c) => c.kind === 'model' && / again$/.test(c.name)).map((c) => c.prompt);
    assert.match(again('story')[0] ?? '', /Your previous answer was refused: the story plan: it is not written in Chinese as asked/);
    assert.match(again('hook')[0] ?? '', /Your previous answer was refused: the hook's line: it is not written in Chinese as asked/);
    assert.match(again('review')[0] ?? '', /Your previous answer was refused: the edit of line 1: it is not written in Chinese as asked/);
    assert.deepEqual(run.output('story').parsed, JSON.parse(PLAN));
    assert.equal(run.output('hook').hookLine, '三步就能设好。');
    // Nothing of the refused answers reached a later prompt.
    for (const c of end.steps.flatMap((s) => s.calls).filter((c) => c.kind === 'model')) assert.ok(!/command by command|Three steps and you are set/.test(c.prompt), c.name);
    try {
      setLanguage('zh');
      const said = end.steps.flatMap((s) => [stepName(s.id), stepState(s), stepOutput(s) ?? '']);
      for (const l of run.output('voice').lines) said.push(...lineNotes({ ...l, text: l.narration, checks: [], notes: l.fitNote ? [l.fitNote] : [] }));
      assert.deepEqual(said.flatMap(latinWords), [], said.join('\n'));
    } finally {
      setLanguage('en');
    }
  });
});

test('an English film asked again after a prose answer: the prompt carries no Chinese', { skip, timeout: 240000 }, async () => {
  const replies = [
    { match: 'planning the narration', reply: 'Plan: first the settings, then the save.', times: 1 },
    { match: 'planning the narration', reply: '{"chosen":{"throughline":"three steps to set up recording","chapters":[{"t0":0,"t1":16,"title":"Settings"}]}}' },
    { match: 'Find the opening hook', reply: 'Somewhere near the start, I think.', times: 1 },
    { match: 'Find the opening hook', reply: '{"at": 2, "line": "Three steps and you are set.", "why": "the settings open"}' },
    { match: 'opening line', reply: 'Three steps and you are set.' },
    { match: 'Review this', reply: '[]' },
    { match: 'too long for their time slots', reply: '["Open the settings."]' },
    { reply: LINES_EN },
  ];
  const stand = await startModelStandin({ replies });
  try {
    const settings = localSettings(stand);
    const run = createDirectorRun({
      steps: directorSteps(),
      invoke: (cmd, args) => page.call(cmd, args),
      model: createModelClient({ settings, fetch: createShellFetch((cmd, args) => page.call(cmd, args)) }),
      input: { videoPath: video, duration: 16, style: 'talkthrough', lang: 'en', brief: 'how to set up recording', voiced: false },
    });
    const end = await run.runAll({ until: 'hook' });
    assert.equal(end.status, 'done', end.steps.filter((s) => s.error).map((s) => `${s.id}: ${s.error}`).join('\n'));
    const asked = end.steps.flatMap((s) => s.calls).filter((c) => c.kind === 'model' && / again$/.test(c.name));
    assert.equal(asked.length, 2, asked.map((c) => c.name).join(', '));
    for (const c of asked) {
      assert.match(c.prompt, /Your previous answer was refused: the answer is not JSON \(it begins “/);
      assert.doesNotMatch(c.prompt, /\p{Script=Han}/u, c.prompt.slice(-400));
    }
  } finally {
    await stand.close();
  }
});
