// English and Chinese for every text the pages write. Each page or area keeps a table
// `{ en: {...}, zh: {...} }` next to its code and registers it here; t(key, params)
// looks the key up in the current language. The language comes from the `language`
// setting and changes live on "settings-changed".
import { signal, computed } from '@preact/signals';

export const LANGUAGES = ['en', 'zh'];
const tables = { en: new Map(), zh: new Map() };
const registered = [];

// The current language ('en' | 'zh'); components that call t() redraw when it changes.
export const language = signal('en');

// The interface language of a `language` setting: any "zh…" is Chinese, anything else
// English; unset falls back to the system's language.
export function languageOf(setting, system = typeof navigator !== 'undefined' ? navigator.language : '') {
  const s = typeof setting === 'string' ? setting.trim().toLowerCase() : '';
  const v = s || String(system || '').trim().toLowerCase();
  return v.startsWith('zh') ? 'zh' : 'en';
}

export function setLanguage(lang) {
  language.value = LANGUAGES.includes(lang) ? lang : 'en';
  if (typeof document !== 'undefined') document.documentElement.lang = language.value === 'zh' ? 'zh-CN' : 'en';
}

// Adds a strings table; a key defined twice with different texts is a mistake worth
// hearing about at once.
export function registerStrings(name, table) {
  registered.push({ name, table });
  for (const lang of LANGUAGES) {
    for (const [k, v] of Object.entries(table[lang] || {})) {
      const had = tables[lang].get(k);
      if (had !== undefined && had !== v) throw new Error(`strings ${name}: key ${k} (${lang}) already defined differently`);
      tables[lang].set(k, v);
    }
  }
  return table;
}

export function registeredTables() {
  return registered.slice();
}

// Keys asked for that no table has (an engine test reads these through the page).
export const missingKeys = new Set();

// "Saved {name}" with params {name: 'x'}; a missing key shows as the key itself and is
// remembered in missingKeys.
export function t(key, params, lang = language.value) {
  let text = tables[lang].get(key);
  if (text === undefined) {
    missingKeys.add(`${lang}:${key}`);
    text = tables.en.get(key) ?? key;
  }
  let out;
  if (typeof text === 'function') out = text(params || {}, lang);
  else if (!params) out = text;
  else out = text.replace(/\{(\w+)\}/g, (m, name) => (params[name] === undefined ? m : String(params[name])));
  if (typeof out === 'string') remember(out, key, params, lang);
  return out;
}

// The texts t() wrote last, each with its key and params: a text kept for later (a
// toast) is worded anew from them when the language changes after it was written.
const worded = new Map();
const WORDED_MAX = 500;
function remember(text, key, params, lang) {
  worded.delete(text);
  worded.set(text, { key, params: params ? { ...params } : undefined, lang });
  if (worded.size > WORDED_MAX) worded.delete(worded.keys().next().value);
}

// The text as a function of the current language when t() wrote it in the current
// language, else the text itself (a back end's message, a text put together).
export function liveText(text) {
  if (typeof text !== 'string') return text;
  const w = worded.get(text);
  if (!w || w.lang !== language.value) return text;
  return () => t(w.key, w.params);
}

// A computed text for places that want a signal.
export function tSignal(key, params) {
  return computed(() => t(key, params, language.value));
}

const locale = (lang) => (lang === 'zh' ? 'zh-CN' : 'en-US');

export function formatNumber(n, options = {}, lang = language.value) {
  return new Intl.NumberFormat(locale(lang), options).format(n);
}

// 1536 -> "1.5 KB" / "1.5 KB"; the units are the same in both languages.
export function formatBytes(bytes, lang = language.value) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 0) return '—';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  const digits = i === 0 || v >= 100 ? 0 : 1;
  return `${formatNumber(v, { maximumFractionDigits: digits, minimumFractionDigits: digits }, lang)} ${units[i]}`;
}

// Seconds as a clock: "01:05", "1:02:03".
export function formatClock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const hh = Math.floor(s / 3600);
  const mm = String(Math.floor((s % 3600) / 60)).padStart(2, '0');
  const ss = String(s % 60).padStart(2, '0');
  return hh > 0 ? `${hh}:${mm}:${ss}` : `${mm}:${ss}`;
}

// A span of time in words: "2 min 5 s" / "2 分 5 秒".
export function formatSpan(seconds, lang = language.value) {
  const s = Math.max(0, Math.round(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const u = lang === 'zh' ? { h: ' 小时', m: ' 分', s: ' 秒' } : { h: ' h', m: ' min', s: ' s' };
  const parts = [];
  if (h) parts.push(h + u.h);
  if (m) parts.push(m + u.m);
  if (r || !parts.length) parts.push(r + u.s);
  return parts.slice(0, 2).join(' ');
}

// A date and time for lists.
export function formatDateTime(value, lang = language.value) {
  const d = value instanceof Date ? value : new Date(typeof value === 'number' && value < 1e12 ? value * 1000 : value);
  if (Number.isNaN(d.getTime())) return '';
  return new Intl.DateTimeFormat(locale(lang), { dateStyle: 'medium', timeStyle: 'short' }).format(d);
}
