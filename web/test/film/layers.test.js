import { test } from 'node:test';
import assert from 'node:assert/strict';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';
import { installAnnotations } from '../../src/lib/annotations/stickers.js';
import { buildFilm, frameAt, captionLayout, placeSticker, mapPoint } from '../../src/lib/film/layers.js';
import { exportGeometry } from '../../src/lib/film/geometry.js';
import { cursorAt, clickRipples, drawsCursor } from '../../src/lib/film/cursor.js';

const SRC = { w: 1920, h: 1080 };

function film(ops, duration = 20) {
  const registry = coreRegistry();
  installAnnotations(registry);
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/rec/a.mp4', duration }) });
  const r = m.apply(ops);
  assert.deepEqual(r.rejected, []);
  return { f: buildFilm(registry, m.doc, { src: SRC }), doc: m.doc };
}

test('what the film holds at a time: cards hold the frame, captions and annotations keep to their own clocks', () => {
  const { f } = film([
    { op: 'add_insert', t: 0, path: '/c/title.png', duration: 2 },
    { op: 'del_range', start: 3, end: 5 },
    { op: 'add_insert', t: 20, path: '/c/end.png', duration: 1.5 },
    { op: 'add_text', t: 1, dur: 3, en: 'across the cut' },
    { op: 'add_box', start: 6, end: 8, x: 0.1, y: 0.1, w: 0.2, h: 0.2 },
  ]);
  const cases = [
    // film time, card, caption up, box up, source frame
    { o: 0.5, card: '/c/title.png', caption: false, box: false, src: 0 },
    { o: 2.5, card: null, caption: false, box: false, src: 0.5 },
    { o: 3.2, card: null, caption: true, box: false, src: 1.2 },
    // the caption ends where the cut begins
    { o: 4.9, card: null, caption: true, box: false, src: 2.9 },
    { o: 5.1, card: null, caption: false, box: false, src: 5.1 },
    { o: 6.2, card: null, caption: false, box: true, src: 6.2 },
    { o: 19, card: null, caption: false, box: false, src: 19 },
    { o: 20.8, card: '/c/end.png', caption: false, box: false, src: 20 },
  ];
  for (const c of cases) {
    const fr = frameAt(f, c.o);
    assert.equal(fr.card ? fr.card.rec.image_path : null, c.card, `card at ${c.o}`);
    assert.equal(fr.captions.length > 0, c.caption, `caption at ${c.o}`);
    assert.equal(fr.stickers.length > 0, c.box, `box at ${c.o}`);
    assert.ok(Math.abs(fr.src - c.src) < 1e-6, `source ${fr.src} at ${c.o}`);
  }
  assert.equal(f.out.W, 1920);
  assert.equal(f.out.H, 1080);
});

test('a caption sits centred on its place, its lines 1.3 sizes apart, its plate around them', () => {
  const { f } = film([{ op: 'add_text', t: 1, dur: 2, en: 'one\ntwo', size: 40, y: 0.8, bg: true }, { op: 'set_export', resolution: 720 }]);
  const rec = f.texts[0];
  const lay = captionLayout(rec, f.out);
  assert.equal(lay.fs, 40); // sizes count at 720 lines
  assert.equal(lay.lines.length, 2);
  assert.equal(lay.lines[1].y - lay.lines[0].y, 52);
  assert.ok(Math.abs((lay.lines[0].y + lay.lines[1].y) / 2 - 0.8 * 720) < 1e-9);
  assert.ok(lay.plate && !lay.outlined);
  assert.ok(Math.abs(lay.plate.x + lay.plate.w / 2 - 640) <= 1 && Math.abs(lay.plate.y + lay.plate.h / 2 - 576) <= 1);
  // At 1080 lines the same caption is half as large again.
  assert.equal(captionLayout(rec, { W: 1920, H: 1080 }).fs, 60);
});

test('the camera: a zoomed frame floats as a rounded card over a backdrop; a wide recording sits in a band', () => {
  const out = { W: 1920, H: 1080 };
  const still = exportGeometry({ cx: 960, cy: 540, zoom: 1 }, { src: SRC, out });
  assert.deepEqual(still.crop, { x: 0, y: 0, w: 1920, h: 1080 });
  assert.deepEqual(still.panel, { x: 0, y: 0, w: 1920, h: 1080 });
  assert.equal(still.backdrop, false);
  const zoomed = exportGeometry({ cx: 1400, cy: 300, zoom: 2 }, { src: SRC, out });
  assert.deepEqual(zoomed.crop, { x: 920, y: 30, w: 960, h: 540 });
  assert.deepEqual(zoomed.panel, { x: 48, y: 27, w: 1824, h: 1026 });
  assert.equal(zoomed.backdrop, true);
  assert.equal(zoomed.radius, 28); // 16 at 1080 pixels wide
  // A 16:9 recording into a 9:16 film: a band with the phone's top and bottom kept free.
  const band = exportGeometry({ cx: 960, cy: 540, zoom: 1 }, { src: SRC, out: { W: 1080, H: 1920 } });
  assert.equal(band.letterbox, true);
  assert.equal(band.panel.x, 43);
  assert.ok(band.panel.y > 0.08 * 1920 && band.panel.y + band.panel.h < 0.78 * 1920);
  // With the automatic camera, the same band holds the recording's whole height where the
  // camera is, as the export draws it.
  const work = exportGeometry({ cx: 400, cy: 540, zoom: 1 }, { src: SRC, out: { W: 1080, H: 1920 }, smart: true });
  assert.deepEqual(work.crop, { x: 1, y: 0, w: 798, h: 1080 });
  assert.equal(work.panel.x, 43);
  assert.ok(work.panel.h > 0.65 * 1920 && work.panel.y + work.panel.h < 0.78 * 1920, JSON.stringify(work.panel));
  // Canvas mode: the card at its scale on the background.
  const canvas = exportGeometry({ cx: 960, cy: 540, zoom: 1 }, { src: SRC, out, canvas: { scale: 0.8, follow: 1 } });
  assert.deepEqual(canvas.panel, { x: 192, y: 108, w: 1536, h: 864 });
});

test('an annotation that follows the scene grows and moves with the camera', () => {
  const { f } = film([{ op: 'add_box', start: 0, end: 5, x: 0.45, y: 0.45, w: 0.1, h: 0.1 }]);
  const rec = f.stickers[0];
  const at = (cam) => {
    const g = exportGeometry(cam, { src: SRC, out: f.out });
    return placeSticker({ ...g, out: f.out, src: SRC }, rec, 1);
  };
  const whole = at({ cx: 960, cy: 540, zoom: 1 });
  const twice = at({ cx: 960, cy: 540, zoom: 2 });
  assert.ok(Math.abs(whole.cx - 960) < 1e-6 && Math.abs(whole.w - 192) < 0.1, JSON.stringify(whole));
  assert.ok(Math.abs(twice.cx - 960) < 1e-6, 'stays under the camera centre');
  assert.ok(Math.abs(twice.w / whole.w - 2 * 0.95) < 0.01, `grows with the zoom (card 5% inside): ${twice.w / whole.w}`);
  const panned = at({ cx: 1400, cy: 540, zoom: 2 });
  assert.ok(panned.cx < twice.cx - 500, 'moves away as the camera pans');
  const g = exportGeometry({ cx: 1400, cy: 540, zoom: 2 }, { src: SRC, out: f.out });
  const corner = mapPoint(g, g.crop.x, g.crop.y);
  assert.deepEqual(corner, { x: g.panel.x, y: g.panel.y });
});

test('the drawn cursor rests, then moves late; before the first sample there is none; clicks ripple for their time', () => {
  const log = { raw_t: [0.5, 0.6, 2.6], raw_x: [100, 200, 600], raw_y: [100, 100, 300], raw_type: [0, 2, 0], raw_cursor: [0, 0, 1] };
  assert.equal(cursorAt(log, 0.2), null);
  const near = (p, x, y) => assert.ok(Math.abs(p.x - x) < 1e-6 && Math.abs(p.y - y) < 1e-6, JSON.stringify(p));
  near(cursorAt(log, 0.55), 150, 100); // 100 ms apart: straight between
  near(cursorAt(log, 2.0), 200, 100); // a 2 s gap: at rest until its last 120 ms
  const late = cursorAt(log, 2.55);
  assert.ok(late.x > 400 && late.x < 600);
  assert.deepEqual(cursorAt(log, 9), { x: 600, y: 300, kind: 1 });
  assert.deepEqual(clickRipples(log, 0.85, 500).map((r) => Math.round(r.p * 100)), [50]);
  assert.deepEqual(clickRipples(log, 1.2, 500), []);
  // One cursor: none drawn over a recording with its own.
  const doc = { cursor: { composite: true } };
  assert.equal(drawsCursor(doc, { cursor_images: ['data:image/png;base64,x'] }), true);
  assert.equal(drawsCursor(doc, { cursor_images: ['data:image/png;base64,x'], cursor_baked: true }), false);
  assert.equal(drawsCursor(doc, { cursor_images: [null] }), false);
});
