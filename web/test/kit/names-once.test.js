// Every IPC command and MCP tool is named once, in its catalogue (src/kernel/commands.json,
// src/mcp/tools.json): the back end names one through velkaro::cmd::<name> and
// velkaro::mcp::tool_name::<name>, the pages through the generated wrappers, names.js and
// kit/mcp-tools.js. A name written out as a string anywhere else in src/ or web/src fails
// here with its file and line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readCatalogue } from '../../scripts/commands.mjs';
import { readToolNames } from '../../scripts/mcp-tools.mjs';

const web = fileURLToPath(new URL('../..', import.meta.url));
const root = resolve(web, '..');

// Name -> what it names.
function catalogueNames() {
  const names = new Map();
  for (const c of readCatalogue().commands) names.set(c.name, 'command');
  const t = readToolNames();
  for (const n of [...t.tools, ...t.requests]) names.set(n, names.has(n) ? 'command and tool' : 'tool');
  return names;
}

// A name that is one plain word ("log", "export", "undo", "redo") is also that word: a JSON
// key, a dialog, a key binding, a file-name stem. Such a name counts only where a name is
// sent or answered: as the argument of these calls, or compared with a call's name.
const SENT = /(?:\b(?:register_command|call_editor|ask_page|start_background_task|find_tool_row|invoke|define)\s*\(\s*\{?\s*|\b(?:tool|name)\s*[!=]==?\s*)$/;

// The literals that stay, each with its reason: keep this short.
const ALLOWED = [
  // A log channel named after the feature (util/log's log_for).
  { context: /\blog_for\(\s*$/ },
  // The film check's fix, carried out by the tool of that name; the check lies below the
  // MCP server and cannot include its names.
  { file: 'src/director/film_check/film_engine.cpp', name: 'match_loudness' },
];

const generatedPage = (rel, pages) =>
  rel === 'web/src/kit/mcp-tools.js' || rel === 'web/src/kit/commands/names.js' || pages.some((p) => rel === `web/src/kit/commands/${p}.js`);

// The string literals of one line, with the text before each: C++ "..." only (a quote
// inside a message is no literal of its own), JavaScript '...', "..." and `...`.
function literals(line, cxx) {
  const code = line.replace(/^\s*(\/\/|\/?\*).*$/, '').replace(/\s\/\/ .*$/, '');
  const re = cxx ? /"([a-z][a-z0-9_]*)"/g : /(['"`])([a-z][a-z0-9_]*)\1/g;
  return [...code.matchAll(re)].map((m) => ({ text: m[cxx ? 1 : 2], before: code.slice(0, m.index) }));
}

// "file:line: name (what)" for every literal naming a command or tool outside its catalogue.
export function findNames(names, files) {
  const found = [];
  for (const [rel, text] of files) {
    const cxx = /\.(cpp|h|hpp|inc)$/.test(rel);
    text.split('\n').forEach((line, i) => {
      for (const { text: n, before } of literals(line, cxx)) {
        if (!names.has(n)) continue;
        if (!n.includes('_') && !SENT.test(before)) continue;
        if (ALLOWED.some((a) => (a.context ? a.context.test(before) : a.file === rel && a.name === n))) continue;
        found.push(`${rel}:${i + 1}: ${n} (${names.get(n)})`);
      }
    });
  }
  return found;
}

function* sources(dir, ext) {
  for (const f of readdirSync(dir).sort()) {
    const p = join(dir, f);
    if (statSync(p).isDirectory()) yield* sources(p, ext);
    else if (ext.test(f)) yield [relative(root, p), readFileSync(p, 'utf8')];
  }
}

test('no command or tool name is written outside its catalogue, the tests and the generated modules', () => {
  const pages = Object.keys(readCatalogue().pages);
  const files = [
    ...sources(join(root, 'src'), /\.(cpp|h|hpp|inc)$/),
    ...[...sources(join(web, 'src'), /\.(js|jsx|mjs|json)$/)].filter(([rel]) => !generatedPage(rel, pages)),
  ];
  assert.deepEqual(findNames(catalogueNames(), files), [], 'name it through velkaro::cmd::, mcp::tool_name::, kit/commands/ or kit/mcp-tools.js');
});

test('the check finds a name wherever it is sent or answered, and lets the plain word be', () => {
  const names = new Map([
    ['get_project_info', 'tool'],
    ['file_exists', 'command'],
    ['export', 'tool'],
    ['match_loudness', 'tool'],
    ['film_check', 'command'],
  ]);
  const cases = [
    ['src/mcp/a.cpp', 'auto r = s.ask_page("get_project_info", Json::object(), 5);', ['src/mcp/a.cpp:1: get_project_info (tool)']],
    ['src/mcp/a.cpp', 'auto r = s.ask_page("export", args, 5);', ['src/mcp/a.cpp:1: export (tool)']],
    ['src/app/a.cpp', '(void)register_command({"file_exists", CommandKind::Sync, run});', ['src/app/a.cpp:1: file_exists (command)']],
    ['web/src/a.js', "table.define('export', run);", ['web/src/a.js:1: export (tool)']],
    ['web/src/a.js', "if (call.tool === 'export') go();", ['web/src/a.js:1: export (tool)']],
    ['web/src/a.js', 'const n = `get_project_info`;', ['web/src/a.js:1: get_project_info (tool)']],
    // The plain word, a log channel, an allowed literal, a comment and a message naming it.
    ['web/src/a.js', "if (m) a.showDialog('export');", []],
    ['src/a/b.cpp', 'auto flog() { return log_for("film_check"); }', []],
    ['src/director/film_check/film_engine.cpp', 'op("match_loudness"));', []],
    ['src/mcp/b.cpp', 'op("match_loudness"));', ['src/mcp/b.cpp:1: match_loudness (tool)']],
    ['src/mcp/a.cpp', '// ask_page("get_project_info") answers', []],
    ['src/mcp/a.cpp', 'return fail("bad args for command `file_exists`");', []],
  ];
  for (const [file, line, want] of cases) assert.deepEqual(findNames(names, [[file, line]]), want, line);
});
