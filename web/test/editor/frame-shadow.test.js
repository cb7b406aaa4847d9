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

test('the shadow canvas covers the frame and its margin in device pixels, tiled by the slices of a small shadow', () => {
  for (const [w, h, dpr] of [[800, 450, 2], [1279, 719, 1.25], [808, 454.5, 1], [40, 900, 1]]) {
    const c = fakeCanvas();
    const made = [];
    drawFrameShadow(c, { w, h, r: 6, layers: parseShadows('0 1px 3px rgba(0, 0, 0, .4), 0 4px 16px rgba(0, 0, 0, .3)'), dpr, canvas: () => (made.push(fakeCanvas()), made.at(-1)) });
    const m = 22;
    const pw = Math.round((w + 2 * m) * dpr);
    const ph = Math.round((h + 2 * m) * dpr);
    assert.deepEqual([c.width, c.height, c.style.width, c.style.height], [pw, ph, `${w + 2 * m}px`, `${h + 2 * m}px`]);
    assert.equal(c.style.left, `calc(50% - ${(w + 2 * m) / 2}px)`);
    // The small shadow is blurred in device pixels: the engine does not scale a shadow by
    // the transform.
    assert.equal(made.length, 1);
    const small = made[0];
    assert.ok(small.width < pw || small.height < ph);
    assert.ok(small.calls.some(([k, v]) => k === '=shadowBlur' && v === 16 * dpr));
    assert.ok(small.calls.some(([k, v]) => k === '=shadowOffsetY' && v === 4 * dpr));
    const clear = small.calls.findIndex(([k, v]) => k === '=globalCompositeOperation' && v === 'destination-out');
    assert.ok(clear > 0 && small.calls.slice(clear).some(([k]) => k === 'fill'));
    // The slices fill the canvas: inside it, none over another, no pixel left out.
    const slices = c.calls.filter(([k]) => k === 'drawImage').map(([, , ...a]) => a);
    let area = 0;
    for (const [sx, sy, sl, sm, dx, dy, dl, dm] of slices) {
      assert.ok(sx >= 0 && sy >= 0 && sx + sl <= small.width && sy + sm <= small.height, 'source inside the small shadow');
      assert.ok(dx >= 0 && dy >= 0 && dx + dl <= pw && dy + dm <= ph, 'slice inside the canvas');
      area += dl * dm;
    }
    assert.equal(area, pw * ph, `${w}x${h}@${dpr}`);
  }
});

test('a frame no bigger than its corners is blurred whole', () => {
  const c = fakeCanvas();
  drawFrameShadow(c, { w: 60, h: 40, r: 6, layers: parseShadows('0 4px 16px #0004'), canvas: () => assert.fail('no small shadow') });
  assert.ok(c.calls.some(([k, v]) => k === '=shadowBlur' && v === 16));
  assert.ok(!c.calls.some(([k]) => k === 'drawImage'));
});
