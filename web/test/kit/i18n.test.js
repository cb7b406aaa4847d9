// Every strings table has every key in both languages, with the same placeholders; the
// look-up, the language choice and the formats per language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { t, registerStrings, languageOf, setLanguage, formatBytes, formatClock, formatSpan, formatNumber, missingKeys } from '../../src/kit/i18n.js';

const src = join(dirname(fileURLToPath(import.meta.url)), '../../src');

function stringsFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) out.push(...stringsFiles(p));
    else if (name === 'strings.js') out.push(p);
  }
  return out;
}

const placeholders = (text) => (typeof text === 'string' ? (text.match(/\{\w+\}/g) || []).sort() : []);

test('every strings table has every key in English and Chinese, with the same placeholders', async () => {
  const files = stringsFiles(src);
  assert.ok(files.length >= 5, `strings tables found: ${files.length}`);
  const seen = new Map();
  for (const file of files) {
    const table = (await import(pathToFileURL(file))).default;
    const name = relative(src, file);
    assert.ok(table && table.en && table.zh, `${name} exports {en, zh}`);
    const en = Object.keys(table.en).sort();
    const zh = Object.keys(table.zh).sort();
    assert.deepEqual(zh.filter((k) => !table.en[k]), [], `${name}: keys only in Chinese`);
    assert.deepEqual(en.filter((k) => !table.zh[k]), [], `${name}: keys without Chinese`);
    for (const k of en) {
      assert.deepEqual(placeholders(table.zh[k]), placeholders(table.en[k]), `${name}: ${k} placeholders`);
      if (typeof table.zh[k] === 'string' && /[a-z]{4,}/i.test(table.en[k].replace(/\{\w+\}/g, '')) && table.zh[k] === table.en[k] && !/^[A-Z0-9 .:{}/+-]+$/i.test(table.en[k].replace(/\{\w+\}/g, ''))) {
        assert.fail(`${name}: ${k} is not translated`);
      }
      if (seen.has(k) && seen.get(k).text !== table.en[k]) assert.fail(`${name}: ${k} also in ${seen.get(k).name} with another text`);
      seen.set(k, { name, text: table.en[k] });
    }
  }
});

test('t() fills parameters, follows the language and remembers missing keys', () => {
  registerStrings('test', { en: { 'x.hello': 'Hello {name}, {name}!' }, zh: { 'x.hello': '你好 {name}，{name}！' } });
  setLanguage('en');
  assert.equal(t('x.hello', { name: 'Ann' }), 'Hello Ann, Ann!');
  setLanguage('zh');
  assert.equal(t('x.hello', { name: 'Ann' }), '你好 Ann，Ann！');
  assert.equal(t('x.nowhere'), 'x.nowhere');
  assert.ok(missingKeys.has('zh:x.nowhere'));
  setLanguage('en');
  assert.throws(() => registerStrings('again', { en: { 'x.hello': 'Hi' }, zh: { 'x.hello': '嗨' } }), /already defined/);
});

test('the language setting picks the language', () => {
  const cases = [
    ['zh-CN', 'en-US', 'zh'],
    [' ZH-Hant-TW ', 'en-US', 'zh'],
    ['zh', '', 'zh'],
    ['en-US', 'zh-CN', 'en'],
    ['fr', 'zh-CN', 'en'],
    [undefined, 'zh-CN', 'zh'],
    [42, 'en-GB', 'en'],
    ['', '', 'en'],
  ];
  for (const [setting, system, want] of cases) assert.equal(languageOf(setting, system), want, `${setting} / ${system}`);
});

test('numbers, sizes and times are formatted per language', () => {
  const cases = [
    [formatBytes(0, 'en'), '0 B'],
    [formatBytes(1536, 'en'), '1.5 KB'],
    [formatBytes(5 * 1024 ** 3, 'zh'), '5.0 GB'],
    [formatBytes(-1, 'en'), '—'],
    [formatClock(65), '01:05'],
    [formatClock(3725), '1:02:05'],
    [formatSpan(125, 'en'), '2 min 5 s'],
    [formatSpan(125, 'zh'), '2 分 5 秒'],
    [formatSpan(7322, 'en'), '2 h 2 min'],
    [formatSpan(0, 'en'), '0 s'],
    [formatNumber(1234567.5, {}, 'en'), '1,234,567.5'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

// A toast written before the language changes is read in the new one: the director's
// "cancelled" toast stood in English on a page switched to Chinese.
test('a toast of a page text follows a language change; a text from elsewhere stays as it is', async () => {
  const { toasts, toast, dismissToast } = await import('../../src/kit/toasts.js');
  registerStrings('director', (await import('../../src/pages/editor/director/strings.js')).default);
  const shown = () => toasts.value.map((x) => (typeof x.text === 'function' ? x.text() : x.text));
  setLanguage('en');
  const cases = [
    { text: t('director.cancelled'), zh: t('director.cancelled', undefined, 'zh') },
    { text: t('director.applied', { count: 3 }), zh: t('director.applied', { count: 3 }, 'zh') },
    { text: 'ffmpeg exited with status 1', zh: 'ffmpeg exited with status 1' },
  ];
  const ids = cases.map((c) => toast(c.text, { timeout: 0 }));
  // The count is the one of the moment the toast was written.
  t('director.applied', { count: 9 });
  setLanguage('zh');
  try {
    assert.deepEqual(shown(), cases.map((c) => c.zh));
    assert.match(shown()[0], /[\u4e00-\u9fff]/);
    setLanguage('en');
    assert.deepEqual(shown(), cases.map((c) => c.text));
  } finally {
    setLanguage('en');
    for (const id of ids) dismissToast(id);
  }
});

// Counts of one read in the singular wherever the pages count what they found or made.
test('a count of one reads as one, in English and Chinese', async () => {
  const tables = ['pages/editor/director/strings.js', 'pages/editor/panels/film-check/strings.js', 'pages/editor/strings.js'];
  for (const f of tables) registerStrings(`count:${f}`, (await import(pathToFileURL(join(src, f)))).default);
  const one = { n: 1, count: 1, blocking: 1, calls: 1, scenes: 1, keyframes: 1, voiced: 1, failed: 0, input: '10', output: '5', cost: '0.0010', file: '日志', list: '问题' };
  const keys = ['fc.count', 'fc.fix', 'fc.fixed', 'export.blocked', 'director.out.check', 'director.out.lines', 'director.out.scan', 'director.out.voiced', 'director.out.game', 'director.lines.unvoiced', 'director.cost', 'director.costMoney', 'director.applied'];
  try {
    for (const lang of ['en', 'zh']) {
      setLanguage(lang);
      for (const k of keys) {
        const text = t(k, one);
        assert.ok(text && text !== k, `${lang} ${k}`);
        if (lang === 'en') assert.doesNotMatch(text, /\b1 (?:model )?[a-z]+s\b/, `${k}: ${text}`);
        else assert.doesNotMatch(text, /[A-Za-z]{3,}/, `${k}: ${text}`);
      }
    }
  } finally {
    setLanguage('en');
  }
});
