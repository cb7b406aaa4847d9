import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cursorEffects, clickRipples, firstAfter, EFFECT_DEFAULTS } from '../../src/lib/film/cursor.js';

test('the cursor effects are the project\'s, else the recording\'s, else the defaults', () => {
  const own = { highlight: { color: '#000001', radius: 10 }, click: { duration_ms: 900 } };
  const recorded = { highlight: { ...EFFECT_DEFAULTS.highlight, enabled: false, color: '#00ff00' }, click: { ...EFFECT_DEFAULTS.click, style: 'press', max_radius: 80 } };
  const cases = [
    { what: 'project over recording', doc: { effects: own }, log: { effects: recorded }, hl: { color: '#000001', radius: 10, enabled: true }, cl: { duration_ms: 900, style: 'ripple' } },
    { what: 'recording', doc: { effects: null }, log: { effects: recorded }, hl: { color: '#00ff00', enabled: false, radius: 28 }, cl: { style: 'press', max_radius: 80 } },
    { what: 'a log without a file', doc: { effects: null }, log: { effects: null }, hl: EFFECT_DEFAULTS.highlight, cl: EFFECT_DEFAULTS.click },
    { what: 'no log yet', doc: {}, log: undefined, hl: EFFECT_DEFAULTS.highlight, cl: EFFECT_DEFAULTS.click },
  ];
  for (const c of cases) {
    const fx = cursorEffects(c.doc, c.log);
    for (const [k, v] of Object.entries(c.hl)) assert.equal(fx.highlight[k], v, `${c.what}: highlight.${k}`);
    for (const [k, v] of Object.entries(c.cl)) assert.equal(fx.click[k], v, `${c.what}: click.${k}`);
  }
});

test('firstAfter finds the first later time', () => {
  const ts = [0.5, 0.5, 1, 2];
  assert.deepEqual([0, 0.5, 0.7, 1, 5].map((k) => firstAfter(ts, k)), [0, 2, 2, 3, 4]);
  assert.equal(firstAfter([], 1), 0);
});

// Every click whose ripple runs at `key`, by looking at each event.
const allRipples = (log, key, ms) =>
  log.raw_t.flatMap((t, i) => (t <= key && key - t <= ms / 1000 && (log.raw_type[i] === 2 || log.raw_type[i] === 3) ? [{ x: log.raw_x[i], y: log.raw_y[i], p: (key - t) / (ms / 1000) }] : []));

test('click ripples: the clicks of the last duration, up to the key, in order', () => {
  const log = (ts, types) => ({ raw_t: ts, raw_x: ts.map((_, i) => i * 10), raw_y: ts.map((_, i) => i), raw_type: types });
  const cases = [
    { log: log([0.5, 0.6, 2.6], [0, 2, 0]), key: 0.85, ms: 500, xs: [10] },
    { log: log([0.5, 0.6, 2.6], [0, 2, 0]), key: 1.2, ms: 500, xs: [] },
    // At the ends: a click exactly `duration` ago and one at the key both show.
    { log: log([1, 1.5, 1.5, 2], [2, 3, 2, 2]), key: 2, ms: 1000, xs: [0, 10, 20, 30] },
    { log: log([1, 1.5, 1.5, 2], [2, 3, 2, 2]), key: 1.5, ms: 250, xs: [10, 20] },
    { log: log([1, 2], [2, 2]), key: 0.9, ms: 500, xs: [] },
    { log: log([1, 2], [2, 2]), key: 9, ms: 500, xs: [] },
    { log: log([1, 2], [2, 2]), key: 2, ms: 0, xs: [] },
    { log: { raw_t: [], raw_x: [], raw_y: [], raw_type: [] }, key: 1, ms: 500, xs: [] },
  ];
  for (const c of cases) {
    const got = clickRipples(c.log, c.key, c.ms);
    assert.deepEqual(got.map((r) => r.x), c.xs, `key ${c.key}, ${c.ms} ms`);
    if (c.ms > 0) assert.deepEqual(got, allRipples(c.log, c.key, c.ms));
  }
  // A long log of clicks every 16 ms at times read from text, as the log gives them.
  const ts = Array.from({ length: 5000 }, (_, i) => Number((i * 0.016).toFixed(3)));
  const long = { raw_t: ts, raw_x: ts.map((_, i) => i), raw_y: ts.map(() => 0), raw_type: ts.map((_, i) => (i % 3 ? 2 : 0)) };
  for (const key of [0, 0.016, 0.5, 17.3, 40.016, 79.984, 100]) assert.deepEqual(clickRipples(long, key, 500), allRipples(long, key, 500), `key ${key}`);
});
