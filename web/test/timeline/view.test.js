import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fitView, zoomAt, timeToX, xToTime, clampView, rulerTicks, stepFrames, snapToFrame, formatTime, shuttle, follow, wheelZoomFactor, MAX_PX_PER_SEC,
  resizeView, timeAtX,
} from '../../src/lib/timeline/view.js';
import { snapPoints, snapTime, snapMove, thresholdSeconds } from '../../src/lib/timeline/snap.js';

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} != ${b}`);

test('zoom keeps the time under the pointer and stays inside the recording', () => {
  const v0 = fitView(3600, 1200); // a one-hour recording in 1200 px
  near(v0.pxPerSec, 1 / 3, 'fit');
  for (const [factor, x] of [[4, 600], [50, 100], [1e6, 1199], [1.25, 0]]) {
    const before = xToTime(v0, x);
    const v = zoomAt(v0, factor, x);
    assert.ok(v.pxPerSec <= MAX_PX_PER_SEC);
    if (v.pxPerSec < MAX_PX_PER_SEC) near(xToTime(v, x), before, `anchor at ${x} after ×${factor}`);
    assert.ok(v.scroll >= 0 && v.scroll <= 3600 - v.width / v.pxPerSec + 1e-9);
  }
  // Zooming out past the whole length is refused: the view stays fitted.
  const out = zoomAt(zoomAt(v0, 10, 300), 1e-6, 300);
  near(out.pxPerSec, v0.pxPerSec, 'min zoom');
  near(out.scroll, 0, 'scroll reset');
  near(wheelZoomFactor(-100), 1.25, 'one notch in');
  near(wheelZoomFactor(100), 0.8, 'one notch out');
});

test('scroll is clamped and the playhead is followed page by page', () => {
  const v = clampView({ duration: 100, width: 500, pxPerSec: 50, scroll: 95 });
  near(v.scroll, 90, 'clamped to the end');
  near(timeToX(v, 92), 100, 'x');
  const same = follow(v, 95);
  assert.equal(same, v);
  const turned = follow({ ...v, scroll: 0 }, 60);
  assert.ok(timeToX(turned, 60) >= 0 && timeToX(turned, 60) < 100);
});

test('ruler labels are at least the asked distance apart, ticks sit on the step', () => {
  for (const pxPerSec of [1 / 3, 2, 37, 400, 2400]) {
    const v = clampView({ duration: 3600, width: 1000, pxPerSec, scroll: 123.4 });
    const { step, minor, ticks } = rulerTicks(v, 80);
    assert.ok(step * pxPerSec >= 80 || step === 3600, `step ${step} at ${pxPerSec}`);
    const majors = ticks.filter((t) => t.major);
    assert.ok(majors.length >= 1);
    for (const t of ticks) near(Math.round(t.t / minor) * minor, t.t, 'on the grid');
    assert.ok(ticks.every((t) => t.x >= -1e-6 && t.x <= 1000 + 1e-6));
  }
});

test('frame stepping lands on frame starts and stops at the ends', () => {
  const cases = [
    // t, n, fps, duration, expected
    [1.0, 1, 30, 10, 31 / 30],
    [1.01, -1, 30, 10, 29 / 30],
    [0, -1, 30, 10, 0],
    [9.99, 5, 30, 10, 299 / 30],
    [2.5, 1, 60, 10, 151 / 60],
  ];
  for (const [t, n, fps, d, want] of cases) near(stepFrames(t, n, fps, d), want, `step ${t} ${n}`);
  near(snapToFrame(1.049, 30), 31 / 30, 'snap');
});

test('time labels', () => {
  assert.equal(formatTime(0), '00:00.00');
  assert.equal(formatTime(62.5), '01:02.50');
  assert.equal(formatTime(3723.25), '1:02:03.25');
  assert.equal(formatTime(62.5, { fps: 30 }), '01:02:15');
});

test('J/K/L shuttle', () => {
  let r = 0;
  r = shuttle(r, 'l');
  assert.equal(r, 1);
  r = shuttle(r, 'l');
  assert.equal(r, 2);
  r = shuttle(shuttle(r, 'l'), 'l');
  assert.equal(r, 8);
  assert.equal(shuttle(r, 'l'), 8);
  assert.equal(shuttle(r, 'j'), -1);
  assert.equal(shuttle(r, 'k'), 0);
});

test('snapping: nearest within the threshold, the playhead wins ties, a moved block keeps its length', () => {
  const points = snapPoints({ playhead: 10, clicks: [10, 12.2], segments: [[0, 5], [7, 20]], blocks: [{ id: 'a', start: 14, end: 16 }, { id: 'self', start: 1, end: 2 }], exclude: 'self' });
  assert.ok(!points.some((p) => p.t === 1 || p.t === 2), 'own edges excluded');
  const th = thresholdSeconds(100, 8); // 0.08 s at 100 px/s
  const cases = [
    [10.05, 10, 'playhead'],
    [12.25, 12.2, 'click'],
    [6.96, 7, 'edge'],
    [13.95, 14, 'block'],
    [11, 11, null],
  ];
  for (const [t, want, kind] of cases) {
    const s = snapTime(t, points, th);
    near(s.t, want, `snap ${t}`);
    assert.equal(s.target ? s.target.kind : null, kind);
  }
  const moved = snapMove(9.97, 11.97, points, th);
  near(moved.start, 10, 'start snapped');
  near(moved.end, 12, 'length kept');
});

test('a fitted timeline fits the whole film again when its width changes; a zoomed one keeps its scale', () => {
  // Fitted before the track area had its real width (narrower once a scroll bar came).
  let v = fitView(58.6, 1000);
  v = resizeView(v, 640);
  assert.ok(Math.abs(timeToX(v, 58.6) - 640) < 1e-6, `the film ends at ${timeToX(v, 58.6)} px of 640`);
  v = resizeView(v, 1200);
  assert.ok(Math.abs(timeToX(v, 58.6) - 1200) < 1e-6);
  const zoomed = zoomAt(v, 3, 0);
  assert.equal(zoomed.fit, false);
  assert.equal(resizeView(zoomed, 600).pxPerSec, zoomed.pxPerSec);
  // Zoomed out as far as it goes, it is fitted again.
  assert.equal(zoomAt(zoomed, 1 / 10, 0).fit, true);
});

test('a click at the very edge of the ruler is the start or the end of the recording', () => {
  const v = fitView(58.6, 640);
  const cases = [[0, 0], [2, 0], [5, 0], [320, xToTime(v, 320)], [636, 58.6], [640, 58.6], [650, 58.6]];
  for (const [x, want] of cases) assert.ok(Math.abs(timeAtX(v, x) - want) < 1e-9, `${x} px: ${timeAtX(v, x)}`);
  // Scrolled into the middle, the view's left edge is not the start.
  const mid = clampView({ ...zoomAt(v, 4, 320) });
  assert.ok(timeAtX(mid, 1) > 5);
});
