import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cuesToOps, splitText, formatSubtitles, subtitleKind, layerCues } from '../../src/lib/captions/cues.js';
import { parseSubtitles } from '../../src/lib/edit-model/subtitle-files.js';
import { installDubCues } from '../../src/lib/captions/dubbing.js';
import { openProject, exportOf, near } from '../panels/fixture.js';

test('recogniser cues become captions on the right layer; bad cues are left out', () => {
  const ops = cuesToOps([
    { start: 1, end: 2.5, text: ' hello there ' },
    { start: 3, end: 4, text: '大家好' },
    { start: 5, end: 5, text: 'zero length' },
    { start: 6, end: 7, text: '   ' },
    { start: 58, end: 65, text: 'past the end' },
  ], 60);
  assert.deepEqual(ops.map((o) => [o.t, o.dur, o.en ?? o.zh]), [[1, 1.5, 'hello there'], [3, 1, '大家好'], [58, 2, 'past the end']]);
  assert.ok('zh' in ops[1] && 'en' in ops[0]);
});

test('split text breaks at the nearest space, or by characters without spaces', () => {
  const table = [
    ['one two three four', 0.5, ['one two', 'three four']],
    ['one two three four', 0.1, ['one', 'two three four']],
    ['大家好我是小明', 0.5, ['大家好我', '是小明']],
    ['x', 0.5, ['x', 'x']],
  ];
  for (const [text, share, want] of table) assert.deepEqual(splitText(text, share), want, text);
});

test('subtitle files written from cues read back the same (srt and vtt)', () => {
  const cues = [{ start: 3661.25, end: 3662.5, text: 'late' }, { start: 0.04, end: 1.999, text: 'first\nsecond line' }];
  for (const kind of ['srt', 'vtt']) {
    const text = formatSubtitles(cues, kind);
    const back = parseSubtitles(text);
    assert.equal(back.length, 2, kind);
    assert.deepEqual(back.map((c) => c.text), ['first\nsecond line', 'late'], kind);
    near(back[0].start, 0.04, kind);
    near(back[0].end, 1.999, kind);
    near(back[1].start, 3661.25, kind);
  }
  assert.match(formatSubtitles(cues, 'srt'), /^1\n00:00:00,040 --> 00:00:01,999\n/);
  assert.equal(formatSubtitles(cues, 'txt'), 'first\nsecond line\nlate\n');
  assert.deepEqual(['a.SRT', 'b.vtt', 'c.txt', 'd.ass'].map(subtitleKind), ['srt', 'vtt', 'txt', null]);
});

test('editing cues on the track: retime, split, merge and restyle are undoable steps', () => {
  const m = openProject(30);
  m.apply([{ op: 'add_text', t: 2, dur: 4, en: 'alpha beta gamma delta' }, { op: 'add_text', t: 7, dur: 2, en: 'next' }]);
  const [a, b] = layerCues(m.doc, 2);
  let r = m.apply([{ op: 'split_sub', id: a.id, t: 4 }]);
  assert.equal(r.rejected.length, 0);
  let cues = layerCues(m.doc, 2);
  assert.deepEqual(cues.map((c) => [c.start, c.end, c.text]), [[2, 4, 'alpha beta'], [4, 6, 'gamma delta'], [7, 9, 'next']]);
  assert.notEqual(cues[0].id, cues[1].id);
  r = m.apply([{ op: 'merge_subs', ids: [cues[2].id, cues[1].id] }]);
  cues = layerCues(m.doc, 2);
  assert.deepEqual(cues.map((c) => [c.start, c.end, c.text]), [[2, 4, 'alpha beta'], [4, 9, 'gamma delta next']]);
  // a retime never leaves a caption shorter than 0.2 s or past the recording
  m.apply([{ op: 'set_sub_time', id: cues[1].id, start: 8.95, end: 50 }]);
  const moved = layerCues(m.doc, 2)[1];
  assert.deepEqual([moved.start, moved.end], [8.95, 30]);
  m.apply([{ op: 'style_layer', layer: 2, size: 64, y: 0.8, color: '#ffcc00', anim: 'fade' }]);
  assert.ok(layerCues(m.doc, 2).every((c) => c.size === 64 && c.color === '#ffcc00'));
  const args = exportOf(m);
  assert.deepEqual(args.userTexts.map((t) => [t.start, t.font_size, t.anim_style]), [[2, 64, 'fade'], [8.95, 64, 'fade']]);
  m.undo();
  m.undo();
  m.undo();
  assert.equal(layerCues(m.doc, 2).length, 3);
});

test('caption edits that cannot apply are refused with the reason', () => {
  const m = openProject(30);
  m.apply([{ op: 'add_text', t: 2, dur: 1, en: 'one' }, { op: 'add_text', t: 5, dur: 1, zh: '二' }]);
  const [zh] = layerCues(m.doc, 1);
  const [en] = layerCues(m.doc, 2);
  const r = m.apply([
    { op: 'split_sub', id: en.id, t: 2.1 },
    { op: 'merge_subs', ids: [en.id, zh.id] },
    { op: 'merge_subs', ids: [en.id] },
    { op: 'style_layer', layer: 1, color: 'red' },
    { op: 'set_sub_time', id: 'nope', start: 1 },
  ]);
  assert.equal(r.applied.length, 0);
  assert.deepEqual(r.rejected.map((x) => x.error.split(':')[0]), ['split_sub', 'merge_subs', 'merge_subs', 'style_layer', 'set_sub_time']);
});

test('a caption backing goes out with its plate size, or the export refuses the captions', () => {
  const m = openProject(30);
  m.apply([{ op: 'add_text', t: 1, dur: 2, en: 'Hello there', size: 40, bg: true }, { op: 'add_text', t: 4, dur: 2, zh: '你好', size: 40 }]);
  const [en, zh] = exportOf(m).userTexts.sort((a, b) => a.start - b.start);
  assert.deepEqual([en.bg.w, en.bg.h], [Math.round(11 * 0.6 * 40 + 40), Math.round(40 * 1.3 + 20)]);
  assert.equal(zh.bg, undefined);
});

// A project with two English captions and one Chinese, and a stand-in for the background
// voicing that notes what it was asked to voice and the text it found then.
function dubbingProject({ running = false } = {}) {
  const started = [];
  const dubbing = {
    running: () => running,
    current: () => ({ speed: 1, tone: 'auto', voice: '' }),
    layer: () => 2,
    start(model, req) {
      started.push({ ...req, texts: layerCues(model.doc, req.layer).filter((c) => req.cueIds.includes(c.id)).map((c) => c.text) });
    },
  };
  const m = openProject(60, [(r) => installDubCues(r, dubbing)]);
  m.apply([{ op: 'add_text', t: 2, dur: 2, en: 'first line' }, { op: 'add_text', t: 6, dur: 2, en: 'second line', zh: '第二行' }]);
  return { m, started, en: layerCues(m.doc, 2).map((c) => c.id), zh: layerCues(m.doc, 1)[0].id };
}

test('dub_cues voices the edited text of exactly its ids, once the batch has applied', () => {
  const { m, started, en } = dubbingProject();
  const r = m.apply([
    { op: 'dub_cues', ids: [en[1]], voice: 'en-elder', language: 'en', track: 2, speed: 1.3, tone: 'pro' },
    { op: 'edit_sub', id: en[1], en: 'second line, mended' },
    // A refused op after it makes the batch apply the ops before it again: still one voicing.
    { op: 'edit_sub', id: 'nope', en: 'x' },
  ]);
  assert.deepEqual(r.rejected.map((x) => x.index), [2]);
  assert.equal(started.length, 1);
  const [s] = started;
  assert.deepEqual([s.cueIds, s.layer, s.track, s.voicing, s.texts], [[en[1]], 2, 2, { speed: 1.3, tone: 'pro', voice: 'en-elder' }, ['second line, mended']]);
  // The caption edit is the undo step; the voicing lays its own takes later.
  assert.equal(r.changed, true);
  m.undo();
  assert.equal(layerCues(m.doc, 2)[1].text, 'second line');
  // Alone, it changes nothing in the document: no undo step, and yet it voices.
  assert.equal(m.apply([{ op: 'dub_cues', ids: [en[0]] }]).changed, false);
  assert.deepEqual(started[1].cueIds, [en[0]]);
});

test('a dub_cues that cannot run is refused with its reason and starts nothing', () => {
  const running = 'Captions are being voiced already — poll dub_subtitles {"action":"status"}.';
  const cases = [
    ['ids unknown to the layer', (p) => ({ ids: [p.en[0], 'sub99', p.zh] }), `dub_cues: no caption of the English layer has the id "sub99", "${'{zh}'}"`],
    ['ids of the Chinese layer', (p) => ({ ids: [p.zh], language: 'zh' }), null],
    ['no ids', () => ({ ids: [] }), 'dub_cues: "ids" is a list of caption ids'],
    ['ids not a list', (p) => ({ ids: p.en[0] }), 'dub_cues: "ids" is a list of caption ids'],
    ['a tone nobody has', (p) => ({ ids: [p.en[0]], tone: 'angry' }), 'dub_cues: tone is one of auto, none, hype'],
    ['a track past the next free one', (p) => ({ ids: [p.en[0]], track: 3 }), 'dub_cues: track is a whole number from 1 to 2'],
    ['a track that is not whole', (p) => ({ ids: [p.en[0]], track: 1.5 }), 'dub_cues: track is a whole number from 1 to 2'],
    ['a paid voice not agreed to', (p) => ({ ids: [p.en[0]], voice: 'cloud:nova' }), 'That voice is a paid cloud voice'],
    ['a voicing already running', (p) => ({ ids: [p.en[0]] }), running, { running: true }],
  ];
  for (const [what, args, refusal, opts] of cases) {
    const p = dubbingProject(opts);
    const before = JSON.stringify(p.m.doc);
    const r = p.m.apply([{ op: 'dub_cues', ...args(p) }]);
    if (refusal === null) {
      assert.deepEqual([r.rejected, p.started.map((s) => s.texts)], [[], [['第二行']]], what);
      continue;
    }
    assert.equal(r.rejected.length, 1, what);
    assert.ok(r.rejected[0].error.startsWith(refusal.replace('{zh}', p.zh)), `${what}: ${r.rejected[0].error}`);
    assert.deepEqual([p.started, JSON.stringify(p.m.doc)], [[], before], what);
  }
  // Two in one batch: the second would find the first running.
  const p = dubbingProject();
  const r = p.m.apply([{ op: 'dub_cues', ids: [p.en[0]] }, { op: 'dub_cues', ids: [p.en[1]] }]);
  assert.deepEqual(r.rejected.map((x) => [x.index, x.error]), [[1, running]]);
  assert.deepEqual(p.started.map((s) => s.cueIds), [[p.en[0]]]);
});
