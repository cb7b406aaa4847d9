// No function or component of the pages' sources runs over 150 lines: a longer one is
// split along what its parts do.
import test from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { relative } from 'node:path';
import { functionBodies, longFunctions } from './function-length.js';

const SRC = fileURLToPath(new URL('../../src/', import.meta.url));
const LIMIT = 150;

const lines = (n, text = 'x();') => Array.from({ length: n }, () => `  ${text}`).join('\n');

test('the scan measures bodies and is not fooled by braces in text', () => {
  const cases = [
    [`function a() {\n${lines(3)}\n}`, [['function a()', 5]]],
    [`const f = async (x) => {\n${lines(2)}\n};`, [['const f = async (x) =>', 4]]],
    [`const o = {\n  m(x) {\n${lines(1)}\n  },\n};`, [['m(x)', 3]]],
    [`function b() {\n  if (x) {\n    y('{');\n  }\n  const s = \`\${ {a: 1}.a } }\`;\n  return /[{]/.test(s);\n}`, [['function b()', 7]]],
    [`function C() {\n  return (\n    <p>Don't {x} stop</p>\n  );\n}\nfunction D() {\n  return <a href="/" />;\n}`, [['function C()', 5], ['function D()', 3]]],
    [`// function e() {\n/* { */ const s = "}";\nfunction g() { return 1; }`, [['function g()', 1]]],
    [`const obj = { a: { b: 1 } };\nfor (const k of ks) {\n  k();\n}`, []],
  ];
  for (const [src, want] of cases) {
    const got = functionBodies(src).map((f) => [f.name, f.lines]);
    assert.deepEqual(got, want, src);
  }
});

test(`no function in web/src is longer than ${LIMIT} lines`, () => {
  const long = longFunctions(SRC, LIMIT)
    .map((f) => ({ ...f, file: relative(SRC, f.file).replaceAll('\\', '/') }));
  assert.deepEqual(
    long.map((f) => `${f.file}:${f.line} ${f.lines} lines: ${f.name}`),
    [],
  );
});
