// Where a new annotation goes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { intoView, viewOfCrop, stretchFrom } from '../../src/lib/annotations/place.js';

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} != ${b}`);

test('a new annotation lands inside the zoomed view, at the same place in it and the same size on the screen', () => {
  // A 2x zoom onto the right half, lower part of a 1920x1080 recording.
  const view = viewOfCrop({ x: 960, y: 540, w: 960, h: 540 }, { w: 1920, h: 1080 });
  const cases = [
    ['redaction', { op: 'add_redact', x: 0.4, y: 0.45, w: 0.2, h: 0.06 }, { x: 0.7, y: 0.725, w: 0.1, h: 0.03 }],
    ['arrow', { op: 'add_arrow', x: 0.42, y: 0.58, tx: 0.5, ty: 0.5 }, { x: 0.71, y: 0.79, tx: 0.75, ty: 0.75 }],
  ];
  for (const [name, op, want] of cases) {
    const placed = intoView(op, view);
    for (const [k, v] of Object.entries(want)) near(placed[k], v, `${name} ${k}`);
    for (const k of ['x', 'tx']) if (placed[k] != null) assert.ok(placed[k] >= view.x && placed[k] <= view.x + view.w, `${name} ${k} in view`);
    for (const k of ['y', 'ty']) if (placed[k] != null) assert.ok(placed[k] >= view.y && placed[k] <= view.y + view.h, `${name} ${k} in view`);
  }
  assert.deepEqual(intoView({ op: 'add_ink', pts: [[0.4, 0.6], [0.6, 0.6]] }, view).pts, [[0.7, 0.8], [0.8, 0.8]]);
  // The whole frame in view: unchanged.
  assert.deepEqual(intoView(cases[0][1], { x: 0, y: 0, w: 1, h: 1 }), cases[0][1]);
  assert.equal(intoView(cases[0][1], null), cases[0][1]);
});

test('the stretch of a new annotation stays inside the recording', () => {
  const cases = [
    [2, 20, [2, 5]],
    [17, 20, [17, 20]],
    [19, 20, [17, 20]],
    [20, 20, [17, 20]],
    [1, 2, [0, 2]],
    [5, 0, [5, 8]], // length not known yet: as asked
  ];
  for (const [at, D, want] of cases) assert.deepEqual(stretchFrom(at, D), want, `${at} s of ${D}`);
});
