import { test } from 'node:test';
import assert from 'node:assert/strict';
import { smoothPoints, strokeWidths, dragBox, arrowHead, touches, createDrawing, addItem, undo, redo, erase, clear } from '../../src/lib/pen/pen.js';

test('smoothing pulls a jittery line straight and keeps its ends', () => {
  const raw = Array.from({ length: 21 }, (_, i) => ({ x: i * 10, y: i % 2 ? 6 : -6, t: i * 16 }));
  const s = smoothPoints(raw, 0.6);
  assert.equal(s.length, raw.length);
  assert.deepEqual([s[0].x, s[0].y], [0, -6]);
  assert.deepEqual([s[20].x, s[20].y], [200, -6]);
  const wiggle = (pts) => Math.max(...pts.slice(5, 15).map((p) => Math.abs(p.y)));
  assert.ok(wiggle(s) < wiggle(raw) / 2, `jitter ${wiggle(s)}`);
  assert.deepEqual(smoothPoints(raw, 0), raw);
  assert.equal(smoothPoints([{ x: 1, y: 1 }], 0.5).length, 1);
});

test('a fast stroke is thinner than a slow one, never below 45 %', () => {
  const line = (dt) => Array.from({ length: 30 }, (_, i) => ({ x: i * 12, y: 0, t: i * dt }));
  const slow = strokeWidths(line(40), 6);
  const fast = strokeWidths(line(2), 6);
  assert.ok(fast[29] < slow[29]);
  assert.ok(Math.min(...fast) >= 6 * 0.45 - 1e-9);
});

test('shape maths: boxes from any drag direction, squares, arrow barbs', () => {
  const cases = [
    [{ x: 10, y: 10 }, { x: 50, y: 30 }, false, { x: 10, y: 10, width: 40, height: 20 }],
    [{ x: 50, y: 30 }, { x: 10, y: 10 }, false, { x: 10, y: 10, width: 40, height: 20 }],
    [{ x: 10, y: 10 }, { x: 50, y: 30 }, true, { x: 10, y: 10, width: 40, height: 40 }],
    [{ x: 50, y: 50 }, { x: 40, y: 20 }, true, { x: 20, y: 20, width: 30, height: 30 }],
  ];
  for (const [a, b, sq, want] of cases) assert.deepEqual(dragBox(a, b, sq), want);
  const [l, r] = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 20);
  assert.ok(l.x < 100 && r.x < 100);
  assert.ok(Math.abs(l.y + r.y) < 1e-9 && Math.abs(l.y) > 5, 'barbs mirror each other');
});

test('the eraser takes only what it touches', () => {
  const items = [
    { kind: 'pen', width: 4, points: [{ x: 0, y: 0 }, { x: 100, y: 0 }] },
    { kind: 'rect', width: 4, a: { x: 200, y: 200 }, b: { x: 300, y: 300 } },
    { kind: 'ellipse', width: 4, a: { x: 400, y: 0 }, b: { x: 500, y: 100 } },
    { kind: 'arrow', width: 4, a: { x: 0, y: 500 }, b: { x: 100, y: 600 } },
  ];
  const cases = [
    [{ x: 50, y: 3 }, [true, false, false, false]],
    [{ x: 250, y: 250 }, [false, false, false, false]], // inside the box, off its outline
    [{ x: 300, y: 260 }, [false, true, false, false]],
    [{ x: 450, y: 2 }, [false, false, true, false]],
    [{ x: 450, y: 50 }, [false, false, false, false]],
    [{ x: 50, y: 550 }, [false, false, false, true]],
  ];
  for (const [p, want] of cases) assert.deepEqual(items.map((it) => touches(it, p, 6)), want, JSON.stringify(p));
});

test('undo, redo, erase and clear; badges count on', () => {
  let d = createDrawing();
  d = addItem(d, { kind: 'badge', a: { x: 0, y: 0 } });
  d = addItem(d, { kind: 'badge', a: { x: 100, y: 0 } });
  assert.deepEqual(d.items.map((i) => i.n), [1, 2]);
  d = undo(d);
  assert.equal(d.items.length, 1);
  d = redo(d);
  assert.equal(d.items.length, 2);
  d = undo(d);
  d = addItem(d, { kind: 'pen', points: [{ x: 5, y: 5 }] });
  assert.equal(redo(d), d, 'a new item drops the redo history');
  d = erase(d, { x: 100, y: 0 }, 4);
  assert.equal(d.items.length, 2, 'nothing there to erase');
  d = erase(d, { x: 0, y: 0 }, 4);
  assert.deepEqual(d.items.map((i) => i.kind), ['pen']);
  d = clear(d);
  assert.equal(d.items.length, 0);
  assert.equal(addItem(d, { kind: 'badge', a: { x: 0, y: 0 } }).items[0].n, 1);
  assert.equal(undo(createDrawing()).items.length, 0);
});
