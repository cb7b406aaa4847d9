// The preview frame's shadow, drawn by the page from the theme's CSS shadow list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseShadows, shadowMargin, drawFrameShadow } from '../../src/pages/editor/preview/frame-shadow.js';

test('the theme shadow lists are read layer by layer', () => {
  const rows = [
    ['0 1px 3px rgba(0, 0, 0, .4), 0 4px 16px rgba(0, 0, 0, .3)', [{ x: 0, y: 1, blur: 3, spread: 0, color: 'rgba(0, 0, 0, .4)' }, { x: 0, y: 4, blur: 16, spread: 0, color: 'rgba(0, 0, 0, .3)' }]],
    [' rgba(0,0,0,0.08) 0 1px 3px ', [{ x: 0, y: 1, blur: 3, spread: 0, color: 'rgba(0,0,0,0.08)' }]],
    ['2px -3px 0 1px #0003', [{ x: 2, y: -3, blur: 0, spread: 1, color: '#0003' }]],
    ['0 0 4px', [{ x: 0, y: 0, blur: 4, spread: 0, color: 'rgba(0, 0, 0, 1)' }]],
    ['inset 0 0 0 1px red, 0 2px 4px black', [{ x: 0, y: 2, blur: 4, spread: 0, color: 'black' }]],
    ['none', []],
    ['', []],
    [undefined, []],
    ['0 1px 3px red blue', []],
    ['1px', []],
  ];
  for (const [text, want] of rows) assert.deepEqual(parseShadows(text), want, String(text));
});

test('the margin holds the farthest layer with its blur', () => {
  assert.equal(shadowMargin(parseShadows('0 1px 3px #000, 0 4px 16px #000')), 22);
  assert.equal(shadowMargin([]), 2);
});

// A canvas whose context notes what is drawn.
function fakeCanvas() {
  const calls = [];
  const g = new Proxy(
    { calls },
    {
      get: (o, k) => (k in o ? o[k] : (...a) => calls.push([k, ...a])),
      set: (o, k, v) => (calls.push([`=${String(k)}`, v]), true),
    },
  );
  return { width: 0, height: 0, style: {}, getContext: () => g, calls };
}

test('the shadow canvas covers the frame and its margin in device pixels, and leaves the frame itself clear', () => {
  const c = fakeCanvas();
  drawFrameShadow(c, { w: 800, h: 450, r: 6, layers: parseShadows('0 4px 16px rgba(0, 0, 0, .3)'), dpr: 2 });
  const m = 22;
  assert.deepEqual([c.width, c.height, c.style.width, c.style.height], [(800 + 2 * m) * 2, (450 + 2 * m) * 2, `${800 + 2 * m}px`, `${450 + 2 * m}px`]);
  assert.equal(c.style.left, `calc(50% - ${400 + m}px)`);
  // The engine does not scale a shadow by the transform: blur and offset are in device pixels.
  assert.ok(c.calls.some(([k, v]) => k === '=shadowBlur' && v === 32));
  assert.ok(c.calls.some(([k, v]) => k === '=shadowOffsetY' && v === 8));
  const clear = c.calls.findIndex(([k, v]) => k === '=globalCompositeOperation' && v === 'destination-out');
  assert.ok(clear > 0 && c.calls.slice(clear).some(([k]) => k === 'fill'));
});
