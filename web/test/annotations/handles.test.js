import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hitTest, dragTo, drawn } from '../../src/lib/annotations/handles.js';

const box = { id: 'b', kind: 'box', x: 0.2, y: 0.2, w: 0.2, h: 0.1 };
const arrow = { id: 'a', kind: 'arrow', x: 0.6, y: 0.6, tx: 0.8, ty: 0.4 };
const near = (got, want) => Object.entries(want).forEach(([k, v]) => assert.ok(Math.abs(got[k] - v) < 1e-9, `${k}: ${got[k]} vs ${v}`));

test('the annotation under the pointer: the topmost box, an arrow by its shaft, none beside them', () => {
  const over = { ...box, id: 'top', x: 0.25 };
  const cases = [
    [{ x: 0.3, y: 0.25 }, 'top'],
    [{ x: 0.21, y: 0.25 }, 'b'],
    [{ x: 0.7, y: 0.5 }, 'a'],
    [{ x: 0.7, y: 0.6 }, null],
    [{ x: 0.05, y: 0.9 }, null],
  ];
  for (const [p, want] of cases) assert.equal(hitTest([box, over, arrow], p)?.id ?? null, want, JSON.stringify(p));
});

test('dragging a body moves it inside the frame; a corner resizes against the opposite one', () => {
  near(dragTo(box, 'body', 0.1, 0.05), { x: 0.3, y: 0.25 });
  near(dragTo(box, 'body', 2, 2), { x: 0.8, y: 0.9 }); // stops at the frame's edge
  near(dragTo(box, 'se', 0.1, 0.1), { x: 0.2, y: 0.2, w: 0.3, h: 0.2 });
  near(dragTo(box, 'nw', 0.05, -0.1), { x: 0.25, y: 0.1, w: 0.15, h: 0.2 });
  // A corner dragged past the opposite one leaves the smallest box, not a negative one.
  const flat = dragTo(box, 'ne', -0.5, 0.5);
  assert.ok(flat.w >= 0.01 && flat.h >= 0.01 && Math.abs(flat.x - 0.2) < 1e-9);
  // An arrow's ends move alone; its body moves both.
  near(dragTo(arrow, 'tip', 0.1, 0.1), { tx: 0.9, ty: 0.5 });
  near(dragTo(arrow, 'tail', -0.1, 0), { x: 0.5, y: 0.6 });
  near(dragTo(arrow, 'body', 0.5, 0), { x: 0.8, tx: 1, y: 0.6, ty: 0.4 });
});

test('a drag on the preview draws a box from its two corners, an arrow from its tail to its tip', () => {
  near(drawn('box', { x: 0.5, y: 0.6 }, { x: 0.3, y: 0.4 }), { x: 0.3, y: 0.4, w: 0.2, h: 0.2 });
  near(drawn('redact', { x: 0.5, y: 0.5 }, { x: 0.5, y: 0.5 }), { w: 0.01, h: 0.01 });
  assert.deepEqual(drawn('arrow', { x: 0.1, y: 0.2 }, { x: 0.3, y: 0.4 }), { x: 0.1, y: 0.2, tx: 0.3, ty: 0.4 });
});
