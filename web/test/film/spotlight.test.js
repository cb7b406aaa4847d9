import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spotlightRequest, requestKey, spotlightAt, rimStops } from '../../src/lib/film/spotlight.js';

const log = { log_t0: 2, raw_t: [0, 0.5, 1, 1.5], raw_x: [100, 200, NaN, 400], raw_y: [50, 60, 70, 80] };
const segs = [{ start: 1, end: 4, mode: 'follow' }];

test('the track request carries the pointer samples in source seconds and pixels', () => {
  const r = spotlightRequest(segs, log, 500, { w: 1280, h: 720 });
  // source time = log time + log start + the project's offset; a broken sample is left out
  assert.deepEqual(r, { segs, times: [2.5, 3, 4], xs: [100, 200, 400], ys: [50, 60, 80], srcW: 1280, srcH: 720 });
  // without a pointer log the back end still resolves fixed and screen spotlights
  assert.deepEqual(spotlightRequest(segs, null, 0, { w: 10, h: 20 }), { segs, times: [], xs: [], ys: [], srcW: 10, srcH: 20 });
  const key = (o) => requestKey(segs, log, o, { w: 1280, h: 720 });
  assert.equal(key(500), key(500));
  assert.notEqual(key(500), key(0));
  assert.notEqual(requestKey([{ ...segs[0], mode: 'lock' }], log, 500, { w: 1280, h: 720 }), key(500));
});

const track = (over) => ({ start: 10, end: 20, radius_px: 100, dim: 0.7, feather: 0.1, blur: 0, screen: false, pts: [[10, 0, 0], [12, 100, 50], [14, 300, 50]], ...over });

test('the spotlight at a time follows its track and fades at the segment edges', () => {
  const cases = [
    { what: 'before the segment', tracks: [track()], t: 9.9, want: null },
    { what: 'after the segment', tracks: [track()], t: 20.1, want: null },
    { what: 'between two points', tracks: [track()], t: 13, want: { x: 200, y: 50, strength: 1 } },
    { what: 'past the last point', tracks: [track()], t: 16, want: { x: 300, y: 50, strength: 1 } },
    { what: 'fading in', tracks: [track()], t: 10.125, want: { x: 6.25, y: 3.125, strength: 0.5 } },
    { what: 'fading out', tracks: [track()], t: 19.875, want: { x: 300, y: 50, strength: 0.5 } },
    { what: 'a short segment fades over half its length', tracks: [track({ start: 10, end: 10.2 })], t: 10.05, want: { strength: 0.5 } },
    { what: 'one point', tracks: [track({ pts: [[10, 5, 6]] })], t: 15, want: { x: 5, y: 6 } },
    { what: 'the first covering segment wins', tracks: [track(), track({ pts: [[0, 9, 9]] })], t: 15, want: { x: 300 } },
    { what: 'one not showing yet gives way', tracks: [track({ start: 15 }), track({ pts: [[0, 9, 9]] })], t: 15, want: { x: 9 } },
    { what: 'a whole-screen one', tracks: [track({ screen: true, pts: [[10, 960, 540]] })], t: 15, want: { screen: true } },
    { what: 'a track without points', tracks: [track({ pts: [] })], t: 15, want: null },
    { what: 'no tracks yet', tracks: null, t: 15, want: null },
  ];
  for (const c of cases) {
    const got = spotlightAt(c.tracks, c.t);
    if (c.want === null) {
      assert.equal(got, null, c.what);
      continue;
    }
    assert.ok(got, c.what);
    for (const [k, v] of Object.entries(c.want)) {
      if (typeof v === 'number') assert.ok(Math.abs(got[k] - v) < 1e-9, `${c.what}: ${k} ${got[k]} != ${v}`);
      else assert.equal(got[k], v, `${c.what}: ${k}`);
    }
  }
  assert.deepEqual(
    (({ radiusPx, dim, feather, blur }) => ({ radiusPx, dim, feather, blur }))(spotlightAt([track({ blur: 2 })], 15)),
    { radiusPx: 100, dim: 0.7, feather: 0.1, blur: 2 },
  );
});

test('the rim is clear inside, dark beyond, and smooth between', () => {
  const sharp = rimStops(0.6, 0);
  assert.deepEqual(sharp, [[0, 0], [1, 0], [1, 0.6]]);
  const soft = rimStops(0.5, 0.2);
  assert.deepEqual(soft.slice(0, 2), [[0, 0], [0.8, 0]]);
  assert.deepEqual(soft.at(-1), [1, 0.5]);
  for (let i = 1; i < soft.length; i++) {
    assert.ok(soft[i][0] >= soft[i - 1][0] && soft[i][1] >= soft[i - 1][1], 'rising');
  }
  // halfway through the rim the export's smoothstep weight is one half
  const mid = soft.find(([at]) => Math.abs(at - 0.9) < 1e-9);
  assert.ok(mid && Math.abs(mid[1] - 0.25) < 1e-9);
  assert.deepEqual(rimStops(2, 3).at(-1), [1, 1]);
});
