// The names of the MCP tools and requests the pages answer, made from their one source,
// src/mcp/tools.json (the catalogue the program's tool table is built from):
// web/src/kit/mcp-tools.js, one constant per name (`import * as tool from ...`), so a page
// keys its handlers by the catalogue's names and the bundle refuses one it lacks.
//
//   node scripts/mcp-tools.mjs          write the module (only when it changed)
//   node scripts/mcp-tools.mjs --check  exit 1 when the committed module is stale
//
// The bundle step writes it too. A malformed catalogue stops both.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const toolCataloguePath = resolve(web, '../src/mcp/tools.json');
export const toolModulePath = join(web, 'src/kit/mcp-tools.js');

const NAME = /^[a-z][a-z0-9_]*$/;
// The routes whose calls the program forwards to the editor page.
const FORWARDED = ['editor', 'background'];
// Names that are no JavaScript binding; they are exported under their own name all the same.
const RESERVED = new Set(['export', 'default', 'delete', 'new', 'in', 'do', 'if', 'for', 'switch', 'case', 'class', 'const', 'var', 'let', 'function', 'return', 'import', 'with', 'yield', 'void', 'this', 'super', 'throw', 'try', 'catch', 'while', 'break', 'continue', 'typeof', 'instanceof', 'enum', 'extends', 'finally', 'debugger', 'await', 'null', 'true', 'false']);

// The names the pages answer, read and checked: {tools, editor, window}, each a list of
// names. `tools` every tool (and second name), `editor` what the editor's table answers
// (the forwarded tools, the native tools that ask the editor, the editor's page
// requests), `window` the requests a window's page answers. Throws the first fault.
export function readToolNames(path = toolCataloguePath) {
  const table = JSON.parse(readFileSync(path, 'utf8'));
  const fault = (what) => {
    throw new Error(`${path}: ${what}`);
  };
  if (!Array.isArray(table?.sections)) fault('needs "sections"');
  const tools = [];
  const editor = [];
  const window = [];
  const seen = new Set();
  const add = (name, at) => {
    if (typeof name !== 'string' || !NAME.test(name)) fault(`${at}: "${name}" is no snake_case name`);
    if (seen.has(name)) fault(`${at}: the name "${name}" is given twice`);
    seen.add(name);
  };
  for (const s of table.sections) {
    for (const t of s.tools ?? []) {
      add(t?.name, `a tool of "${s.section}"`);
      tools.push(t.name);
      for (const a of t.aliases ?? []) (add(a, `"${t.name}"`), tools.push(a));
      if (FORWARDED.includes(t.route)) editor.push(t.name);
      if (t.asksPage !== undefined) {
        if (t.route !== 'native' || !['editor', 'window'].includes(t.asksPage)) fault(`"${t.name}": "asksPage" is "editor" or "window", for a native tool`);
        (t.asksPage === 'editor' ? editor : window).push(t.name);
      }
    }
  }
  const requests = table.pageRequests;
  for (const side of ['editor', 'window']) {
    if (!Array.isArray(requests?.[side])) fault(`"pageRequests" needs an "${side}" list of names`);
    for (const r of requests[side]) (add(r, `the page request "${r}"`), (side === 'editor' ? editor : window).push(r));
  }
  return { tools, editor, window, requests: [...requests.editor, ...requests.window] };
}

const binding = (n) => (RESERVED.has(n) ? `${n}_` : n);

// The module's text.
export function toolModule(names) {
  const out = [
    '// Generated from src/mcp/tools.json by web/scripts/mcp-tools.mjs: the names of the MCP',
    '// tools and of the requests the program sends the pages (`import * as tool from',
    "// '.../kit/mcp-tools.js'`; the bundle refuses a name that is not here).",
  ];
  const reserved = [];
  const constant = (n) => {
    if (RESERVED.has(n)) reserved.push(n);
    return `${RESERVED.has(n) ? 'const' : 'export const'} ${binding(n)} = '${n}';`;
  };
  out.push(...[...names.tools, ...names.requests].map(constant));
  if (reserved.length) out.push(`export { ${reserved.map((n) => `${binding(n)} as ${n}`).join(', ')} };`);
  out.push(
    '',
    '// What the editor page answers: the tools forwarded to it, the tools the program answers',
    '// after asking it, and its own requests (the project token check, the preview).',
    `export const EDITOR_ANSWERS = Object.freeze([${names.editor.map(binding).join(', ')}]);`,
    '// The requests a window\'s page answers, addressed by their "window" argument.',
    `export const WINDOW_REQUESTS = Object.freeze([${names.window.map(binding).join(', ')}]);`,
  );
  return `${out.join('\n')}\n`;
}

// Writes the module when it changed (or, with `check`, only says so): true when it was stale.
export function writeToolModule(names, { check = false, path = toolModulePath } = {}) {
  const text = toolModule(names);
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return false;
  if (!check) writeFileSync(path, text);
  return true;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const check = process.argv[2] === '--check';
  try {
    if (writeToolModule(readToolNames(), { check }) && check) {
      console.error('mcp-tools: web/src/kit/mcp-tools.js is stale (run node web/scripts/mcp-tools.mjs)');
      process.exit(1);
    }
  } catch (e) {
    console.error(`mcp-tools: ${e.message}`);
    process.exit(1);
  }
}
