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

test('the Chinese texts punctuate in full width next to Chinese words and placeholders', () => {
  const ascii = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef}][:,;?!]|[:,;?!][\u3400-\u9fff{]/u;
  const cases = [
    ['一:二', true],
    ['问题:{list}', true],
    ['{n},再', true],
    ['问题：{list}，再', false],
    ['Ctrl+S:save', false],
  ];
  for (const [text, bad] of cases) assert.equal(ascii.test(text), bad, text);
  assert.deepEqual(Object.entries(strings.zh).filter(([, v]) => ascii.test(v)).map(([k]) => k), []);
});
