import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cardBar, draggedCardTime } from '../../src/lib/timeline/card-drag.js';
import { snapPoints } from '../../src/lib/timeline/snap.js';
import { coreRegistry } from '../../src/lib/edit-model/core.js';
import { createEditModel } from '../../src/lib/edit-model/model.js';
import { createProject } from '../../src/lib/edit-model/document.js';

const near = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-6, `${msg}: ${a} != ${b}`);

test('a dragged card snaps by either edge of its bar like the blocks, and stays in the recording', () => {
  const cards = [{ id: 'c1', t: 4, duration: 3 }, { id: 'c2', t: 12, duration: 0.5 }];
  const points = snapPoints({
    playhead: 8,
    clicks: [15.05],
    segments: [[0, 10], [11, 20]],
    blocks: cards.map(cardBar),
    exclude: 'c1',
  });
  const opts = { points, threshold: 0.2, duration: 20 };
  const cases = [
    ['free', 1.5, 5.5],
    ['start to the playhead', 3.9, 8],
    ['end to a cut edge', 4.1, 8], // the bar is 2 s long: its end meets 10
    ['start to the end of another card', 8.45, 12.5], // c2's bar ends at 12.5
    ['start to a click', 11.1, 15.05],
    ['before the start', -9, 0],
    ['past the end', 30, 20],
  ];
  for (const [name, dt, want] of cases) near(draggedCardTime(cards[0], dt, opts).t, want, name);
  // Its own edges are no candidates: a small drag is not pulled back.
  const own = snapPoints({ blocks: cards.map(cardBar) });
  near(draggedCardTime(cards[0], 0.15, { points: own.filter((p) => p.t !== 4 && p.t !== 6), threshold: 0.2, duration: 20 }).t, 4.15, 'own edges');
});

test('a drag of a card is one undo step that moves only the card', () => {
  const registry = coreRegistry();
  const m = createEditModel({ registry, doc: createProject(registry, { sourcePath: '/r.mp4', duration: 20 }) });
  m.apply([{ op: 'add_insert', path: '/cards/title.png', t: 4, duration: 3 }]);
  const id = m.doc.inserts[0].id;
  const before = m.map().toOutput(10);
  for (const dt of [0.5, 1.2, 2.8]) m.apply([{ op: 'set_insert', id, t: draggedCardTime({ id, t: 4, duration: 3 }, dt, { duration: 20 }).t }], { coalesce: `card-move:${id}` });
  m.seal();
  near(m.doc.inserts[0].t, 6.8, 'moved');
  near(m.map().toOutput(10), before, 'the film after both places is unchanged');
  m.undo();
  near(m.doc.inserts[0].t, 4, 'one undo');
});
