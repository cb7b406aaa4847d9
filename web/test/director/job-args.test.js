// An agent's video: the stretch, the film's shape and size and the director's brief are
// read from create_video's arguments or refused before the job starts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { keptOf } from '../../src/lib/edit-model/core.js';
import { jobRange, rangeCuts, jobAspect, jobHeight, jobLayout, jobSfx, jobBrief } from '../../src/lib/director/job-args.js';

function project(cuts = []) {
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/session.mp4', duration: 90 }) });
  if (cuts.length) m.apply(cuts.map(([start, end]) => ({ op: 'del_range', start, end })), { label: 'before' });
  return m;
}

test('the range is a stretch of the recording; an end past its end is its end; anything else is refused', () => {
  for (const [range, want] of [[undefined, null], [null, null], [[20, 32], [20, 32]], [[0, 200], [0, 90]], [[10.5, 11], [10.5, 11]]]) {
    assert.deepEqual(jobRange(range, 90), want, JSON.stringify(range));
  }
  for (const bad of [[32, 20], [20, 20], [-1, 5], [5], [1, 2, 3], ['20', '32'], [0, NaN], '20-32', {}]) {
    assert.throws(() => jobRange(bad, 90), /range must be \[start, end\]/, JSON.stringify(bad));
  }
  assert.throws(() => jobRange([95, 120], 90), /past the end of the 90 s recording/);
});

test('a range alone keeps only that stretch, and what is cut out inside it stays cut out', () => {
  const m = project([[25, 27]]);
  m.apply(rangeCuts(m.doc, [20, 32]), { label: 'stretch' });
  assert.deepEqual(keptOf(m.doc).map(([s, e]) => [Math.round(s * 1000) / 1000, Math.round(e * 1000) / 1000]), [[20, 25], [27, 32]]);
  assert.throws(() => rangeCuts(project([[10, 40]]).doc, [20, 32]), /Nothing is kept of the recording between 20 s and 32 s/);
});

test('each format gives its aspect; none keeps the editor\'s; an unknown one is refused', () => {
  const cases = [
    [['youtube_short', 'tiktok', 'reels', 'vertical', '9:16', ' Vertical '], '9:16'],
    [['3:4'], '3:4'],
    [['landscape', 'youtube', '16:9'], '16:9'],
    [['square', '1:1'], '1:1'],
    [[undefined, null, ''], null],
  ];
  for (const [formats, want] of cases) for (const f of formats) assert.equal(jobAspect(f), want, String(f));
  for (const bad of ['cinema', '4:3', 916, true, 'constructor', '__proto__', 'toString']) assert.throws(() => jobAspect(bad), /Unknown format/, String(bad));
});

test('the resolution is the film\'s short side; absent, the nearest tier at or above the source', () => {
  const hd = { w: 1920, h: 1080 };
  const cases = [
    ['720p', '9:16', hd, 1280],
    ['1080p', '9:16', hd, 1920],
    ['1080p', '16:9', hd, 1080],
    ['1080p', '3:4', hd, 1440],
    ['4k', '1:1', hd, 2160],
    ['2K', '16:9', hd, 1440],
    ['original', '9:16', hd, 0],
    [undefined, '16:9', hd, 1080],
    [undefined, '16:9', { w: 960, h: 540 }, 720],
    [undefined, '16:9', { w: 2560, h: 1200 }, 1440],
    [undefined, '9:16', { w: 3840, h: 2160 }, 3840],
    [undefined, '16:9', { w: 7680, h: 4320 }, 2160],
    ['1080p', 'original', { w: 1080, h: 1920 }, 1920],
  ];
  for (const [res, aspect, src, want] of cases) assert.equal(jobHeight(res, aspect, src), want, `${res} ${aspect} ${src.w}x${src.h}`);
  for (const bad of ['8k', '1080', 1080]) assert.throws(() => jobHeight(bad, '16:9', hd), /Unknown resolution/, String(bad));
});

test('the layout frames a portrait film; auto is the tutorial layout for a narrated game recording in portrait only', () => {
  const game = { narrated: true, game: true };
  const cases = [
    ['fill', '9:16', {}, 'fill'],
    ['Padded', '16:9', {}, 'padded'],
    ['guide', '3:4', {}, 'guide'],
    [undefined, '9:16', game, 'guide'],
    ['auto', '3:4', game, 'guide'],
    ['auto', '1:1', game, null],
    ['auto', '9:16', { narrated: false, game: true }, null],
    ['auto', '9:16', { narrated: true, game: false }, null],
  ];
  for (const [layout, aspect, facts, want] of cases) assert.equal(jobLayout(layout, aspect, facts), want, `${layout} ${aspect} ${JSON.stringify(facts)}`);
  assert.throws(() => jobLayout('guide', '16:9'), /for the portrait formats 3:4 and 9:16 only/);
  for (const bad of ['stretch', 3, true]) assert.throws(() => jobLayout(bad, '9:16'), /Unknown layout/, String(bad));
});

test('sfx "on" or "off" is saved into the project; "auto" or none keeps its setting; anything else is refused', () => {
  for (const [sfx, want] of [['on', 'on'], [' OFF ', 'off'], ['auto', null], [undefined, null], [null, null]]) assert.equal(jobSfx(sfx), want, String(sfx));
  for (const bad of ['loud', true, 1]) assert.throws(() => jobSfx(bad), /Unknown sfx/, String(bad));
});

test('goal, audience and tone are this video\'s brief; the narrator is neutral unless the user\'s persona is asked for', () => {
  const cases = [
    [{}, { persona: '' }],
    [{ goal: ' Explain dark mode ', audience: 'developers', tone: 'concise' }, { goal: 'Explain dark mode\nTone: concise.', audience: 'developers', persona: '' }],
    [{ tone: 'hype', persona: 'user' }, { goal: 'Tone: hype.' }],
    [{ goal: '  ', audience: 3, persona: 'Neutral' }, { persona: '' }],
  ];
  for (const [args, want] of cases) assert.deepEqual(jobBrief(args), want, JSON.stringify(args));
  assert.throws(() => jobBrief({ persona: 'pirate' }), /Unknown persona/);
});
