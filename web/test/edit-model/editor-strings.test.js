import { test } from 'node:test';
import assert from 'node:assert/strict';
import strings from '../../src/pages/editor/strings.js';

test('every editor text has English and Chinese, with the same placeholders', () => {
  const en = Object.keys(strings.en);
  const zh = Object.keys(strings.zh);
  assert.deepEqual(en.filter((k) => !(k in strings.zh)), []);
  assert.deepEqual(zh.filter((k) => !(k in strings.en)), []);
  const names = (s) => [...String(s).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const k of en) assert.deepEqual(names(strings.zh[k]), names(strings.en[k]), k);
  for (const k of zh) assert.ok(String(strings.zh[k]).trim(), `${k} is empty`);
});
