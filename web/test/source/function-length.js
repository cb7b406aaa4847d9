// The length of every function and component in the pages' sources, found by matching
// braces: a function's body runs from the `{` after its parameters (or its arrow) to the
// `}` that closes it. Strings, template texts, comments and regular expressions are
// passed over, so a brace inside one does not count.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

// Skips a quoted string opened at `i`; a quote with no partner on its line (an
// apostrophe in a component's text) is an ordinary character.
function skipQuoted(src, i) {
  const q = src[i];
  for (let j = i + 1; j < src.length; j++) {
    const c = src[j];
    if (c === '\\') { j++; continue; }
    if (c === q) return j + 1;
    if (c === '\n') return i + 1;
  }
  return i + 1;
}

// A `/` starts a regular expression after these (or at the start of the text). Not after
// `<`, `>` or `}`: there it closes a component's tag (`</b>`, `{x} />`).
const BEFORE_REGEX = new Set(['(', ',', '=', ':', '[', '!', '&', '|', '?', '{', ';', '+', '-', '*', '%', '~', '^', '']);

// ... and after these words.
const KEYWORD_BEFORE = /(?:^|[^\w$.])(?:return|typeof|case|in|of|delete|void|throw|new|else|do|yield|await)\s*$/;

function skipRegex(src, i) {
  let inClass = false;
  for (let j = i + 1; j < src.length; j++) {
    const c = src[j];
    if (c === '\\') { j++; continue; }
    if (c === '\n') return i + 1;
    if (c === '[') inClass = true;
    else if (c === ']') inClass = false;
    else if (c === '/' && !inClass) return j + 1;
  }
  return i + 1;
}

// The text with every string, template text, comment and regular expression blanked to
// spaces (line breaks kept), so only code is left for the brace matching.
export function codeOnly(src) {
  const out = src.split('');
  const blank = (from, to) => { for (let k = from; k < to; k++) if (out[k] !== '\n') out[k] = ' '; };
  const stack = [];  // for each open `{`: whether it opened a template's `${`
  let last = '';      // the last character of code seen, white space aside
  let i = 0;
  const inTemplate = () => {
    // Reads template text from i up to its end or its next `${`.
    const start = i;
    while (i < src.length) {
      const c = src[i];
      if (c === '\\') { i += 2; continue; }
      if (c === '`') { blank(start, i + 1); i++; last = 'x'; return; }
      if (c === '$' && src[i + 1] === '{') { blank(start, i); stack.push(true); i += 2; last = '{'; return; }
      i++;
    }
    blank(start, i);
  };
  while (i < src.length) {
    const c = src[i];
    if (c === '/' && src[i + 1] === '/') {
      const end = src.indexOf('\n', i);
      const stop = end < 0 ? src.length : end;
      blank(i, stop); i = stop; continue;
    }
    if (c === '/' && src[i + 1] === '*') {
      const end = src.indexOf('*/', i + 2);
      const stop = end < 0 ? src.length : end + 2;
      blank(i, stop); i = stop; continue;
    }
    if (c === '"' || c === "'") {
      const stop = skipQuoted(src, i);
      if (stop > i + 1) { blank(i, stop); last = 'x'; }
      i = stop; continue;
    }
    if (c === '`') { i++; inTemplate(); continue; }
    if (c === '/' && src[i + 1] !== '>' && (BEFORE_REGEX.has(last) || KEYWORD_BEFORE.test(src.slice(Math.max(0, i - 12), i)))) {
      const stop = skipRegex(src, i);
      if (stop > i + 1) { blank(i, stop); last = 'x'; i = stop; continue; }
    }
    if (c === '{') stack.push(false);
    if (c === '}') {
      if (stack.pop()) { i++; inTemplate(); continue; }
    }
    if (!/\s/.test(c)) last = /[\w$)\]]/.test(c) ? 'x' : c;
    i++;
  }
  return out.join('');
}

// A function's head just before its body's `{`: `=> {`, or `) {` closing a parameter list
// that is not an `if`, `for`, `while`, `switch` or `catch`.
const CONTROL = /\b(if|for|while|switch|catch|with)\s*$/;

function openerAt(code, brace) {
  let j = brace - 1;
  while (j >= 0 && /\s/.test(code[j])) j--;
  if (code[j] === '>' && code[j - 1] === '=') return true;
  if (code[j] !== ')') return false;
  let depth = 0;
  for (; j >= 0; j--) {
    if (code[j] === ')') depth++;
    else if (code[j] === '(' && --depth === 0) break;
  }
  return !CONTROL.test(code.slice(Math.max(0, j - 12), j));
}

// Every function body of a source text: { line, lines, name } with `line` 1-based and
// `lines` counting the lines from the one with the `{` to the one with its `}`.
export function functionBodies(src) {
  const code = codeOnly(src);
  const lineAt = [];
  let line = 1;
  for (let k = 0; k < code.length; k++) { lineAt.push(line); if (code[k] === '\n') line++; }
  const open = [];
  const found = [];
  for (let k = 0; k < code.length; k++) {
    if (code[k] === '{') open.push({ at: k, fn: openerAt(code, k) });
    else if (code[k] === '}') {
      const o = open.pop();
      if (o && o.fn) {
        const head = code.slice(code.lastIndexOf('\n', o.at) + 1, o.at).trim();
        found.push({ line: lineAt[o.at], lines: lineAt[k] - lineAt[o.at] + 1, name: head });
      }
    }
  }
  return found;
}

// The source files of a folder, recursively: .js and .jsx.
export function sourceFiles(dir) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(js|jsx)$/.test(entry.name)) out.push(path);
  }
  return out.sort();
}

// Functions longer than `limit` lines under `dir`: { file, line, lines, name }.
export function longFunctions(dir, limit) {
  const out = [];
  for (const file of sourceFiles(dir)) {
    for (const f of functionBodies(readFileSync(file, 'utf8'))) if (f.lines > limit) out.push({ file, ...f });
  }
  return out;
}
