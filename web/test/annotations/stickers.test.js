import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openProject, exportOf } from '../panels/fixture.js';

test('a redaction, a box, an arrow and a spotlight become the export\'s records', () => {
  const m = openProject(60);
  const r = m.apply([
    { op: 'add_redact', start: 2, end: 6, x: 0.1, y: 0.2, w: 0.3, h: 0.05, fill: 'solid' },
    { op: 'add_box', start: 1, end: 3, x: 0.5, y: 0.5, w: 0.2, h: 0.1, badge: 2 },
    { op: 'add_arrow', start: 1, end: 2, x: 0.4, y: 0.4, tx: 0.5, ty: 0.45 },
    { op: 'add_spotlight', start: 4, end: 8, mode: 'lock', radius: 0.9 },
  ]);
  assert.equal(r.rejected.length, 0);
  const a = exportOf(m, { w: 1920, h: 1080 });
  const rd = a.userStickers.find((s) => s.sticker_type === 'redact');
  assert.deepEqual([rd.pos_x, rd.pos_y, rd.scale_y, rd.redact_fill, rd.tracking, rd.anim_style], [0.25, 0.225, 0.05, 'solid', 'scene', 'none']);
  // every record holds the members the export requires
  for (const s of a.userStickers) for (const k of ['sticker_type', 'tracking', 'pos_x', 'pos_y', 'scale', 'color', 'start', 'end', 'anim_style']) assert.ok(k in s, `${s.sticker_type} lacks ${k}`);
  // sizes in units of the recording's height: 0.3 of the width is 0.533 heights at 16:9
  assert.ok(Math.abs(rd.scale_x - 0.5333) < 1e-3);
  const box = a.userStickers.find((s) => s.sticker_type === 'box');
  assert.deepEqual([box.badge_num, box.start, box.end], [2, 1, 3]);
  const ar = a.userStickers.find((s) => s.sticker_type === 'arrow');
  assert.deepEqual([ar.vec_x, ar.vec_y], [0.1, 0.05]);
  assert.deepEqual(a.spotlightSegs, [{ start: 4, end: 8, mode: 'lock', x: 0.5, y: 0.5, radius: 0.6, dim: 0.7, blur: 0, feather: 0.01 }]);
});

test('a tracked redaction carries its keys; bad input is refused', () => {
  const m = openProject(60);
  m.apply([{ op: 'add_redact', start: 1, end: 3, x: 0.2, y: 0.2, w: 0.1, h: 0.1, track: { t: [1, 2, 3], x: [0.25, 0.3, 0.35], y: [0.25, 0.25, 0.25] } }]);
  const rd = exportOf(m).userStickers[0];
  assert.deepEqual(rd.track_x, [0.25, 0.3, 0.35]);
  const r = m.apply([
    { op: 'add_redact', start: 1, end: 2, fill: 'paint' },
    { op: 'add_redact', start: 1, end: 2, track: { t: [1, 2], x: [0.1] , y: [0.1, 0.2] } },
    { op: 'add_arrow', start: 1, end: 2, style: 'ar9' },
    { op: 'add_spotlight', start: 1, end: 2, mode: 'orbit' },
    { op: 'del_redact', id: m.doc.stickers[0].id + 'x' },
  ]);
  assert.equal(r.rejected.length, 5);
  const box = m.apply([{ op: 'add_box', start: 1, end: 2 }]).applied[0];
  assert.equal(m.apply([{ op: 'del_redact', id: box.id }]).rejected.length, 1, 'del_redact removes only redactions');
  assert.equal(m.apply([{ op: 'del_sticker', id: box.id }]).applied.length, 1);
});

test('an agent\'s redaction without a fill covers solidly; each fill is kept; it never turns invisible', () => {
  const cases = [
    [{}, 'solid'],
    [{ fill: 'solid' }, 'solid'],
    [{ fill: 'mosaic' }, 'mosaic'],
    [{ fill: 'blur' }, 'blur'],
  ];
  for (const [extra, fill] of cases) {
    const m = openProject(60);
    const r = m.apply([{ op: 'add_redact', start: 1, end: 3, x: 0.5, y: 0.5, w: 0.2, h: 0.1, ...extra }]);
    assert.equal(r.applied[0].fill, fill, JSON.stringify(extra));
    assert.equal(exportOf(m).userStickers[0].redact_fill, fill, JSON.stringify(extra));
  }
  const m = openProject(60);
  m.apply([{ op: 'add_redact', start: 1, end: 3, opacity: 0, feather: 1, cell: 0.5 }]);
  const [rd] = m.doc.stickers;
  assert.deepEqual([rd.opacity, rd.feather, rd.cell], [0.1, 1, 0.06]);
});

test('webcam changes, presenter and corner clips reach the export in its record shapes', async () => {
  const m = openProject(60);
  assert.equal(exportOf(m).webcamX, undefined, 'an untouched webcam keeps the export\'s own defaults');
  m.apply([
    { op: 'set_webcam', shape: 'square', x: 0.1, mirror: true },
    { op: 'add_pip', path: '/rec/clip.webm', tStart: 5, dur: 4 },
    { op: 'add_avatar', path: '/rec/avatar.mp4', tStart: 1, dur: 8 },
  ]);
  const a = exportOf(m);
  assert.deepEqual([a.webcamX, a.webcamRadius, a.webcamMirror, a.webcamAspect], [0.1, 0, true, '1:1']);
  assert.deepEqual(a.pipVideos, [{ path: '/rec/clip.webm', tStart: 5, dur: 4, x: 0.82, y: 0.75, wFrac: 0.3, hFrac: 0.3, volume: 1, fade: true }]);
  assert.deepEqual(Object.keys(a.avatars[0]).sort(), ['dur', 'path', 'radius', 'size', 'tStart', 'x', 'y']);
  assert.equal(m.apply([{ op: 'set_webcam', shape: 'star' }]).rejected.length, 1);
});

test('del_redact removes the redactions that overlap a source window, as add_redact made them by time', () => {
  const m = openProject(60);
  m.apply([
    { op: 'add_redact', start: 2, end: 6, fill: 'solid' },
    { op: 'add_redact', start: 10, end: 12, fill: 'solid' },
    { op: 'add_box', start: 3, end: 5 },
  ]);
  const kinds = () => m.doc.stickers.map((s) => `${s.kind}@${s.start}`);
  const cases = [
    // [window, applied, stickers left]
    [{ start: 7, end: 9 }, false, ['redact@2', 'box@3', 'redact@10']],
    [{ start: 5, end: 11 }, true, ['box@3']],
  ];
  for (const [window, applied, left] of cases) {
    const r = m.apply([{ op: 'del_redact', ...window }]);
    assert.equal(r.applied.length, applied ? 1 : 0, JSON.stringify(window));
    assert.deepEqual(kinds(), left, JSON.stringify(window));
  }
});

test('del_spotlight by a source window removes the spotlights overlapping it', () => {
  const m = openProject(60);
  m.apply([{ op: 'add_spotlight', start: 2, end: 4 }, { op: 'add_spotlight', start: 8, end: 9 }]);
  assert.equal(m.apply([{ op: 'del_spotlight', start: 5, end: 7 }]).rejected.length, 1);
  assert.equal(m.apply([{ op: 'del_spotlight', start: 3, end: 3 }]).applied.length, 1);
  assert.deepEqual(m.doc.spotlights.map((s) => s.start), [8]);
});
