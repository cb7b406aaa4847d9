// The "not available in this build" rows: a refusal reply or a rejected call shows the
// program's own text; an answer of nothing says the feature is a stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { tryFeature } from '../../src/pages/home/tabs/general/answer.js';

test('a stand-in feature’s answer as the row shows it', async () => {
  const cases = [
    [() => Promise.resolve({ success: false, error: 'hiding the pointer is not available yet' }), { ok: false, text: 'hiding the pointer is not available yet' }],
    [() => Promise.reject('Steam not available in this build'), { ok: false, text: 'Steam not available in this build' }],
    [() => Promise.resolve(null), { ok: true, text: '' }],
  ];
  for (const [call, want] of cases) assert.deepEqual(await tryFeature(call), want);
});
