import { test } from 'node:test';
import assert from 'node:assert/strict';
import { alphaRects, discRects, roundedRects, innerRoundedRects, scaleRects, coverRects, sameRects } from '../../src/lib/daily/shape.js';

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

test('a rounded box from inside: every whole pixel kept lies wholly in the box, and most of it is kept', () => {
  for (const [x, y, w, h, r] of [[0.4, 0.6, 40.3, 20.2, 8], [10, 5, 31, 44, 10], [2.5, 2.5, 12, 12, 6], [3, 3, 50, 30, 0]]) {
    const rects = innerRoundedRects(x, y, w, h, r);
    const inBox = (px, py) => {
      const cx = Math.min(Math.max(px, x + r), x + w - r);
      const cy = Math.min(Math.max(py, y + r), y + h - r);
      return px >= x && px <= x + w && py >= y && py <= y + h && (px - cx) ** 2 + (py - cy) ** 2 <= r * r + 1e-9;
    };
    let kept = 0;
    for (const [rx, ry, rw, rh] of rects) {
      assert.ok(Number.isInteger(rx) && Number.isInteger(ry) && Number.isInteger(rw) && Number.isInteger(rh));
      for (let j = ry; j < ry + rh; j++)
        for (let i = rx; i < rx + rw; i++, kept++)
          assert.ok([[i, j], [i + 1, j], [i, j + 1], [i + 1, j + 1]].every(([a, b]) => inBox(a, b)), `${i},${j} of ${[x, y, w, h, r]}`);
    }
    // All but a rim along the edge: the box's area less twice its perimeter.
    const area = w * h - (4 - Math.PI) * r * r;
    const rim = 2 * (2 * (w + h) - (8 - 2 * Math.PI) * r);
    assert.ok(kept >= area - rim, `${kept} of ${area} pixels of ${[x, y, w, h, r]}`);
  }
  assert.deepEqual(innerRoundedRects(1.5, 2.25, 6, 4.5, 0), [[2, 3, 5, 3]], 'a square box: its whole pixels in one');
  assert.deepEqual(innerRoundedRects(0, 0, 0.8, 10, 0), [], 'too thin for a whole pixel');
});
