// The page-to-command contract made from src/kernel/commands.json: the committed wrappers
// are the catalogue's, each wrapper calls its own command, and a malformed catalogue is
// refused (names-once.test.js holds that nothing else names a command).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { readCatalogue, writePages, cataloguePath } from '../../scripts/commands.mjs';
import { setShell } from '../../src/kit/bridge.js';

const table = readCatalogue();

test('the committed wrappers and names are what the catalogue makes', () => {
  assert.deepEqual(writePages(table, { check: true }), [], 'run: node web/scripts/commands.mjs pages');
});

test('every wrapper of the catalogue calls its own command and no other', async () => {
  const calls = [];
  setShell({ label: 'settings', assetBase: null, invoke: (cmd, args) => (calls.push([cmd, args]), Promise.resolve(null)), listen: () => () => {} });
  try {
    for (const c of table.commands) {
      for (const w of c.page ?? []) {
        const mod = await import(`../../src/kit/commands/${w.in}.js`);
        assert.equal(typeof mod[w.js], 'function', `${w.in}.js has no ${w.js}`);
        calls.length = 0;
        // Placeholder arguments: a text, an options record, a list of bytes.
        await mod[w.js]('a', {}, 'c', 'd');
        assert.deepEqual(calls.map(([cmd]) => cmd), [c.name], `${w.in}.js ${w.js}`);
      }
    }
  } finally {
    setShell(null);
  }
});

test('a malformed catalogue is refused, naming the row', (t) => {
  const base = JSON.parse(readFileSync(cataloguePath, 'utf8'));
  const dir = mkdtempSync(join(tmpdir(), 'commands-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const row = (extra) => ({ name: 'file_exists', module: 'app', kind: 'sync', ...extra });
  const cases = [
    [[row(), row()], /listed twice/],
    [[row({ name: 'FileExists' })], /snake_case/],
    [[row({ kind: 'lane' })], /"kind" must be one of/],
    [[row({ kind: 'async', lane: true })], /lane command/],
    [[row({ module: 'nowhere' })], /not a module of LAYERS/],
    [[row({ page: [{ in: 'nowhere', js: 'fileExists', args: ['path'] }] })], /names no page/],
    [[row({ page: [{ in: 'editor', js: 'file_exists', args: ['path'] }] })], /camelCase/],
    [[row({ page: [{ in: 'editor', js: 'fileExists', args: { spread: 'path' } }] })], /none of the forms/],
    [[row({ page: [{ in: 'editor', js: 'fileExists', args: ['path'] }, { in: 'editor', js: 'fileExists', args: [] }] })], /twice/],
    // A shaped wrapper its page's shaped file does not define.
    [[row({ page: [{ in: 'editor', js: 'fileExists', shaped: true }] })], /shaped\/editor\.js exports/],
  ];
  for (const [commands, fault] of cases) {
    const path = join(dir, 'commands.json');
    writeFileSync(path, JSON.stringify({ pages: base.pages, commands }));
    assert.throws(() => readCatalogue(path), fault, JSON.stringify(commands));
  }
});
