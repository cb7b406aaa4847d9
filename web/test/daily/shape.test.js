import { test } from 'node:test';
import assert from 'node:assert/strict';
import { alphaRects, discRects, roundedRects, scaleRects, coverRects, sameRects } from '../../src/lib/daily/shape.js';

// An RGBA picture from rows of text: '#' opaque, '+' half (alpha 100), '.' clear.
function picture(rows) {
  const h = rows.length;
  const w = rows[0].length;
  const data = new Uint8ClampedArray(w * h * 4);
  rows.forEach((row, y) => [...row].forEach((c, x) => (data[(y * w + x) * 4 + 3] = c === '#' ? 255 : c === '+' ? 100 : 0)));
  return { data, w, h };
}
// Which pixels the rectangles cover, as rows of text.
function covered(rects, w, h) {
  const grid = Array.from({ length: h }, () => Array(w).fill('.'));
  for (const [x, y, rw, rh] of rects) for (let j = y; j < y + rh; j++) for (let i = x; i < x + rw; i++) grid[j][i] = '#';
  return grid.map((r) => r.join(''));
}

test('the rectangles cover exactly the opaque pixels, faint edges cut away', () => {
  const cases = [
    ['.....', '.....'],
    ['.###.', '.###.', '.....'],
    ['#..#', '#..#', '####', '.##.'],
    ['+##+', '+##+'],
    ['..#', '.#.', '#..'],
  ];
  for (const rows of cases) {
    const { data, w, h } = picture(rows);
    const rects = alphaRects(data, w, h);
    assert.deepEqual(covered(rects, w, h), rows.map((r) => r.replace(/\+/g, '.')), rows.join('/'));
  }
});

test('rows with the same runs join into one rectangle; bands widen to any opaque row', () => {
  const box = picture(['.##.', '.##.', '.##.', '....']);
  assert.deepEqual(alphaRects(box.data, box.w, box.h), [[1, 0, 2, 3]]);
  const dots = picture(['#...', '...#', '....', '.#..']);
  assert.deepEqual(alphaRects(dots.data, dots.w, dots.h, { step: 2 }), [[0, 0, 1, 2], [3, 0, 1, 2], [1, 2, 1, 2]]);
});

test('a disc keeps to its circle and the screen', () => {
  const rects = discRects(50, 50, 20, { band: 4 });
  const inside = (x, y) => rects.some(([rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh);
  assert.ok(inside(50, 50) && inside(50, 32) && inside(68, 50) && inside(33, 52));
  assert.ok(!inside(33, 33) && !inside(50, 75) && !inside(75, 50));
  const clipped = discRects(5, 5, 20, { clipW: 100, clipH: 100 });
  assert.ok(clipped.every(([x, y]) => x >= 0 && y >= 0));
  assert.deepEqual(discRects(5, 5, 0), []);
});

test('device pixels back to CSS pixels, and whole pixels that cover them', () => {
  assert.deepEqual(scaleRects([[10, 20, 4, 6]], 2, 100, 50), [[105, 60, 2, 3]]);
  assert.deepEqual(coverRects([[1.5, 2.25, 3, 1], [4, 4, 0, 3], [0, 0, 2, 2]]), [[1, 2, 4, 2], [0, 0, 2, 2]]);
  assert.ok(sameRects([[1, 2, 3, 4]], [[1, 2, 3, 4]]));
  assert.ok(!sameRects([[1, 2, 3, 4]], [[1, 2, 3, 5]]) && !sameRects([], [[0, 0, 1, 1]]));
});

test('a rounded box keeps its middle and cuts its corners', () => {
  const rects = roundedRects(0, 0, 40, 20, 8);
  const inside = (x, y) => rects.some(([rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh);
  assert.ok(inside(20, 0) && inside(0, 10) && inside(39, 10) && inside(20, 19) && inside(3, 3));
  assert.ok(!inside(0, 0) && !inside(39, 0) && !inside(0, 19) && !inside(39, 19));
  assert.deepEqual(roundedRects(5, 5, 10, 10, 0), [[5, 5, 10, 10]]);
  assert.deepEqual(roundedRects(5, 5, 0, 10, 4), []);
});
