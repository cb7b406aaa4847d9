import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FrameCache } from '../../src/lib/timeline/frames.js';

test('the scrub stand-in is the frame nearest the target, within the limit asked', () => {
  const c = new FrameCache();
  assert.equal(c.nearest(5), null);
  for (const t of [0, 10, 20, 300]) c.remember(`k${t}`, t, `img${t}`);
  const cases = [
    [4, Infinity, 'img0'],
    [6, Infinity, 'img10'],
    [170, Infinity, 'img300'],
    [5000, Infinity, 'img300'],
    [150, 30, null],
    [-3, 5, 'img0'],
  ];
  for (const [t, within, want] of cases) assert.equal(c.nearest(t, within)?.img ?? null, want, `at ${t}`);
});

test('the cache keeps the latest frames: the oldest go first, a frame grabbed again is new', () => {
  const c = new FrameCache(3);
  c.remember('a', 1, 'A');
  c.remember('b', 2, 'B');
  c.remember('c', 3, 'C');
  c.remember('a', 1, 'A2'); // grabbed again: now the newest
  c.remember('d', 4, 'D'); // b goes
  assert.deepEqual([...c.frames.keys()], ['c', 'a', 'd']);
  assert.equal(c.nearest(1.4).img, 'A2');
  c.clear();
  assert.equal(c.nearest(1), null);
});
