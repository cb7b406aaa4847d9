import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseCursor, encodeCursor, largestEntry, CursorFormatError } from '../../src/lib/cursor/cur.js';
import { parseAni, encodeAni } from '../../src/lib/cursor/ani.js';
import { encodeGif, gifTiming, lzw } from '../../src/lib/cursor/gif.js';
import { tilt, ROLES } from '../../src/lib/cursor/roles.js';

const DATA = process.env.VELKARO_TESTDATA || '/work/shared/testdata';
const file = (name) => new Uint8Array(readFileSync(join(DATA, 'cursors', name)));
const px = (e, x, y) => Array.from(e.rgba.subarray((y * e.width + x) * 4, (y * e.width + x) * 4 + 4));

test('the project cursor files read with their sizes, hotspots and pixels', () => {
  const cases = [
    { name: 'pillow_deerstalker.cur', w: 32, h: 32, hot: [0, 0], pixels: [[10, 1, [0, 0, 0, 0]], [11, 1, [253, 254, 254, 1]], [16, 16, [84, 87, 86, 255]]] },
    { name: 'file-type_fixture.cur', w: 60, h: 60, hot: [0, 0], pixels: [] },
    // 1-bit and 8-bit pictures whose transparency comes from the AND mask.
    { name: 'pillow_mask_1.cur', rows: true },
    { name: 'pillow_mask_L.cur', rows: true },
  ];
  for (const c of cases) {
    const parsed = parseCursor(file(c.name));
    assert.equal(parsed.type, 2, c.name);
    const e = largestEntry(parsed);
    if (c.rows) {
      assert.deepEqual(px(e, 0, 0), [0, 0, 0, 255], `${c.name} row 0 black`);
      assert.deepEqual(px(e, 0, 1), [255, 255, 255, 255], `${c.name} row 1 white`);
      assert.equal(px(e, 0, 2)[3], 0, `${c.name} row 2 transparent`);
      assert.equal(px(e, 0, 3)[3], 0, `${c.name} row 3 transparent`);
      continue;
    }
    assert.equal(e.width, c.w, c.name);
    assert.equal(e.height, c.h, c.name);
    assert.deepEqual([e.hotspotX, e.hotspotY], c.hot, c.name);
    for (const [x, y, want] of c.pixels) assert.deepEqual(px(e, x, y), want, `${c.name} (${x},${y})`);
  }
});

test('broken cursor files are refused with a reason, never read past their end', () => {
  const real = file('pillow_deerstalker.cur');
  const cases = [
    ['header only, no pictures', file('pillow_no_cursors.cur'), /no pictures/],
    ['too short', real.subarray(0, 4), /too short/],
    ['directory cut off', real.subarray(0, 12), /directory/],
    ['picture cut off', real.subarray(0, 200), /past the end/],
    ['not a cursor', new TextEncoder().encode('GIF89a........'), /not a cursor/],
  ];
  for (const [what, bytes, reason] of cases) {
    assert.throws(() => parseCursor(bytes), (e) => e instanceof CursorFormatError && reason.test(e.message), what);
  }
});

test('a drawn picture written as a cursor reads back with its pixels and hotspot', () => {
  for (const [w, h, hx, hy] of [[32, 32, 5, 9], [48, 20, 47, 19], [256, 256, 128, 3], [2, 1, 1, 0]]) {
    const rgba = new Uint8Array(w * h * 4);
    for (let i = 0; i < w * h; i++) rgba.set([i % 251, (i * 7) % 256, 200, i % 3 === 0 ? 0 : 255 - (i % 50)], i * 4);
    const back = parseCursor(encodeCursor({ width: w, height: h, rgba, hotspotX: hx, hotspotY: hy })).entries[0];
    assert.deepEqual([back.width, back.height, back.hotspotX, back.hotspotY], [w, h, hx, hy]);
    assert.deepEqual(back.rgba, rgba);
  }
  assert.throws(() => encodeCursor({ width: 300, height: 32, rgba: new Uint8Array(300 * 32 * 4) }), /size/);
  assert.throws(() => encodeCursor({ width: 4, height: 4, rgba: new Uint8Array(10) }), /buffer/);
});

test('the project animated cursor reads with its frames, steps and timing', () => {
  const ani = parseAni(file('aniFileExtractor_test.ani'));
  assert.equal(ani.frames.length, 4);
  assert.equal(ani.steps.length, 20);
  assert.deepEqual([ani.width, ani.height], [32, 32]);
  assert.equal(ani.header.rate, 12);
  for (const s of ani.steps) assert.ok(s.frame < 4 && s.delayMs === 200);
  assert.equal(ani.frames[0].entries[0].width, 32);
});

test('frames written as an animated cursor read back with their delays and pictures', () => {
  const frame = (shade, hx) => {
    const rgba = new Uint8Array(16 * 16 * 4).fill(shade);
    return encodeCursor({ width: 16, height: 16, rgba, hotspotX: hx, hotspotY: 2 });
  };
  const bytes = encodeAni([{ cur: frame(40, 3), delayMs: 50 }, { cur: frame(90, 3), delayMs: 200 }, { cur: frame(140, 3), delayMs: 50 }], { title: 'spin' });
  const back = parseAni(bytes);
  assert.deepEqual(back.steps.map((s) => [s.frame, s.delayMs]), [[0, 50], [1, 200], [2, 50]]);
  assert.deepEqual([back.hotspotX, back.hotspotY], [3, 2]);
  assert.equal(back.frames[1].entries[0].rgba[0], 90);
  // Equal delays need no rate chunk: the header's rate applies to every step.
  const even = parseAni(encodeAni([{ cur: frame(1, 0), delayMs: 100 }, { cur: frame(2, 0), delayMs: 100 }]));
  assert.deepEqual(even.steps.map((s) => s.delayMs), [100, 100]);
  assert.throws(() => parseAni(bytes.subarray(0, bytes.length - 40)), /past the end/);
  assert.throws(() => encodeAni([]), /at least one frame/);
});

// A plain LZW decoder, to check what the encoder packs.
function unlzw(blocks, minCodeSize = 8) {
  const data = [];
  for (let at = 0; blocks[at]; at += blocks[at] + 1) data.push(...blocks.subarray(at + 1, at + 1 + blocks[at]));
  const clear = 1 << minCodeSize;
  let size = minCodeSize + 1;
  let dict = [];
  const reset = () => {
    dict = Array.from({ length: clear + 2 }, (_, i) => [i]);
    size = minCodeSize + 1;
  };
  reset();
  const out = [];
  let bitPos = 0;
  let prev = null;
  for (;;) {
    let code = 0;
    for (let i = 0; i < size; i++, bitPos++) code |= ((data[bitPos >> 3] >> (bitPos & 7)) & 1) << i;
    if (code === clear) {
      reset();
      prev = null;
      continue;
    }
    if (code === clear + 1) break;
    let entry = dict[code];
    if (!entry) entry = [...prev, prev[0]];
    out.push(...entry);
    if (prev) dict.push([...prev, entry[0]]);
    if (dict.length === 1 << size && size < 12) size++;
    prev = entry;
  }
  return out;
}

test('GIF frames pack losslessly, keep their delays and survive the code table filling up', () => {
  const noisy = Uint8Array.from({ length: 70000 }, (_, i) => (i * 2654435761) % 251);
  const runs = Uint8Array.from({ length: 5000 }, (_, i) => (i >> 6) % 3);
  for (const input of [noisy, runs, Uint8Array.of(7)]) assert.deepEqual(unlzw(lzw(input)), Array.from(input));
  const w = 20;
  const h = 10;
  const frames = [30, 120, 500].map((delayMs, n) => ({ delayMs, rgba: new Uint8Array(w * h * 4).map((_, i) => (i % 4 === 3 ? (i > 100 ? 255 : 0) : n * 80)) }));
  const gif = encodeGif(frames, w, h);
  assert.deepEqual(gifTiming(gif), { width: w, height: h, delays: [30, 120, 500] });
  assert.throws(() => encodeGif([{ rgba: new Uint8Array(4) }], w, h), /does not match/);
});

test('tilt turns about the hotspot and the roles are the 17 of a scheme', () => {
  const w = 9;
  const rgba = new Uint8Array(w * w * 4);
  rgba.set([255, 0, 0, 255], (4 * w + 8) * 4); // right of the centre
  const turned = tilt({ width: w, height: w, rgba, hotspotX: 4, hotspotY: 4 }, 90);
  assert.deepEqual(Array.from(turned.rgba.subarray((8 * w + 4) * 4, (8 * w + 4) * 4 + 4)), [255, 0, 0, 255]);
  assert.equal(ROLES.length, 17);
  assert.equal(new Set(ROLES.map((r) => r.type)).size, 17);
});

test('an edited role becomes a cursor or an animated cursor that reads back as drawn', async () => {
  const { blankRole, blankFrame, roleFile, roleFromCursorFile, clampHotspot } = await import('../../src/lib/cursor/editor-model.js');
  const role = blankRole(32);
  role.frames[0].rgba.set([10, 20, 30, 255], (7 * 32 + 5) * 4);
  role.hotspot = clampHotspot(role, 5, 7);
  const one = roleFile(role);
  assert.equal(one.ext, 'cur');
  const back = parseCursor(one.bytes).entries[0];
  assert.deepEqual([back.hotspotX, back.hotspotY], [5, 7]);
  assert.deepEqual(px(back, 5, 7), [10, 20, 30, 255]);
  role.frames.push({ ...blankFrame(32, 5) }, blankFrame(32, 300));
  const anim = roleFile(role);
  assert.equal(anim.ext, 'ani');
  // Delays below a display frame are raised to one (a 5 ms frame is never shown).
  assert.deepEqual(parseAni(anim.bytes).steps.map((s) => s.delayMs), [100, 17, 300]);
  // The project's own files open in the editor at the editor's size, hotspot scaled.
  const reopened = roleFromCursorFile(file('aniFileExtractor_test.ani'), 64);
  assert.equal(reopened.frames.length, 20);
  assert.equal(reopened.frames[0].rgba.length, 64 * 64 * 4);
  const wide = roleFromCursorFile(file('file-type_fixture.cur'), 32);
  assert.deepEqual(wide.hotspot, { x: 0, y: 0 });
  assert.deepEqual(clampHotspot(role, 40, -3), { x: 31, y: 0 });
});
