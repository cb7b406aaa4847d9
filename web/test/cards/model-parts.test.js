// The panels' model-driven parts against the model stand-in on 127.0.0.1, through the
// real model client: chapter names from what each chapter says (off-screen stretches
// left out), a motion card designed from a sentence (and edited), and the film check's
// narration review handed on raw — each with the fallback when no model can answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { nameChapters, chapterBriefs, namesFromReply } from '../../src/lib/cards/chapter-names.js';
import { designCard, recipeFromDesign } from '../../src/lib/cards/motion-design.js';
import { withReview, reviewState } from '../../src/lib/film-check/review.js';
import { NoModel } from '../../src/lib/panels/model-call.js';
import { startModelStandin } from '../ai/model-standin.js';
import { fakeBackend } from '../director/fakes.js';

const replies = [];
let stand;
before(async () => {
  stand = await startModelStandin({ replies });
});
after(() => stand.close());

const be = fakeBackend();
const parseJson = (raw) => be.invoke('director_parse_json', { payload: { raw } });
const clientFor = (provider) =>
  createModelClient({
    settings: readModelSettings({ apiKey: 'sk-test', aiModel: { provider, baseUrl: provider === 'anthropic' ? stand.url : `${stand.url}/v1`, model: 'standin-1', retries: 0 } }),
    fetch: globalThis.fetch,
  });
const use = (...rules) => {
  replies.length = 0;
  replies.push(...rules);
  stand.requests.length = 0;
};

const CHAPTERS = [
  { id: 'ch1', t: 0, label: 'Chapter 1' },
  { id: 'ch2', t: 30, label: 'Chapter 2' },
  { id: 'ch3', t: 60, label: 'Chapter 3' },
];
const CUES = [
  { start: 2, end: 5, text: 'First we install the package.' },
  { start: 34, end: 38, text: 'Now open the settings page.' },
  { start: 45, end: 48, text: 'Here I check my bank statement.' }, // inside an away span
  { start: 70, end: 74, text: 'Finally we export the video.' },
];

test('chapters are named from what each one says; skipped or empty names keep the label', async () => {
  for (const provider of ['openai', 'anthropic']) {
    use({ match: 'Chapter 3 (1:00', reply: 'Sure:\n```json\n{"chapters":[{"n":1,"title":"Install the package"},{"n":2,"title":"  \\"Open settings\\" "},{"n":3,"title":""}]}\n```' });
    const r = await nameChapters({ chapters: CHAPTERS, cues: CUES, steps: [{ t: 35, text: 'click Settings' }], away: [[40, 10]], end: 90, lang: 'en', model: clientFor(provider), parseJson });
    assert.deepEqual(r.ops, [
      { op: 'set_chapter', id: 'ch1', label: 'Install the package' },
      { op: 'set_chapter', id: 'ch2', label: 'Open settings' },
    ], provider);
    const prompt = stand.requests[0].prompt;
    assert.match(prompt, /Chapter 2 \(0:30–1:00\):\n  said: Now open the settings page\.\n  steps: click Settings/);
    assert.doesNotMatch(prompt, /bank statement/, 'an off-screen stretch reaches the model');
  }
});

test('a chapter reply the reader cannot use is an error, not a silent success', async () => {
  use({ reply: 'I cannot help with that.' });
  await assert.rejects(nameChapters({ chapters: CHAPTERS, cues: CUES, end: 90, model: clientFor('openai'), parseJson }), /named no chapter/);
  use({ reply: '{"chapters":[]}' });
  await assert.rejects(nameChapters({ chapters: CHAPTERS, cues: CUES, end: 90, model: clientFor('openai'), parseJson }), /named no chapter/);
  await assert.rejects(nameChapters({ chapters: CHAPTERS, cues: CUES, end: 90, model: null, parseJson }), NoModel);
});

test('chapter replies in their other forms, long names cut, numbers out of range ignored', () => {
  const long = 'A'.repeat(60);
  assert.deepEqual(namesFromReply(['One', 'Two'], 3), ['One', 'Two', null]);
  assert.deepEqual(namesFromReply([{ n: 3, title: 'Three' }, { n: 9, title: 'Nine' }, { n: 1, name: long }], 3), ['A'.repeat(40), null, 'Three']);
  assert.equal(namesFromReply({ text: 'x' }, 2), null);
  const b = chapterBriefs({ chapters: [CHAPTERS[1], CHAPTERS[0]], cues: CUES, end: 50 });
  assert.deepEqual(b.map((x) => [x.id, x.start, x.end]), [['ch1', 0, 30], ['ch2', 30, 50]]);
});

test('a card designed from a sentence: the look and texts the model chose, the person’s own texts kept', async () => {
  use({ match: 'techy, gold title', reply: '{"style":"typeChapter","title":"Deploying to production now","subtitle":"Step three","label":"PART 3","accent":"#D4AF37"}' });
  const r = await designCard({ prompt: 'techy, gold title, slow', texts: { label: 'STEP 3' }, model: clientFor('anthropic'), parseJson });
  assert.deepEqual(r.problems, []);
  assert.equal(r.recipe.style, 'typeChapter');
  assert.equal(r.recipe.title, 'Deploying to production', 'title cut to 24 characters');
  assert.equal(r.recipe.label, 'STEP 3');
  assert.equal(r.recipe.accent, '#D4AF37');
  // Editing: the model sees the card as it is; a look it made up falls back to the card's.
  use({ match: 'The card now: {"style":"vibeParticle","title":"Hello"', reply: '{"style":"spiral","title":"Hello","accent":"red"}' });
  const e = await designCard({ prompt: 'slower, make the line gold', current: { style: 'vibeParticle', title: 'Hello', subtitle: 'sub', label: '', accent: '#112233' }, model: clientFor('openai'), parseJson });
  assert.equal(e.recipe.style, 'vibeParticle');
  assert.equal(e.recipe.subtitle, 'sub', 'a text the model left out keeps the card’s');
  assert.equal(e.recipe.accent, '#112233', 'a colour that is not #rrggbb is not taken');
});

test('a design without a title is reported as a problem; a reply that is no design is an error', async () => {
  assert.deepEqual(recipeFromDesign({ style: 'riseTitle', title: '  ' }, { prompt: 'x' }).problems, ['title is required']);
  use({ reply: 'no idea' });
  await assert.rejects(designCard({ prompt: 'calm', model: clientFor('openai'), parseJson }), /no card design/);
});

test('the film review: the model’s answer goes into reviewRaw unchanged; without a model or on failure, reviewNote says why', async () => {
  const film = { outPath: '/rec/demo_final.mp4', lines: [{ start: 0, end: 3, text: 'Hi' }], reviewNote: 'old' };
  const answer = '```json\n{"scores":{"hook":7,"clarity":6,"flow":5},"problems":[{"line":1,"kind":"flat","claim":"generic"}]}\n```';
  use({ match: 'REVIEW PROMPT', reply: answer });
  const prompts = [];
  const reviewPrompt = async (f) => (prompts.push(f), 'REVIEW PROMPT for ' + f.outPath);
  const got = await withReview(film, { model: clientFor('openai'), reviewPrompt });
  assert.equal(got.reviewRaw, answer);
  assert.equal('reviewNote' in got, false);
  assert.equal(prompts[0].outPath, film.outPath);

  const none = await withReview(film, { model: null, reviewPrompt });
  assert.match(none.reviewNote, /^review skipped: no text model is configured/);
  assert.equal('reviewRaw' in none, false);

  use({ status: 401, reply: 'invalid key' });
  const failed = await withReview(film, { model: clientFor('openai'), reviewPrompt });
  assert.match(failed.reviewNote, /^review skipped: .*401.*invalid key/);
  const refused = await withReview(film, { model: clientFor('openai'), reviewPrompt: async () => { throw new Error('film_review_prompt: missing field `lines`'); } });
  assert.equal(refused.reviewNote, 'review skipped: film_review_prompt: missing field `lines`');

  assert.deepEqual(reviewState({ review: { state: 'failed', note: 'film_review: the model\'s reply is not JSON' } }), { state: 'failed', note: 'film_review: the model\'s reply is not JSON' });
  assert.deepEqual(reviewState({}), { state: 'off', note: '' });
});
