// The page-to-command contract, made from its one source, src/kernel/commands.json:
//   - the C++ header of name constants every registration and every other back-end place
//     naming a command uses (`velkaro::cmd::file_exists`), with the catalogue's rows and
//     the cursor lane's commands; a name the catalogue lacks does not compile;
//   - the page's wrappers, web/src/kit/commands/<page>.js: one function per row of a
//     command's "page" list; a page can import a wrapper only for a catalogued command.
//
//   node scripts/commands.mjs header OUT.h   the header (written only when it changed)
//   node scripts/commands.mjs pages          the wrappers (written only when they changed)
//   node scripts/commands.mjs pages --check  exit 1 when a committed wrapper is stale
//
// The build runs `header` (CMake, into the build tree) and the bundle step runs `pages`.
// A malformed catalogue stops both, naming the row.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const cataloguePath = resolve(web, '../src/kernel/commands.json');
export const wrapperDir = join(web, 'src/kit/commands');

const KINDS = ['sync', 'async', 'blocking'];
const NAME = /^[a-z][a-z0-9_]*$/;
const JS = /^[a-z][A-Za-z0-9]*$/;
const PARAM = /^[a-z][A-Za-z0-9]*$/;

// The catalogue read and checked: {pages, commands}. Throws the first fault it finds.
export function readCatalogue(path = cataloguePath) {
  const table = JSON.parse(readFileSync(path, 'utf8'));
  const fault = (what) => {
    throw new Error(`${path}: ${what}`);
  };
  if (!table || typeof table.pages !== 'object' || !Array.isArray(table.commands)) fault('needs "pages" and "commands"');
  for (const [page, p] of Object.entries(table.pages))
    if (!/^[a-z][a-z-]*$/.test(page) || !Array.isArray(p.about)) fault(`page ${page}: a lower-case name and an "about" list of lines`);
  const modules = layerModules();
  const seen = new Set();
  const wrappers = new Map(); // page -> Set of JS names
  for (const [i, c] of table.commands.entries()) {
    const at = `command ${i} (${c?.name ?? '?'})`;
    if (typeof c?.name !== 'string' || !NAME.test(c.name)) fault(`${at}: "name" must be snake_case`);
    if (seen.has(c.name)) fault(`${at}: listed twice`);
    seen.add(c.name);
    if (!KINDS.includes(c.kind)) fault(`${at}: "kind" must be one of ${KINDS.join(', ')}`);
    if (c.lane !== undefined && (c.lane !== true || c.kind !== 'sync')) fault(`${at}: a lane command is "lane": true and sync`);
    if (modules && !modules.has(c.module)) fault(`${at}: "module" ${c.module} is not a module of LAYERS`);
    for (const [j, w] of (c.page ?? []).entries()) {
      const wat = `${at}, page wrapper ${j}`;
      if (!Object.hasOwn(table.pages, w.in)) fault(`${wat}: "in" names no page of "pages"`);
      if (typeof w.js !== 'string' || !JS.test(w.js)) fault(`${wat}: "js" must be camelCase`);
      const names = wrappers.get(w.in) ?? new Set();
      if (names.has(w.js)) fault(`${wat}: ${w.in}.js has ${w.js} twice`);
      names.add(w.js);
      wrappers.set(w.in, names);
      if (w.shaped !== true && argsCall(w.args) === null) fault(`${wat}: "args" is none of the forms (or say "shaped": true)`);
    }
  }
  // Each shaped wrapper is one export of the page's shaped file, and the file has no other.
  for (const [page, names] of wrappers) {
    const want = table.commands.flatMap((c) => (c.page ?? []).filter((w) => w.in === page && w.shaped).map((w) => w.js)).sort();
    const file = join(wrapperDir, 'shaped', `${page}.js`);
    const have = existsSync(file) ? [...readFileSync(file, 'utf8').matchAll(/^export const (\w+) = /gm)].map((m) => m[1]).sort() : [];
    if (want.join() !== have.join()) fault(`shaped/${page}.js exports ${have.join(', ') || 'nothing'}; the catalogue's shaped wrappers of ${page} are ${want.join(', ') || 'none'}`);
    if (have.length && /\binvoke\b/.test(readFileSync(file, 'utf8'))) fault(`shaped/${page}.js calls invoke itself: its wrappers take \`call\``);
  }
  return table;
}

// The module names of LAYERS, or null when the file is not there (a web-only checkout).
function layerModules() {
  const file = resolve(web, '../LAYERS');
  if (!existsSync(file)) return null;
  const out = new Set();
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    const t = line.trim();
    if (t && !t.startsWith('#')) out.add(t.split(/\s+/)[0]);
  }
  return out;
}

const isParams = (v) => Array.isArray(v) && v.every((p) => typeof p === 'string' && PARAM.test(p));
const fields = (ps) => (ps.length ? `{ ${ps.join(', ')} }` : '{}');

// A wrapper's parameters and the arguments it sends, by the form of "args":
//   ["a", "b"]             (a, b)     -> { a, b }     ([] : no arguments)
//   {"pick": ["a", "b"]}   ({ a, b }) -> { a, b }
//   {"pass": "body"}       (body)     -> body
//   {"payload": "x"}       (x)        -> { payload: x }
//   {"payload": ["a"]}     (a)        -> { payload: { a } }
// null for anything else.
function argsCall(args) {
  if (isParams(args)) return args.length ? [`(${args.join(', ')})`, `, ${fields(args)}`] : ['()', ''];
  if (!args || typeof args !== 'object' || Object.keys(args).length !== 1) return null;
  if (isParams(args.pick) && args.pick.length) return [`({ ${args.pick.join(', ')} })`, `, ${fields(args.pick)}`];
  if (typeof args.pass === 'string' && PARAM.test(args.pass)) return [`(${args.pass})`, `, ${args.pass}`];
  if (typeof args.payload === 'string' && PARAM.test(args.payload))
    return [`(${args.payload})`, args.payload === 'payload' ? ', { payload }' : `, { payload: ${args.payload} }`];
  if (isParams(args.payload) && args.payload.length) return [`(${args.payload.join(', ')})`, `, { payload: ${fields(args.payload)} }`];
  return null;
}

const comment = (text) => text.map((l) => (l ? `// ${l}` : '//'));

// web/src/kit/commands/<page>.js for every page: Map of file name -> text.
export function pageModules(table) {
  const byPage = new Map(Object.keys(table.pages).map((p) => [p, []]));
  for (const c of table.commands) for (const w of c.page ?? []) byPage.get(w.in).push({ ...w, name: c.name });
  const out = new Map();
  for (const [page, rows] of byPage) {
    const lines = comment(table.pages[page].about);
    lines.push('// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue');
    lines.push(`// (and web/src/kit/commands/shaped/${page}.js for the wrappers that shape their arguments).`);
    lines.push("import { invoke } from '../bridge.js';");
    const shaped = rows.filter((w) => w.shaped).map((w) => w.js);
    if (shaped.length) lines.push(`import * as shaped from './shaped/${page}.js';`);
    for (const w of rows) {
      // A note: the comment above the wrapper, a leading "" for the blank line before it.
      if (w.note?.[0] === '') lines.push('');
      lines.push(...comment(w.note?.[0] === '' ? w.note.slice(1) : (w.note ?? [])));
      const name = JSON.stringify(w.name).replaceAll('"', "'");
      if (w.shaped) {
        lines.push(`export const ${w.js} = shaped.${w.js}((args) => invoke(${name}, args));`);
      } else {
        const [params, sent] = argsCall(w.args);
        lines.push(`export const ${w.js} = ${params} => invoke(${name}${sent});`);
      }
    }
    out.set(`${page}.js`, `${lines.join('\n')}\n`);
  }
  return out;
}

// web/src/kit/commands/names.js: each command's name, for the page code that hands names
// on rather than calling a wrapper (the director's run, which records every call it makes
// and is tested with a stand-in invoke).
export function namesModule(table) {
  const lines = [
    '// Generated from src/kernel/commands.json by web/scripts/commands.mjs: the name of every',
    '// command, for code that hands a command on by name (`import * as cmd from ...names.js`;',
    '// the bundle refuses a name that is not here).',
    ...table.commands.map((c) => `export const ${c.name} = '${c.name}';`),
  ];
  return `${lines.join('\n')}\n`;
}

// Writes the wrappers that changed (or, with `check`, names the stale ones); answers the
// list of stale files.
export function writePages(table, { check = false } = {}) {
  const stale = [];
  for (const [file, text] of [...pageModules(table), ['names.js', namesModule(table)]]) {
    const path = join(wrapperDir, file);
    if (existsSync(path) && readFileSync(path, 'utf8') === text) continue;
    stale.push(file);
    if (!check) writeFileSync(path, text);
  }
  return stale;
}

// The C++ header.
export function cppHeader(table) {
  const names = table.commands.map((c) => c.name);
  const lane = table.commands.filter((c) => c.lane).map((c) => c.name);
  const q = (s) => JSON.stringify(s);
  const lines = [
    '// Generated from src/kernel/commands.json by web/scripts/commands.mjs: the name of every',
    '// IPC command, one constant each, and the catalogue\'s rows. A command is registered and',
    '// named in the back end through these constants only.',
    '#pragma once',
    '',
    '#include <array>',
    '#include <string_view>',
    '',
    'namespace velkaro::cmd {',
    '',
    ...names.map((n) => `inline constexpr char ${n}[] = ${q(n)};`),
    '',
    '// One row of the catalogue: the module that registers the command and how it runs',
    '// ("sync", "async" or "blocking"; the lane\'s commands are sync).',
    'struct Entry {',
    '    std::string_view name;',
    '    std::string_view module;',
    '    std::string_view kind;',
    '    bool lane;',
    '};',
    '',
    `inline constexpr std::array<Entry, ${names.length}> catalogue = {{`,
    ...table.commands.map((c) => `    {${c.name}, ${q(c.module)}, ${q(c.kind)}, ${c.lane ? 'true' : 'false'}},`),
    '}};',
    '',
    '// The commands the invoke front runs on the cursor lane.',
    `inline constexpr std::array<std::string_view, ${lane.length}> lane = {${lane.join(', ')}};`,
    '',
    '}  // namespace velkaro::cmd',
  ];
  return `${lines.join('\n')}\n`;
}

function writeIfChanged(path, text) {
  if (existsSync(path) && readFileSync(path, 'utf8') === text) return;
  writeFileSync(path, text);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [what, arg] = process.argv.slice(2);
  try {
    const table = readCatalogue();
    if (what === 'header' && arg) {
      writeIfChanged(resolve(arg), cppHeader(table));
    } else if (what === 'pages') {
      const stale = writePages(table, { check: arg === '--check' });
      if (arg === '--check' && stale.length) {
        console.error(`commands: stale wrappers (run node web/scripts/commands.mjs pages): ${stale.join(', ')}`);
        process.exit(1);
      }
    } else {
      console.error('usage: node scripts/commands.mjs header OUT.h | pages [--check]');
      process.exit(2);
    }
  } catch (e) {
    console.error(`commands: ${e.message}`);
    process.exit(1);
  }
}
