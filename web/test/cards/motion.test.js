import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkRecipe, specOf, layoutLayers, layerAt, bakeBody, frameCount, cardPath, LOOKS, sameMotionCardAt, missingMotionCards, repointInserts } from '../../src/lib/cards/motion.js';
import { openProject, exportOf } from '../panels/fixture.js';

test('recipes are checked in plain words', () => {
  const table = [
    [{ style: 'riseTitle', title: 'Setup' }, []],
    [{ style: 'fancy', title: 'x' }, ['style must be one of']],
    [{ style: 'riseTitle', title: 'x'.repeat(25) }, ['title is 25 characters; at most 24']],
    [{ style: 'riseTitle' }, ['title is required']],
    [{ title: 'x', spec: { layers: [{ text: 'no title here' }] } }, ['must use "{title}"']],
    [{ title: 'x', spec: { duration: 30, layers: [{ text: '{title}', y: 2 }] } }, ['duration must be 1–10', 'y must be 0–1']],
  ];
  for (const [recipe, want] of table) {
    const got = checkRecipe(recipe);
    assert.equal(got.length, want.length, JSON.stringify(got));
    want.forEach((w, i) => assert.ok(got[i].includes(w), `${got[i]} ∌ ${w}`));
  }
});

test('the layout shrinks a long title to fit the width, never below 40 %', () => {
  const measure = (text, px) => [...text].length * px * 0.6;
  const recipe = { style: 'riseTitle', title: 'A fairly long chapter title', subtitle: '', label: 'Part 1' };
  const layers = layoutLayers(specOf(recipe), recipe, { w: 1280, h: 720, measure });
  assert.deepEqual(layers.map((l) => l.text), ['Part 1', 'A fairly long chapter title']);
  const title = layers[1];
  assert.ok(measure(title.text, title.px) <= 1280 * 0.88, 'fits');
  assert.ok(title.px < 72 && title.px >= 28, `size ${title.px}`);
  const huge = layoutLayers({ layers: [{ text: '{title}', size: 0.1 }] }, { title: 'W'.repeat(200) }, { w: 100, h: 720, measure });
  assert.equal(huge[0].px, Math.round(72 * 0.4));
  for (const look of LOOKS) assert.ok(specOf({ style: look }).layers.some((l) => l.text === '{title}'), look);
});

test('layers enter, hold and leave over the card', () => {
  const rise = { text: 'Hello', enter: 'rise', at: 0.2 };
  assert.equal(layerAt(rise, 0, 3).opacity, 0);
  assert.ok(layerAt(rise, 0.3, 3).dy > 0);
  assert.deepEqual(layerAt(rise, 1.5, 3), { opacity: 1, dy: 0, scale: 1, chars: 5 });
  assert.equal(layerAt(rise, 3, 3).opacity, 0);
  const type = { text: 'Typing', enter: 'type', at: 0 };
  assert.equal(layerAt(type, 0.2, 3).chars, 2);
  assert.equal(layerAt(type, 2, 3).chars, 6);
});

test('the bake body is the head length, the head and the frames', () => {
  const frames = [new Uint8Array([0xff, 0xd8, 1]), new Uint8Array([0xff, 0xd8, 2, 3])];
  const body = bakeBody({ outPath: '/rec/demo_card_ins1.mp4', fps: 30, frames });
  const n = body[0] | (body[1] << 8) | (body[2] << 16) | (body[3] << 24);
  const head = JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n)));
  assert.deepEqual(head, { outPath: '/rec/demo_card_ins1.mp4', fps: 30, frames: 2 });
  assert.deepEqual([...body.subarray(4 + n)], [0xff, 0xd8, 1, 0xff, 0xd8, 2, 3]);
  assert.equal(frameCount(3), 90);
  assert.equal(frameCount(100), 480);
  assert.equal(cardPath('/rec/my demo.mp4', 'ins/1'), '/rec/my demo_card_ins1.mp4');
});

test('cover and outro reach the export', () => {
  const m = openProject(30);
  assert.equal(exportOf(m).coverData, undefined);
  m.apply([{ op: 'set_ends', coverData: '/rec/cover.png', coverDuration: 20, coverTransition: 'white', outroType: 'graphic', outroData: 'data:image/png;base64,AAAA' }]);
  const a = exportOf(m);
  assert.deepEqual([a.coverData, a.coverDuration, a.coverTransition, a.outroType, a.outroData], ['/rec/cover.png', 10, { style: 'white', duration: 0.5 }, 'graphic', 'data:image/png;base64,AAAA']);
  assert.equal(m.apply([{ op: 'set_ends', coverTransition: 'spin' }]).rejected.length, 1);
});

test('chapter suggestions start at the joins, else at the longest pauses, never closer than the gap', async () => {
  const { suggestChapters } = await import('../../src/lib/cards/chapters.js');
  const cuts = suggestChapters({ kept: [[0, 30], [40, 50], [55, 120]], duration: 120 });
  assert.deepEqual(cuts.map((c) => c.t), [0, 40], 'the join at 55 s is within 20 s of 40 s');
  const pauses = suggestChapters({ kept: null, pauses: [[10, 11], [50, 54], [60, 62], [100, 101.5]], duration: 120 });
  assert.deepEqual(pauses.map((c) => c.t), [0, 52, 100.75], 'the 61 s pause is too close to the 52 s one');
  assert.deepEqual(suggestChapters({ kept: [], duration: 0 }), []);
});

test('step badges on a card reach the export with the guide-panel colour the export needs for them', () => {
  const m = openProject(30);
  m.apply([{ op: 'add_insert', id: 'c1', t: 5, path: '/rec/step.png', duration: 3 }, { op: 'add_insert', id: 'c2', t: 9, path: '/rec/plain.png', duration: 2 }]);
  let r = m.apply([{ op: 'set_card_badges', id: 'c1', badges: [{ x: 0.2, y: 1.4, num: 1 }, { x: 0.6, y: 0.3, color: 'red', stroke: 0.004 }] }]);
  assert.deepEqual(r.rejected, []);
  const cards = exportOf(m).inserts;
  assert.deepEqual(cards[0].badges, [{ x: 0.2, y: 1, num: 1, color: '#ff4d4f' }, { x: 0.6, y: 0.3, num: 2, color: '#ff4d4f', stroke: 0.004 }]);
  assert.equal(cards[0].guide_panel, '#000000');
  assert.equal('badges' in cards[1] || 'guide_panel' in cards[1], false, 'a card without badges is not marked for the guide panel');
  // Undo takes them off again; an empty list clears them; bad input is refused whole.
  m.undo();
  assert.equal('badges' in exportOf(m).inserts[0], false);
  for (const bad of [{ id: 'nope', badges: [] }, { id: 'c1', badges: [{ x: 'a', y: 0 }] }, { id: 'c1', badges: 'x' }, { id: 'c1', badges: [], panel: 'blue' }]) {
    assert.equal(m.apply([{ op: 'set_card_badges', ...bad }]).rejected.length, 1, JSON.stringify(bad));
  }
  m.apply([{ op: 'set_card_badges', id: 'c1', badges: [{ x: 0.5, y: 0.5 }], panel: '#223344' }]);
  assert.equal(exportOf(m).inserts[0].guide_panel, '#223344');
  m.apply([{ op: 'set_card_badges', id: 'c1', badges: [] }]);
  assert.equal('guide_panel' in exportOf(m).inserts[0], false);
});

test('a second press of Add finds the motion card it already made at the playhead', () => {
  const recipe = { style: 'riseTitle', title: 'Chapter one', subtitle: '', label: '' };
  const inserts = [
    { id: 'a', t: 3, motion: { ...recipe } },
    { id: 'b', t: 9, path: '/x.png' },
  ];
  const cases = [
    ['the same card at the same time', 3.01, recipe, 'a'],
    ['another time', 5, recipe, null],
    ['another title', 3, { ...recipe, title: 'Chapter two' }, null],
    ['another look', 3, { ...recipe, style: LOOKS.find((l) => l !== 'riseTitle') }, null],
    ['a picture card is no motion card', 9, recipe, null],
  ];
  for (const [name, at, r, want] of cases) assert.equal(sameMotionCardAt(inserts, at, r)?.id ?? null, want, name);
});

test('a motion card whose clip was removed is found and its export path repointed', async () => {
  // Without a path the head leaves the choice to the back end (its own card area).
  const body = bakeBody({ fps: 30, frames: [new Uint8Array([0xff, 0xd8])] });
  const n = body[0] | (body[1] << 8);
  assert.deepEqual(JSON.parse(new TextDecoder().decode(body.subarray(4, 4 + n))), { fps: 30, frames: 1 });

  const inserts = [
    { id: 'a', path: '/data/cards/aa.mp4', motion: { style: 'riseTitle', title: 'Kept' } },
    { id: 'b', path: '/data/cards/bb.mp4', motion: { style: 'riseTitle', title: 'Swept' } },
    { id: 'c', path: '/rec/gone.png' },
  ];
  const present = new Set(['/data/cards/aa.mp4']);
  const gone = await missingMotionCards(inserts, async (p) => present.has(p));
  assert.deepEqual(gone.map((c) => c.id), ['b']); // a missing picture is not a card to bake
  assert.deepEqual(await missingMotionCards(undefined, async () => false), []);

  const request = [{ image_path: '/data/cards/aa.mp4', time: 1 }, { image_path: '/data/cards/bb.mp4', time: 4 }, { image_path: '/rec/gone.png', time: 6 }];
  const out = repointInserts(request, { '/data/cards/bb.mp4': '/data/cards/cc.mp4' });
  assert.deepEqual(out.map((r) => r.image_path), ['/data/cards/aa.mp4', '/data/cards/cc.mp4', '/rec/gone.png']);
  assert.equal(out[1].time, 4);
  assert.equal(repointInserts(undefined, { x: 'y' }), undefined);
});
