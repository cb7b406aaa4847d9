import { test } from 'node:test';
import assert from 'node:assert/strict';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { nextPlayable, playFrom, filmTimeAt, cardStartOf } from '../../src/lib/timeline/playback.js';
import { keyAction } from '../../src/lib/timeline/keys.js';
import { parseEditorRoute } from '../../src/lib/edit-model/route.js';

test('the preview skips cuts and plays speed ranges at their rate', () => {
  const map = buildTimeMap({ duration: 30, kept: [[0, 10], [15, 30]], speeds: [[20, 25, 2]] });
  const cases = [
    [5, { t: 5, rate: 1, ended: false }],
    [10, { t: 15, rate: 1, ended: false }],
    [12, { t: 15, rate: 1, ended: false }],
    [21, { t: 21, rate: 2, ended: false }],
    [30, { t: 30, rate: 1, ended: true }],
  ];
  for (const [t, want] of cases) {
    const got = nextPlayable(map, t);
    assert.deepEqual({ t: got.t, rate: got.rate, ended: got.ended }, want, `at ${t}`);
  }
  assert.equal(playFrom(map, 30), 0);
  assert.equal(playFrom(buildTimeMap({ duration: 30, kept: [[4, 30]] }), 1), 4);
});

test('keys', () => {
  const k = (key, mods = {}) => keyAction({ key, ...mods });
  const cases = [
    [k(' '), 'playPause'],
    [k('L'), 'shuttleForward'],
    [k('ArrowLeft'), 'frameBack'],
    [k('ArrowRight', { shiftKey: true }), 'secondForward'],
    [k('s'), 'split'],
    [k('b', { ctrlKey: true }), 'split'],
    [k('z', { ctrlKey: true }), 'undo'],
    [k('Z', { ctrlKey: true, shiftKey: true }), 'redo'],
    [k('s', { ctrlKey: true }), 'save'],
    [k('e', { ctrlKey: true }), 'export'],
    [k('+', { shiftKey: true }), 'zoomIn'],
    [k('-'), 'zoomOut'],
    [k('?', { shiftKey: true }), 'keys'],
    [k('Delete'), 'delete'],
    [k('x'), null],
    [k('s', { altKey: true }), null],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('routes', () => {
  const cases = [
    ['#/zoom-export?offset=120&sync=1', { kind: 'pending', offset: 120, sync: true, hidden: false }],
    ['#/zoom-export?video=%2Fr%2Fa.mp4&offset=0&hidden=1', { kind: 'video', video: '/r/a.mp4', offset: 0, hidden: true }],
    ['#/zoom-export?project=%2Fr%2Fa.velkaro', { kind: 'project', project: '/r/a.velkaro', hidden: false }],
    ['#/zoom-export?project=%2Fr%2Fa.velkaro&recovery=%2Fr%2Fa_quickedit.velkaro', { kind: 'project', project: '/r/a.velkaro', hidden: false, recovery: '/r/a_quickedit.velkaro', restore: false }],
    ['#/zoom-export?offset=0&recovery=%2Fr%2Fa_quickedit.velkaro&restore=1', { kind: 'pending', offset: 0, sync: false, hidden: false, recovery: '/r/a_quickedit.velkaro', restore: true }],
    [`#/zoom-export?stitch=${encodeURIComponent('["/a.mp4","/b.mp4"]')}`, { kind: 'stitch', paths: ['/a.mp4', '/b.mp4'], hidden: false }],
    ['#/zoom-export?stitch=notjson', { kind: 'stitch', paths: [], hidden: false }],
    ['#/zoom-export?fxonly=1', { kind: 'fxonly', project: null, hidden: false }],
    ['#/zoom-export', { kind: 'empty', hidden: false }],
  ];
  for (const [hash, want] of cases) assert.deepEqual(parseEditorRoute(hash), want, hash);
});

test('after an edit the preview shows the same source frame: a card taken out before it moves the film frame', () => {
  const withCard = buildTimeMap({ duration: 20, kept: null, holds: [{ t: 5, dur: 3, id: 'c1' }] });
  const without = buildTimeMap({ duration: 20, kept: null });
  const cases = [
    // [map now, source, film frame shown before, film frame to show]
    ['card deleted, playhead after it', without, 11, 14, 11],
    ['card deleted, playhead before it', without, 2, 2, 2],
    ['card still there, on the card', withCard, 5, 6.5, 6.5],
    ['card added before the playhead', withCard, 11, 11, 14],
  ];
  for (const [name, map, source, out, want] of cases) assert.ok(Math.abs(filmTimeAt(map, source, out) - want) < 1e-6, `${name}: ${filmTimeAt(map, source, out)}`);
});

test("a card is found on the film where it begins, so picking it shows the card and not the frame after it", () => {
  const map = buildTimeMap({ duration: 20, kept: [[0, 4], [6, 20]], holds: [{ t: 10, dur: 3, id: 'c1' }, { t: 1, dur: 2, id: 'c2' }] });
  assert.equal(cardStartOf(map, 'c2'), 1);
  assert.equal(cardStartOf(map, 'c1'), 10 - 2 + 2); // 2 s cut before it, the 2 s card c2 too
  assert.equal(map.toSource(cardStartOf(map, 'c1') + 1), 10, 'inside the card the recording stands at its frame');
  assert.equal(cardStartOf(map, 'nope'), null);
});
