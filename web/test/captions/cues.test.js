import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cuesToOps, splitText, formatSubtitles, subtitleKind, layerCues } from '../../src/lib/captions/cues.js';
import { parseSubtitles } from '../../src/lib/edit-model/subtitle-files.js';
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
