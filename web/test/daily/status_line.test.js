import { test } from 'node:test';
import assert from 'node:assert/strict';
import strings from '../../src/pages/daily/strings.js';

// The day browser's status line puts the running time beside the day's totals ("… · 1
// segment · 4 min recorded"): in every language the words that name the two figures
// differ, so the one is not read for the other.
test('the running time and the recorded total are named apart in every language', () => {
  for (const [lang, table] of Object.entries(strings)) {
    const running = table['daily.rec.running'].replace('{elapsed}', '').trim();
    assert.ok(running.length > 0, lang);
    for (const key of ['daily.rec.health', 'daily.rec.health1']) {
      const health = table[key];
      assert.ok(!health.includes(running), `${lang}: "${running}" also names a figure of ${key}: ${health}`);
      for (const word of health.split('·').map((w) => w.replace(/\{\w+\}/g, '').trim()).filter(Boolean))
        assert.ok(!running.includes(word), `${lang}: "${word}" of ${key} also names the running time: ${running}`);
    }
  }
});
