import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, existsSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const panels = join(dirname(fileURLToPath(import.meta.url)), '../../src/pages/editor/panels');
const names = (s) => [...String(s).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test('every media panel text has English and Chinese with the same placeholders, and no key is shared', async () => {
  const seen = new Map();
  const dirs = readdirSync(panels, { withFileTypes: true }).filter((d) => d.isDirectory() && existsSync(join(panels, d.name, 'strings.js')));
  assert.ok(dirs.length >= 8, 'the eight panels have strings');
  for (const d of dirs) {
    const { default: s } = await import(join(panels, d.name, 'strings.js'));
    const en = Object.keys(s.en);
    assert.deepEqual(en.filter((k) => !(k in s.zh)), [], `${d.name}: missing in Chinese`);
    assert.deepEqual(Object.keys(s.zh).filter((k) => !(k in s.en)), [], `${d.name}: missing in English`);
    for (const k of en) {
      assert.deepEqual(names(s.zh[k]), names(s.en[k]), `${d.name} ${k}`);
      assert.ok(String(s.zh[k]).trim() && String(s.en[k]).trim(), `${d.name} ${k} is empty`);
      assert.ok(!seen.has(k), `${k} is in ${seen.get(k)} and ${d.name}`);
      seen.set(k, d.name);
    }
  }
});
