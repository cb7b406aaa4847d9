// A model server that never answers, or cuts its answer off, reached as the editor page
// reaches it (through the real program's own HTTP client) with the time limit the person
// set in Settings ▸ AI: the running step says at once that it waits on the model and for
// how long, it fails at its limit with a plain sentence, a cut connection is told as cut,
// and a cancel is told on the step (never its earlier failure again). In English and in
// Chinese. Runs when VELKARO_APP_BIN and VELKARO_STANDIN_DIR are set (the build's test
// registration sets them), and is skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { createShellFetch } from '../../src/lib/ai/shell-fetch.js';
import { startModelStandin } from '../ai/model-standin.js';
import { setLanguage } from '../../src/kit/i18n.js';
import { stepFailure, stepWaiting, stepState } from '../../src/pages/editor/director/words.js';
import { startProgram, skip } from './program.js';

const PLAN = '{"chosen":{"throughline":"a calm demo","chapters":[{"t0":0,"t1":16,"title":"All of it"}]}}';
const LIMIT = 3;

let program, page, video;

before(async () => {
  if (skip) return;
  program = await startProgram({ prefix: 'velkaro_model_wait_', video: 'wait.mp4' });
  ({ page, video } = program);
});

after(async () => {
  await program?.close();
});

// A run (to go as far as the story plan), the model behind the program's HTTP client; `seen` gets
// every snapshot with the time it came.
function storyRun(stand, seen, { stream = false } = {}) {
  const settings = readModelSettings({ apiKey: '', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1', stream, timeoutSec: LIMIT } });
  return createDirectorRun({
    steps: directorSteps(),
    invoke: (cmd, args) => page.call(cmd, args),
    model: createModelClient({ settings, fetch: createShellFetch((cmd, args) => page.call(cmd, args)) }),
    input: { videoPath: video, duration: 16, style: 'talkthrough', lang: 'en', brief: 'a short demo', cps: 2.6 },
    onChange: (snap) => seen.push({ at: Date.now(), snap }),
  });
}

const story = (snap) => snap.steps.find((s) => s.id === 'story');
// Words of Latin letters in a text, but for the model's host and the model's name.
// (The settings tab's own name, "AI 与智能体", is no English word.)
const latinWords = (text) => (String(text).replace(/127\.0\.0\.1:\d+/g, '').match(/[A-Za-z]{2,}/g) ?? []).filter((w) => w !== 'AI');

test('a model that never answers: the step says it waits on the model at once, then fails at the time limit with a plain sentence', { skip, timeout: 120000 }, async () => {
  const stand = await startModelStandin({ replies: [{ match: 'planning the narration', reply: PLAN, delayMs: 600000 }] });
  try {
    const seen = [];
    const end = await storyRun(stand, seen).runAll({ until: 'story' });
    const step = story(end);
    assert.equal(step.state, 'failed', JSON.stringify(step));
    // Waiting on the model, said within 5 s of the step's start, with the limit.
    const waiting = seen.find((x) => story(x.snap).state === 'running' && story(x.snap).progress?.phase === 'model');
    assert.ok(waiting, 'the step never said it waits on the model');
    assert.ok(waiting.at - story(waiting.snap).startedAt < 5000, `${waiting.at - story(waiting.snap).startedAt} ms`);
    const live = story(waiting.snap);
    setLanguage('en');
    assert.match(stepWaiting(live, live.progress.since + 2000), new RegExp(`^Waiting for the model at 127\\.0\\.0\\.1:${stand.port}: 2 s of ${LIMIT} s$`));
    setLanguage('zh');
    assert.deepEqual(latinWords(stepWaiting(live, live.progress.since + 2000)), []);
    // It fails at the limit: one request, not one per retry; the sentence says what happened.
    assert.equal(stand.requests.length, 1);
    assert.ok(step.ms >= LIMIT * 1000 - 100 && step.ms < LIMIT * 1000 + 4000, `${step.ms} ms`);
    assert.equal(step.errorModel?.kind, 'timeout');
    setLanguage('en');
    assert.match(stepFailure(step), new RegExp(`did not answer within ${LIMIT} s`));
    setLanguage('zh');
    const zh = stepFailure(step);
    assert.match(zh, new RegExp(`${LIMIT} 秒`));
    assert.deepEqual(latinWords(zh), [], zh);
  } finally {
    setLanguage('en');
    await stand.close();
  }
});

test('a connection cut mid-answer is told as cut, not as a server that cannot be reached', { skip, timeout: 120000 }, async () => {
  const stand = await startModelStandin({ replies: [{ match: 'planning the narration', reply: PLAN.repeat(40), cut: true }] });
  try {
    const end = await storyRun(stand, [], { stream: true }).runAll({ until: 'story' });
    const step = story(end);
    assert.equal(step.state, 'failed');
    assert.equal(step.errorModel?.kind, 'cut', JSON.stringify(step.errorModel));
    setLanguage('en');
    const en = stepFailure(step);
    assert.match(en, /cut its answer off/);
    assert.doesNotMatch(en, /cannot be reached|Check that it is running/);
    setLanguage('zh');
    assert.deepEqual(latinWords(stepFailure(step)), []);
  } finally {
    setLanguage('en');
    await stand.close();
  }
});

test('a cancel while the model is waited on is said on the step, and its earlier failure is not shown again', { skip, timeout: 120000 }, async () => {
  const stand = await startModelStandin({ replies: [{ match: 'planning the narration', reply: PLAN, delayMs: 600000 }] });
  try {
    const seen = [];
    const run = storyRun(stand, seen);
    const first = await run.runAll({ until: 'story' });
    assert.equal(story(first).state, 'failed');
    // Run it again and cancel it while it waits.
    const again = run.rerun('story');
    for (let i = 0; i < 200 && !(story(run.snapshot()).state === 'running' && story(run.snapshot()).progress?.phase === 'model'); i++) await new Promise((r) => setTimeout(r, 25));
    const end = await run.cancel();
    await again;
    const step = story(end);
    assert.equal(end.status, 'cancelled');
    assert.equal(step.state, 'waiting');
    assert.equal(step.error, null);
    assert.equal(stepFailure(step), null);
    setLanguage('en');
    assert.equal(stepState(step), 'Cancelled');
    setLanguage('zh');
    assert.equal(stepState(step), '已取消');
  } finally {
    setLanguage('en');
    await stand.close();
  }
});
