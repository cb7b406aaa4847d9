// What each of the director's model answers must be before a step takes it: the shape its
// prompt asks for, the narration's language, the lengths a shortening was given, and room
// for every line in its slot. Each check gives the fault (faults.js: its English text for
// the prompt, its key for the interface: what the answer was, against what was asked), or
// null when the answer is what was asked. The steps
// (steps.js) ask once more with the fault named and stop with it when the second answer
// has one too. Plain functions: no back end, no model.

import { isSpoken, joinedKeys } from './narration.js';
import { fault, faultText } from './faults.js';

const isObj = (v) => v != null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v.trim() : '');

// The shortest slot a spoken line is left with: a line counted in characters needs 2.5 s,
// one counted in words 3.5 s.
export const MIN_SLOT_CJK = 2.5;
export const MIN_SLOT_WORDS = 3.5;
export const minSlotFor = (lang) => (/^(zh|ja|ko)/i.test(lang || '') ? MIN_SLOT_CJK : MIN_SLOT_WORDS);

// The fastest the voicing speeds a take up to fit its slot.
export const MAX_TEMPO = 1.35;

// The words added to a prompt whose answer was refused: what was wrong with it.
export const refusedNote = (why) =>
  `\n\nYour previous answer was refused: ${faultText(why)}. Answer again with only what the prompt asks for, in the shape and the language it asks for.`;

// What a parsed answer is, in a few words, for a fault's text.
export function describeAnswer(v) {
  if (v == null) return fault('director.answer.empty');
  if (Array.isArray(v)) return v.length === 0 ? fault('director.answer.emptyList') : fault('director.answer.list', { n: v.length });
  if (isObj(v)) {
    const keys = Object.keys(v);
    return keys.length ? fault('director.answer.object', { keys: keys.slice(0, 4).map((k) => `"${k}"`).join(', ') }) : fault('director.answer.emptyObject');
  }
  if (typeof v === 'string') return v.trim() ? fault('director.answer.text') : fault('director.answer.empty');
  return fault('director.answer.value', { value: JSON.stringify(v) });
}

// The fault of an answer that is not JSON at all: how it begins.
// The lenient reader's refusal of a reply it could only mend by closing a text the reply
// broke off in (its last words half a sentence).
export const CUT_OFF = /stops in the middle of a text \(len=\d+\)[:：]\s*…?([\s\S]*)$/;
export const cutOffFault = (raw) => {
  const text = String(raw ?? '');
  const broken = text.slice(text.lastIndexOf('"') + 1).trim().replace(/\s+/g, ' ');
  return fault('director.fault.cutOff', { end: [...broken].slice(-40).join('') });
};
export const notJsonFault = (raw) =>
  String(raw ?? '').trim() ? fault('director.fault.notJson', { start: String(raw ?? '').trim().replace(/\s+/g, ' ').slice(0, 60) }) : fault('director.fault.empty');

// ---- script --------------------------------------------------------------------------

const HAN = /\p{Script=Han}/u;
const WORD = /[\p{L}\p{M}\p{Nd}'’-]+/gu;

// The share of a text's words that are Chinese: each Han character counts as one, each run
// of other letters (a Latin word, a game's name in English) as one. null: no words at all.
export function hanShare(textIn) {
  const s = String(textIn ?? '');
  let han = 0;
  let other = 0;
  for (const m of s.matchAll(WORD)) {
    let run = 0;
    for (const ch of m[0]) {
      if (HAN.test(ch)) {
        han += 1;
        if (run) (other += 1), (run = 0);
      } else if (/\p{L}/u.test(ch)) run += 1;
      else if (run) (other += 1), (run = 0);
    }
    if (run) other += 1;
  }
  return han + other ? han / (han + other) : null;
}

const LANG_NAMES = ['zh', 'en', 'de', 'fr', 'es', 'ru', 'pt', 'it'];
const langName = (lang) => {
  const code = String(lang || '').slice(0, 2).toLowerCase();
  return LANG_NAMES.includes(code) ? fault(`director.lang.${code}`) : String(lang);
};

// The fault of texts written for `lang` in another script: a Chinese narration whose words
// are less than a third Chinese, or a narration in a language of words that is mostly Chinese
// characters. Japanese and Korean are not judged.
export function languageFault(texts, lang) {
  const all = (Array.isArray(texts) ? texts : [texts]).filter((t) => typeof t === 'string').join('\n');
  const share = hanShare(all);
  if (share == null) return null;
  const pct = Math.round(share * 100);
  if (/^zh/i.test(lang || '')) {
    return share < 0.34 ? fault('director.fault.notChinese', { pct }) : null;
  }
  if (/^(ja|ko)/i.test(lang || '') || !lang) return null;
  return share > 0.66 ? fault('director.fault.chinese', { lang: langName(lang), pct }) : null;
}

// ---- shapes --------------------------------------------------------------------------

// The story plan: {"chosen": {throughline, chapters, …}}, its words in the narration's
// language (the draft is written from them).
export function storyPlanFault(parsed, lang = null) {
  const chosen = isObj(parsed) ? parsed.chosen : null;
  if (!isObj(chosen)) return fault('director.fault.planShape', { what: describeAnswer(parsed) });
  const chapters = Array.isArray(chosen.chapters) ? chosen.chapters.filter(isObj) : [];
  if (!text(chosen.throughline) && chapters.length === 0) return fault('director.fault.planEmpty');
  const words = [chosen.throughline, chosen.stance, chosen.callback, ...chapters.map((c) => c.title)].filter((w) => typeof w === 'string' && w.trim());
  const lf = lang ? languageFault(words, lang) : null;
  return lf ? fault('director.fault.plan', { why: lf }) : null;
}

// The opening hook: {"at": seconds of the film, "line": …}, its line in the narration's language.
export function hookFault(parsed, duration = Infinity, lang = null) {
  if (!isObj(parsed)) return fault('director.fault.hookShape', { what: describeAnswer(parsed) });
  const at = typeof parsed.at === 'number' ? parsed.at : typeof parsed.at === 'string' && parsed.at.trim() ? Number(parsed.at) : NaN;
  if (!Number.isFinite(at)) return fault('director.fault.hookAt');
  if (at < 0 || at > duration + 1) return fault('director.fault.hookOutside', { at, end: Math.round(duration * 10) / 10 });
  const lf = lang && text(parsed.line) ? languageFault([parsed.line], lang) : null;
  return lf ? fault('director.fault.hookLine', { why: lf }) : null;
}

// A writer's answer read into `segs` (segmentsFromReply of `parsed`): a list of lines, with
// at least one spoken, in the narration's language.
export function linesFault(parsed, segs, lang, { needSpoken = 1 } = {}) {
  const listed = Array.isArray(parsed) || (isObj(parsed) && ['segments', 'lines', 'narration'].some((k) => Array.isArray(parsed[k])));
  if (!listed) return fault('director.fault.linesShape', { what: describeAnswer(parsed) });
  const spoken = segs.filter(isSpoken);
  if (spoken.length === 0 && needSpoken > 0) return fault('director.fault.noSpoken', { what: describeAnswer(parsed) });
  const lf = languageFault(spoken.map((s) => s.narration), lang);
  return lf ? fault('director.fault.lines', { why: lf }) : null;
}

// ---- lengths -------------------------------------------------------------------------

const CJK_IDEOGRAPH = /[\u4e00-\u9fff]/;

// Speech units of a line as the back end counts them: characters other than white space
// when it holds a Chinese ideograph, else words.
export function speechUnits(t) {
  const s = String(t ?? '').trim();
  if (!s) return 0;
  if (CJK_IDEOGRAPH.test(s)) return [...s].filter((c) => !/\s/u.test(c)).length;
  return s.split(/\s+/u).filter(Boolean).length;
}

// The texts a shortening answer gives for `items` ([{i, max, text}] of the over-long
// prompt): strings in item order, objects {i, text} naming a line, or an object keyed by
// the lines' numbers. Objects whose numbers name no item but come one per item are taken
// in item order.
function shortenedTexts(parsed, items) {
  const out = new Map();
  let list = parsed;
  if (isObj(list)) {
    const inner = ['lines', 'items', 'rewrite', 'edits', 'shortened'].map((k) => list[k]).find(Array.isArray);
    if (inner) list = inner;
    else {
      for (const it of items) {
        const v = list[String(it.i)];
        if (typeof v === 'string') out.set(it.i, v);
        else if (isObj(v) && typeof (v.text ?? v.narration) === 'string') out.set(it.i, v.text ?? v.narration);
      }
      return out;
    }
  }
  if (!Array.isArray(list)) return out;
  const known = new Set(items.map((it) => it.i));
  const numbered = list.map((x) => (isObj(x) ? Number(x.i ?? x.idx ?? x.index) : NaN));
  const byNumber = numbered.some((n) => known.has(n));
  list.forEach((x, k) => {
    const words = typeof x === 'string' ? x : isObj(x) ? x.text ?? x.narration ?? x.line : null;
    if (typeof words !== 'string') return;
    const i = typeof x === 'string' || !byNumber ? items[k]?.i : numbered[k];
    if (i != null && known.has(i) && !out.has(i)) out.set(i, words);
  });
  return out;
}

// A shortening answer checked item by item: `taken` the valid shortened lines [{i, text}],
// `faults` [{i, why}] for each item the answer leaves too long, unchanged, missing or in
// another language; `fault` their sum in one sentence (null when every item is mended).
// `unit` is how the lines are counted: "字" (characters) or "words".
export function checkShortened(parsed, items, lang, unit = 'words') {
  const texts = shortenedTexts(parsed, items);
  const units = fault(unit === 'words' ? 'director.unit.words' : 'director.unit.chars');
  const taken = [];
  const faults = [];
  for (const it of items) {
    const raw = texts.get(it.i);
    const t = typeof raw === 'string' ? raw.replace(/^\s*\[\d+\]\s*/, '').trim() : '';
    const was = speechUnits(it.text);
    const n = speechUnits(t);
    let why = null;
    if (!t) why = fault('director.fault.noShortened');
    else if (t === String(it.text ?? '').trim() || n >= was) why = fault('director.fault.asLong', { n, unit: units });
    else if (Number.isFinite(it.max) && n > it.max) why = fault('director.fault.overBudget', { n, unit: units, max: it.max });
    else why = languageFault([t], lang);
    if (why) faults.push({ i: it.i, why });
    else taken.push({ i: it.i, text: t });
  }
  return { taken, faults, fault: faults.length ? faults.map((f) => fault('director.fault.line', { i: f.i, why: f.why })) : null };
}

// ---- slots ---------------------------------------------------------------------------

// Where each spoken line's room ends: the next spoken line's start (silent lines between
// take no voice), the film's end for the last.
export function roomEnds(segs, outDur) {
  const spoken = segs.filter(isSpoken);
  return spoken.map((s, k) => (k + 1 < spoken.length ? spoken[k + 1].tStart : Math.max(outDur ?? 0, s.tEnd ?? s.tStart)));
}

// Two spoken lines as one: a sentence the first ends stays ended ("Here are the files.
// This folder…", "先列文件。这个文件夹…"); a first line that stops mid-sentence goes on
// after a comma or a space.
const joinTexts = (a, b) => {
  const first = String(a).trim();
  const cjk = CJK_IDEOGRAPH.test(a) || CJK_IDEOGRAPH.test(b);
  if (/[.!?。！？]$/u.test(first)) return first + (CJK_IDEOGRAPH.test(first) ? '' : ' ') + String(b).trim();
  return first.replace(/[,，;；]+$/u, '') + (cjk ? '，' : ' ') + String(b).trim();
};

// The shortest room any spoken line keeps, whatever it says: below it a voice cannot
// start and finish a phrase that a viewer follows.
export const HARD_MIN_SLOT = 1.5;

// Every spoken line left with room for itself: a line whose room is shorter than `minSec`
// and that does not fit it at the voice's rate (`rate`: {cpsCjk, cpsLatin}, speech units
// per second; without it every short room counts), or whose room is under HARD_MIN_SLOT,
// is joined to the spoken line after it (the pair keeps the earlier start), the last one
// to the line before it; silent lines between the two go (the joined line covers them).
// A short line that fits its room stays where the model put it, beside what it tells.
// Returns the segments and the number of joins.
export function keepMinimumSlots(segs, outDur, minSec, rate = null) {
  const fits = (s, room) => {
    if (!rate || room < HARD_MIN_SLOT) return false;
    const cjk = CJK_IDEOGRAPH.test(String(s.narration ?? ''));
    const cps = Number(cjk ? rate.cpsCjk : rate.cpsLatin);
    if (!(cps > 0)) return false;
    return speechUnits(s.narration) / cps <= room - 0.2;
  };
  let list = segs.map((s) => ({ ...s }));
  let joined = 0;
  for (let guard = 0; guard < segs.length; guard++) {
    const spokenIdx = list.map((s, k) => (isSpoken(s) ? k : -1)).filter((k) => k >= 0);
    if (spokenIdx.length < 2) break;
    const ends = roomEnds(list, outDur);
    const short = spokenIdx.findIndex((k, n) => ends[n] - list[k].tStart < minSec - 1e-6 && !fits(list[k], ends[n] - list[k].tStart));
    if (short < 0) break;
    const [a, b] = short + 1 < spokenIdx.length ? [spokenIdx[short], spokenIdx[short + 1]] : [spokenIdx[short - 1], spokenIdx[short]];
    const merged = { ...list[b], ...list[a], ...joinedKeys(list[a], list[b]), narration: joinTexts(list[a].narration, list[b].narration), tEnd: list[b].tEnd };
    delete merged.spoken;
    list = [...list.slice(0, a), merged, ...list.slice(b + 1)];
    joined += 1;
  }
  return { segments: list, joined };
}

// Takes laid on their lines so that no take runs over the next spoken line: `lines` the
// spoken segments in order with their takes, `outDur` the film's length. A take longer
// than its room first moves the next line later when that line's own take still ends
// before the line after it; otherwise the take is cut back to its room (`duration` of the
// take becomes the room, `cutSec` says how much of it is left out) and the line carries a
// note. With `move` false no line moves (only cuts). Returns new lines.
export function placeTakes(lines, outDur, { move = true } = {}) {
  const out = lines.map((l) => ({ ...l, take: l.take ? { ...l.take } : l.take }));
  for (let k = 0; k < out.length; k++) {
    const l = out[k];
    if (!l.take) continue;
    const len = Number(l.take.duration) || 0;
    const roomEnd = k + 1 < out.length ? out[k + 1].tStart : Math.max(outDur ?? 0, l.tStart + len);
    const over = l.tStart + len - roomEnd;
    if (!(over > 0.05)) continue;
    const next = out[k + 1];
    if (next && move) {
      const nextRoom = (k + 2 < out.length ? out[k + 2].tStart : Math.max(outDur ?? 0, next.tEnd ?? next.tStart)) - next.tStart;
      const nextLen = next.take ? Number(next.take.duration) || 0 : 0;
      if (nextRoom - nextLen >= over + 0.05) {
        const at = Math.round((next.tStart + over + 0.05) * 1000) / 1000;
        out[k + 1] = { ...next, tStart: at, tEnd: Math.max(next.tEnd ?? 0, at + 0.2) };
        l.tEnd = out[k + 1].tStart;
        continue;
      }
    }
    const room = Math.max(0, roomEnd - l.tStart);
    const cut = Math.round((len - room) * 100) / 100;
    l.take.duration = Math.round(room * 1000) / 1000;
    l.take.cutSec = cut;
    l.tEnd = roomEnd;
    l.fitNote = fault('director.note.cut', { len: len.toFixed(2), tempo: MAX_TEMPO, room: room.toFixed(2), cut: cut.toFixed(2) });
  }
  return out;
}
