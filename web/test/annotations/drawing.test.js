// Freehand and shaped ink reach the export in the ink record's own units (pixels of the
// recording relative to the drawing's place, timed points), and the magic wand selects
// the touching pixels of one colour within its tolerance.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openProject, exportOf } from '../panels/fixture.js';
import { floodRegion, regionBox } from '../../src/lib/annotations/magic-wand.js';

test('ink: a freehand stroke as timed points in pixels, a line from its ends, the width in pixels', () => {
  const m = openProject(60);
  const r = m.apply([
    { op: 'add_ink', start: 2, end: 6, ink: 'pen', pts: [[0.5, 0.5, 0], [0.55, 0.52, 0.1], [0.6, 0.5, 0.25]], width: 0.005 },
    { op: 'add_ink', start: 3, end: 5, ink: 'arrow', pts: [[0.1, 0.1], [0.2, 0.15], [0.3, 0.3]] },
  ]);
  assert.deepEqual(r.rejected, []);
  const [pen, arrow] = exportOf(m, { w: 1920, h: 1080 }).userStickers;
  assert.deepEqual([pen.pos_x, pen.pos_y], [0.5, 0.5]);
  assert.deepEqual(pen.ink, { kind: 'pen', w: 5.4, pts: [[0, 0, 0], [96, 21.6, 0.1], [192, 0, 0.25]] });
  // Every point is the [x, y, t] triple the export's reader requires.
  assert.ok(pen.ink.pts.every((p) => p.length === 3 && p.every(Number.isFinite)));
  assert.deepEqual([arrow.pos_x, arrow.pos_y], [0.1, 0.1]);
  assert.deepEqual(arrow.ink, { kind: 'arrow', w: 6.48, from: [0, 0], to: [384, 216] });
  assert.equal('pts' in arrow.ink, false);
});

// A 40×30 picture: grey, a red block at 10..19 × 5..14 with a slightly darker red pixel
// inside, and a second red block that does not touch the first.
function picture() {
  const W = 40;
  const H = 30;
  const data = new Uint8ClampedArray(W * H * 4);
  const put = (x, y, [r, g, b]) => data.set([r, g, b, 255], (y * W + x) * 4);
  for (let y = 0; y < H; y++) for (let x = 0; x < W; x++) put(x, y, [128, 128, 128]);
  for (let y = 5; y < 15; y++) for (let x = 10; x < 20; x++) put(x, y, [220, 30, 30]);
  put(12, 7, [200, 40, 40]);
  for (let y = 20; y < 25; y++) for (let x = 30; x < 35; x++) put(x, y, [220, 30, 30]);
  return { width: W, height: H, data };
}

test('the magic wand fills the touching pixels within the tolerance, never a separate patch', () => {
  const img = picture();
  const table = [
    // seed, tolerance, pixels, box
    [[15, 10], 32, 100, [10, 5, 19, 14]],
    [[15, 10], 5, 99, [10, 5, 19, 14]], // the darker pixel is left out
    [[0, 0], 10, 40 * 30 - 100 - 25, [0, 0, 39, 29]],
    [[32, 22], 0, 25, [30, 20, 34, 24]],
  ];
  for (const [[x, y], tolerance, count, box] of table) {
    const r = floodRegion(img, x, y, { tolerance });
    assert.equal(r.count, count, `${x},${y} tol ${tolerance}`);
    assert.deepEqual([r.x0, r.y0, r.x1, r.y1], box);
    assert.equal(r.mask.reduce((a, v) => a + v, 0), count);
  }
  assert.equal(floodRegion(img, 40, 0), null);
  assert.equal(floodRegion(img, -1, 3), null);
  const capped = floodRegion(img, 0, 0, { tolerance: 10, maxPixels: 50 });
  assert.equal(capped.capped, true);
});

test('a selected region becomes a redaction box around it', () => {
  const r = floodRegion(picture(), 15, 10, { tolerance: 32 });
  const box = regionBox(r, { pad: 1 });
  assert.deepEqual(box, { x: 0.225, y: 0.1333, w: 0.3, h: 0.4 });
  const m = openProject(60);
  assert.deepEqual(m.apply([{ op: 'add_redact', start: 1, end: 2, ...box, fill: 'solid' }]).rejected, []);
  // At the frame's edge the box stays inside it.
  assert.deepEqual(regionBox(floodRegion(picture(), 0, 0, { tolerance: 10 }), { pad: 3 }), { x: 0, y: 0, w: 1, h: 1 });
});
