import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  planFromPreview, cameraKeyframes, keyframeCameraAt, moveSegment, resizeSegment, placeNewSegment, normalizeSegments, viewRect, MIN_SEGMENT,
  ownZoomCameraAt,
} from '../../src/lib/edit-model/zoom.js';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';

const near = (a, b, msg, eps = 1e-6) => assert.ok(Math.abs(a - b) < eps, `${msg}: ${a} != ${b}`);

// A preview path at 60 fps: zoomed 2.5x on the right from 1 s to 3 s, a 0.1 s blip at 5 s,
// 2x on the left from 6 s to 8 s with a 0.2 s dip at 7 s.
function preview() {
  const frames = [];
  for (let i = 0; i < 600; i++) {
    const t = i / 60;
    let zoom = 1;
    let cx = 960;
    if (t >= 1 && t < 3) (zoom = 2.5), (cx = 1440);
    if (t >= 5 && t < 5.1) zoom = 3;
    if (t >= 6 && t < 8 && !(t >= 7 && t < 7.2)) (zoom = 2), (cx = 480);
    frames.push({ cx, cy: 540, zoom, cursor_x: cx, cursor_y: 540 });
  }
  return { src_w: 1920, src_h: 1080, frames, fps: 60 };
}

test('the automatic plan becomes blocks: blips dropped, short dips bridged', () => {
  const plan = planFromPreview(preview());
  assert.equal(plan.length, 2);
  const [a, b] = plan;
  near(a.start, 1, 'a start', 0.02);
  near(a.end, 3, 'a end', 0.02);
  assert.equal(a.zoom, 2.5);
  near(a.x, 0.75, 'a focus');
  near(b.start, 6, 'b start', 0.02);
  near(b.end, 8, 'b end', 0.02);
  near(b.x, 0.25, 'b focus');
  assert.deepEqual(planFromPreview({ frames: [] }), []);
});

test('segments never overlap: moves and resizes stop at the neighbours', () => {
  const segs = normalizeSegments([{ id: 'a', start: 2, end: 4 }, { id: 'b', start: 6, end: 8 }, { id: 'c', start: 7, end: 9.2 }], 20);
  assert.deepEqual(segs.map((s) => [s.id, s.start, s.end]), [['a', 2, 4], ['b', 6, 8], ['c', 8, 9.2]]);
  const cases = [
    [moveSegment(segs, 'a', 5, 20), { start: 4, end: 6 }],
    [moveSegment(segs, 'a', -3, 20), { start: 0, end: 2 }],
    [moveSegment(segs, 'c', 30, 20), { start: 18.8, end: 20 }],
    [resizeSegment(segs, 'a', 'end', 7, 20), { start: 2, end: 6 }],
    [resizeSegment(segs, 'a', 'start', 3.9, 20), { start: 4 - MIN_SEGMENT, end: 4 }],
    [resizeSegment(segs, 'b', 'start', 1, 20), { start: 4, end: 8 }],
  ];
  for (const [got, want] of cases) {
    near(got.start, want.start, 'start');
    near(got.end, want.end, 'end');
  }
  const fresh = placeNewSegment(segs, 5, 3, 20);
  near(fresh.start, 4, 'fits the gap');
  near(fresh.end, 6, 'fits the gap');
  assert.equal(placeNewSegment(segs, 3, 2, 20), null, 'inside a segment');
});

test('keyframes interpolate the way the export does', () => {
  // Two keyframes 0 → 2 s from 1x to 4x: the geometric middle at 1 s, ~1.022 at 0.5 s.
  const keys = [[0, 1, 0.5, 0.5], [2, 4, 0.5, 0.5]];
  near(keyframeCameraAt(keys, 1).zoom, 2, 'midpoint');
  near(keyframeCameraAt(keys, 0.5).zoom, Math.pow(4, Math.pow(2, -5) / 2), 'quarter');
  near(keyframeCameraAt(keys, -1).zoom, 1, 'before');
  near(keyframeCameraAt(keys, 9).zoom, 4, 'after');
});

test('segments become keyframes that hold the level and focus inside the segment', () => {
  const segs = normalizeSegments([{ id: 'a', start: 2, end: 4, zoom: 2, x: 0.75, y: 0.5, ease: 0.5 }, { id: 'b', start: 4.4, end: 6, zoom: 3, x: 0.2, y: 0.3, ease: 1 }], 20);
  const src = { w: 1920, h: 1080, ratio: 16 / 9 };
  const keys = cameraKeyframes(segs, src);
  for (let t = 0; t < 8; t += 0.25) {
    const cam = keyframeCameraAt(keys, t);
    const inA = t >= 2 && t <= 4;
    const inB = t >= 4.4 && t <= 6;
    if (inA || inB) {
      const s = inA ? segs[0] : segs[1];
      near(cam.zoom, s.zoom, `level at ${t}`);
      const r = viewRect(cam, src);
      near((r.x + r.w / 2) / 1920, s.x, `focus x at ${t}`, 1e-3);
    }
    if (t < 1.5 || t > 7) near(cam.zoom, 1, `out at ${t}`);
  }
  // The gap between a and b is shorter than the eases: the ramps meet in its middle.
  const times = keys.map((k) => k[0]);
  assert.ok(times.every((t, i) => i === 0 || t >= times[i - 1]), 'keyframes in order');
  assert.ok(times.includes(4.2));
});

test('the first edit of a block adopts the plan in the same undo step', () => {
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r.mp4', duration: 10 }) });
  const plan = planFromPreview(preview());
  m.apply([{ op: 'zoom_adopt', segments: plan }, { op: 'zoom_set', id: plan[0].id, zoom: 4 }]);
  assert.equal(m.doc.camera.mode, 'manual');
  assert.equal(m.doc.camera.segments[0].zoom, 4);
  assert.equal(m.doc.camera.segments.length, 2);
  m.undo();
  assert.equal(m.doc.camera.mode, 'auto');
  assert.equal(m.doc.camera.segments.length, 0);
});

test('a camera that rests zoomed in gives blocks only where it zooms further', () => {
  const frames = [];
  for (let i = 0; i < 600; i++) frames.push({ cx: 960, cy: 540, zoom: i >= 240 && i < 360 ? 2.4 : 1.2 });
  const plan = planFromPreview({ src_w: 1920, src_h: 1080, frames, fps: 60 });
  assert.equal(plan.length, 1);
  near(plan[0].start, 4, 'start', 0.02);
  near(plan[0].end, 6, 'end', 0.02);
  assert.deepEqual(planFromPreview({ src_w: 1920, src_h: 1080, frames: frames.map((f) => ({ ...f, zoom: 1.2 })), fps: 60 }), []);
});

test('own blocks over the automatic camera: its view inside, eased at the edges, the automatic camera outside', () => {
  const src = { w: 1920, h: 1080, ratio: 16 / 9 };
  const auto = (t) => ({ cx: 600 + 60 * t, cy: 400 + 20 * t, zoom: 1.5 });
  const rows = [[0, 2, 3, 0.5, 0.5], [4, 7, 2, 0.3, 0.4], [8, 9, 2, 0, 1]];
  const cases = [
    // [t, camera]: outside the blocks, the automatic camera itself.
    [3, auto(3)],
    [7, auto(7)],
    // A block at the clip's start holds its view from the first frame.
    [0, { cx: 960, cy: 540, zoom: 3 }],
    // Inside once eased in: zoom 2 is a 960x540 view centred where asked.
    [5, { cx: 576, cy: 432, zoom: 2 }],
    // Asked at the bottom left corner: kept inside the picture.
    [8.5, { cx: 480, cy: 810, zoom: 2 }],
    // At the edge the automatic camera, half way after 0.2 s.
    [4, auto(4)],
    [4.2, { zoom: Math.sqrt(1.5 * 2) }],
    [6.8, { zoom: Math.sqrt(1.5 * 2) }],
  ];
  for (const [t, want] of cases) {
    const got = ownZoomCameraAt(auto(t), t, rows, src, 10);
    for (const k of Object.keys(want)) near(got[k], want[k], `t=${t} ${k}`);
  }
  // The clip's end: a block reaching it holds its view to the last frame.
  near(ownZoomCameraAt(auto(9.99), 9.99, [[9, 10, 2, 0.5, 0.5]], src, 10).zoom, 2, 'at the end');
});
