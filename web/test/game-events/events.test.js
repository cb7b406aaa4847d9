import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventsFromReview, visibleEvents } from '../../src/lib/game-events/events.js';

test('a review\'s timed moments become scored events; kills and deaths always show', () => {
  const review = {
    summary: 'a fight',
    kills: [{ t: 12.5, name: 'Boar', score: 30 }],
    deaths: [{ videoMs: 40000 }],
    loot: [{ time: 20, item: 'Sword', score: 70 }, { time: 999, name: 'late' }],
    quests: [{ videoSec: 5, label: 'Turn in', score: 20 }],
  };
  const events = eventsFromReview(review, 300);
  assert.deepEqual(events.map((e) => [e.t, e.kind, e.score]), [[5, 'quest', 20], [12.5, 'kill', 30], [20, 'loot', 70], [40, 'death', 100]]);
  assert.deepEqual(visibleEvents(events, 40).map((e) => e.kind), ['kill', 'loot', 'death']);
  assert.deepEqual(eventsFromReview(null), []);
});
