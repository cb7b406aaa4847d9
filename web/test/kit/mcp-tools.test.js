// The MCP tool names the pages answer, made from src/mcp/tools.json: the committed module
// is the catalogue's, the editor's table answers exactly what the program sends it (no
// handler for a name the catalogue lacks, none missing), and a malformed catalogue is
// refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readToolNames, writeToolModule, toolCataloguePath } from '../../scripts/mcp-tools.mjs';
import * as tool from '../../src/kit/mcp-tools.js';
import { createToolTable, defineEditorTools } from '../../src/lib/edit-model/agent-tools.js';
import { defineTimelineTools } from '../../src/pages/editor/tools.js';

const web = fileURLToPath(new URL('../..', import.meta.url));
const names = readToolNames();

test('the committed tool names are what the catalogue makes', () => {
  assert.equal(writeToolModule(names, { check: true }), false, 'run: node web/scripts/mcp-tools.mjs');
  // A name that is no JavaScript binding is exported under its own name all the same.
  assert.equal(tool.export, 'export');
  assert.deepEqual([...tool.EDITOR_ANSWERS], names.editor);
  assert.deepEqual([...tool.WINDOW_REQUESTS], names.window);
});

test('the editor table has a handler for every name the program sends it, and for no other', () => {
  const table = createToolTable();
  // As the page builds it before the plug-ins add their own (the stand-ins say which
  // panel carries the tool out).
  defineEditorTools(table, { getModel: () => null, services: {} });
  defineTimelineTools(table, { getModel: () => null, services: {} });
  assert.deepEqual(table.names().sort(), [...tool.EDITOR_ANSWERS].sort());
  for (const name of ['get_projct_info', 'list_ui_targets', 'ui_click', undefined]) {
    assert.throws(() => table.define(name, () => null), /sends the editor no tool/, String(name));
  }
});

test('every handler the page code defines is keyed by a catalogue name', () => {
  const answers = new Set(tool.EDITOR_ANSWERS);
  const found = [];
  const walk = (dir) => {
    for (const f of readdirSync(dir)) {
      const p = join(dir, f);
      if (statSync(p).isDirectory()) walk(p);
      else if (/\.(js|jsx)$/.test(f)) {
        readFileSync(p, 'utf8')
          .split('\n')
          .forEach((line, i) => {
            // The plug-ins' handlers: `table.define(tool.<name>, ...)` (a loop over names
            // defines with a variable, which the table checks when it runs).
            for (const m of line.matchAll(/\btable\.define\(\s*([^,\s)]+)/g)) {
              const key = /^tool\.([a-z_]+)$/.exec(m[1]);
              if (key ? !answers.has(key[1]) : /^['"`]/.test(m[1])) found.push(`${relative(web, p)}:${i + 1}: ${m[1]}`);
            }
          });
      }
    }
  };
  walk(join(web, 'src/pages'));
  walk(join(web, 'src/lib'));
  assert.deepEqual(found, []);
});

test('a malformed tool catalogue is refused, naming the fault', (t) => {
  const base = JSON.parse(readFileSync(toolCataloguePath, 'utf8'));
  const dir = mkdtempSync(join(tmpdir(), 'mcp-tools-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const row = (extra) => ({ name: 'get_frame', route: 'native', ...extra });
  const requests = { editor: ['expect_project'], window: ['find_text'] };
  const cases = [
    [{ sections: [{ section: 'a', tools: [row(), row()] }], pageRequests: requests }, /given twice/],
    [{ sections: [{ section: 'a', tools: [row({ name: 'GetFrame' })] }], pageRequests: requests }, /snake_case/],
    [{ sections: [{ section: 'a', tools: [row({ route: 'editor', asksPage: 'editor' })] }], pageRequests: requests }, /asksPage/],
    [{ sections: [{ section: 'a', tools: [row({ asksPage: 'settings' })] }], pageRequests: requests }, /asksPage/],
    [{ sections: [{ section: 'a', tools: [row()] }], pageRequests: { editor: ['get_frame'], window: [] } }, /given twice/],
    [{ sections: [{ section: 'a', tools: [row()] }], pageRequests: { editor: [] } }, /"window" list/],
    [{ sections: [{ section: 'a', tools: [row({ aliases: ['get_frame'] })] }], pageRequests: requests }, /given twice/],
  ];
  for (const [table, fault] of cases) {
    const path = join(dir, 'tools.json');
    writeFileSync(path, JSON.stringify({ ...base, ...table }));
    assert.throws(() => readToolNames(path), fault, JSON.stringify(table));
  }
});
