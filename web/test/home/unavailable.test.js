// The "not available in this build" rows: a refusal reply or a rejected call shows the
// program's own text; an answer of nothing says the feature is a stand-in.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { tryFeature } from '../../src/pages/home/tabs/general/answer.js';

test('a stand-in feature’s answer as the row shows it', async () => {
  const cases = [
    [() => Promise.resolve({ success: false, error: '隐藏光标功能正在开发中，暂不可用' }), { ok: false, text: '隐藏光标功能正在开发中，暂不可用' }],
    [() => Promise.reject('Steam not available in this build'), { ok: false, text: 'Steam not available in this build' }],
    [() => Promise.resolve(null), { ok: true, text: '' }],
  ];
  for (const [call, want] of cases) assert.deepEqual(await tryFeature(call), want);
});
