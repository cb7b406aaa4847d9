import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cameraSample } from '../../src/pages/editor/preview/camera.js';

// The automatic plan of a 10 s recording: the camera drifts right at zoom 1.6.
const frames = Array.from({ length: 600 }, (_, i) => ({ cx: 700 + i, cy: 500, zoom: 1.6 }));
const media = { srcW: 1920, srcH: 1080, fxonly: false, plan: { segments: [], preview: { fps: 60, frames } } };
const docWith = (camera) => ({ exportOptions: { aspect: '16:9' }, camera: { strength: 0.7, offsetMs: 0, cleared: [], ...camera } });
const own = { id: 'a1', start: 3, end: 6, zoom: 2.5, x: 0.25, y: 0.5, ease: 0.5, focusSet: true };

test('the preview camera: the person\'s own block holds its view, the automatic plan goes on around it', () => {
  const auto = docWith({ mode: 'auto', segments: [own] });
  // Outside the block: the plan's own frame, following the work as with no block at all.
  for (const t of [1, 2.99, 6, 8]) assert.deepEqual(cameraSample(auto, media, t), cameraSample(docWith({ mode: 'auto', segments: [] }), media, t), `t=${t}`);
  assert.deepEqual(cameraSample(auto, media, 8), { cx: 700 + 480, cy: 500, zoom: 1.6 });
  // Inside: zoom 2.5 is a 768x432 view, centred a quarter across (480 px).
  const held = cameraSample(auto, media, 4.5);
  assert.ok(Math.abs(held.zoom - 2.5) < 1e-9 && Math.abs(held.cx - 480) < 1e-6 && Math.abs(held.cy - 540) < 1e-6, JSON.stringify(held));
  // The manual camera draws the blocks over a still camera: nothing of the plan.
  assert.deepEqual(cameraSample(docWith({ mode: 'manual', segments: [own] }), media, 8), { cx: 960, cy: 540, zoom: 1 });
});

test('the preview camera of a vertical film keeps an own block inside the card the camera is planned in', () => {
  // A 9:16 film of a 16:9 screen: the automatic camera's view has the card's shape
  // (1080 * 0.92 / (1920 * 0.7) wide for 1 high), so zoom 2 shows about 399.2 x 540 source
  // pixels and a block asked at the left edge is centred half that width in.
  const doc = { exportOptions: { aspect: '9:16' }, camera: { mode: 'auto', segments: [{ ...own, x: 0, zoom: 2 }], cleared: [] } };
  const cam = cameraSample(doc, media, 4.5, { W: 1080, H: 1920 });
  assert.ok(Math.abs(cam.cx - (1080 * (1080 * 0.92) / (1920 * 0.7)) / 4) < 1e-6 && cam.zoom === 2, JSON.stringify(cam));
});
