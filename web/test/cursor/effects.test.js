import { test } from 'node:test';
import assert from 'node:assert/strict';
import { effectSettings, clickShape, trailPoints, idleTransform, DEFAULTS, CLICK_MS } from '../../src/lib/cursor/effects.js';

test('effect settings take what is valid and fall back for the rest', () => {
  const cases = [
    [{}, {}],
    [{ trailLength: 500, cursorOpacity: -1 }, { trailLength: 60, cursorOpacity: 0 }],
    [{ clickEffectStyle: 'explode', trailStyle: 'dots' }, { clickEffectStyle: 'ripple', trailStyle: 'dots' }],
    [{ cursorColor: 'red; background:url(x)', cursorGlowColor: '#00ff00' }, { cursorColor: DEFAULTS.cursorColor, cursorGlowColor: '#00ff00' }],
    [{ trailEnabled: 'yes', cursorSize: null, trailOpacity: '0.25' }, { trailEnabled: false, cursorSize: 32, trailOpacity: 0.25 }],
    // What a recording's snapshot would take: a trail of at least 15 points, a faint one at 50 %.
    [{ trailLength: 7, trailOpacity: 0.05 }, { trailLength: 15, trailOpacity: 0.5 }],
    // A size saved as a scale by an earlier version of the tab reads as pixels.
    [{ cursorSize: 1.5 }, { cursorSize: 48 }],
    [{ cursorSize: 40 }, { cursorSize: 40 }],
  ];
  for (const [doc, want] of cases) assert.deepEqual(effectSettings(doc), { ...DEFAULTS, ...want }, JSON.stringify(doc));
});

test('a click ripple grows and fades within its span; a press shrinks and returns', () => {
  const start = clickShape('ripple', 0);
  const mid = clickShape('ripple', CLICK_MS.ripple / 2);
  assert.ok(mid.radius > start.radius && mid.alpha < start.alpha);
  assert.equal(clickShape('ripple', CLICK_MS.ripple), null);
  assert.equal(clickShape('none', 0), null);
  assert.ok(clickShape('press', CLICK_MS.press / 2).radius < clickShape('press', 0).radius);
  assert.equal(clickShape('press', -5), null);
});

test('the trail keeps the newest points, brightest last, and drops stale ones', () => {
  const history = Array.from({ length: 30 }, (_, i) => ({ x: i, y: i, t: 1000 + i * 10 }));
  const pts = trailPoints(history, 1290, { trailLength: 5, trailOpacity: 0.5 });
  assert.deepEqual(pts.map((p) => p.x), [25, 26, 27, 28, 29]);
  assert.equal(pts[4].alpha, 0.5);
  assert.ok(pts[0].alpha < pts[4].alpha);
  assert.deepEqual(trailPoints(history, 5000, { trailLength: 5, trailOpacity: 1 }), []);
  assert.deepEqual(idleTransform('none', 1234), { scale: 1, angle: 0, dy: 0 });
  assert.equal(idleTransform('spin', 1000).angle, 180);
});
