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
  assert.deepEqual([rd.pos_x, rd.pos_y, rd.scale_y, rd.redact_fill, rd.tracking], [0.25, 0.225, 0.05, 'solid', 'scene']);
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
