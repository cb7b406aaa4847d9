// Naming chapters with the person's text model: for every chapter the words said in it
// (the transcript's cues) and the steps marked in it go into one prompt; the answer names
// each chapter by its number. Off-screen stretches (the recorder's away spans) are left out
// of what the model reads, so no chapter is named after something the viewer never sees.
import { askJson, oneLine } from '../panels/model-call.js';

export const MAX_CHAPTER_NAME = 40;
const MAX_WORDS_PER_CHAPTER = 900; // characters of transcript per chapter in the prompt

const inAway = (t, away) => away.some(([a, d]) => t >= a && t < a + d);

// chapters: [{id, t, label}] sorted by time; cues: [{start, end, text}]; steps: [{t, text}];
// away: [[start, seconds]]; end: where the last chapter ends (source seconds).
export function chapterBriefs({ chapters, cues = [], steps = [], away = [], end }) {
  const list = [...chapters].sort((a, b) => a.t - b.t);
  return list.map((c, i) => {
    const until = i + 1 < list.length ? list[i + 1].t : end;
    const mid = (x) => x >= c.t && x < until && !inAway(x, away);
    let said = cues
      .filter((q) => mid((q.start + q.end) / 2))
      .map((q) => oneLine(q.text, 400))
      .filter(Boolean)
      .join(' ');
    if ([...said].length > MAX_WORDS_PER_CHAPTER) said = [...said].slice(0, MAX_WORDS_PER_CHAPTER).join('') + '…';
    const did = steps.filter((s) => mid(s.t)).map((s) => oneLine(s.text, 120)).filter(Boolean);
    return { n: i + 1, id: c.id, start: c.t, end: until, said, did };
  });
}

const clock = (s) => {
  const v = Math.max(0, Math.round(s));
  return `${Math.floor(v / 60)}:${String(v % 60).padStart(2, '0')}`;
};

export function chapterPrompt(briefs, { lang = 'en' } = {}) {
  const zh = /^zh/i.test(lang);
  const head = [
    'You name the chapters of a screen recording for its chapter bar.',
    `Give every chapter a short title (${zh ? 'at most 12 Chinese characters' : 'two to five words'}) that says what happens in it, taken from what is said and done there.`,
    'Do not invent events; a chapter with nothing said or done gets a plain title from its neighbours.',
    `Write the titles in ${zh ? 'Simplified Chinese' : 'English'}.`,
    'Answer with JSON only: {"chapters": [{"n": 1, "title": "..."}, ...]}, one entry per chapter, same numbers.',
    '',
  ];
  const body = briefs.map((b) =>
    [
      `Chapter ${b.n} (${clock(b.start)}–${clock(b.end)}):`,
      `  said: ${b.said || '(nothing)'}`,
      b.did.length ? `  steps: ${b.did.join('; ')}` : null,
    ]
      .filter(Boolean)
      .join('\n'),
  );
  return head.concat(body).join('\n');
}

// The titles the answer gives, by chapter number; chapters it skips or names emptily keep
// their label. Accepts {"chapters": [...]}, a bare list of entries, or a bare list of texts.
export function namesFromReply(value, count) {
  const list = Array.isArray(value) ? value : Array.isArray(value?.chapters) ? value.chapters : null;
  if (!list) return null;
  const names = new Array(count).fill(null);
  list.forEach((e, i) => {
    const n = typeof e === 'string' ? i + 1 : Number(e?.n ?? e?.i ?? e?.index ?? i + 1);
    const title = oneLine(typeof e === 'string' ? e : e?.title ?? e?.name ?? e?.label ?? '', MAX_CHAPTER_NAME);
    if (Number.isInteger(n) && n >= 1 && n <= count && title) names[n - 1] = title;
  });
  return names;
}

// Names the chapters: resolves with {ops: [{op: "set_chapter", id, label}], named, raw}.
// A reply that names nothing rejects with a plain message.
export async function nameChapters({ chapters, cues, steps, away, end, lang, model, parseJson, signal }) {
  const briefs = chapterBriefs({ chapters, cues, steps, away, end });
  if (!briefs.length) return { ops: [], named: 0, raw: '' };
  const { value, raw } = await askJson({ model, parseJson, prompt: chapterPrompt(briefs, { lang }), maxTokens: 800, signal });
  const names = namesFromReply(value, briefs.length);
  if (!names || names.every((x) => x == null)) throw new Error('the text model named no chapter');
  const ops = [];
  briefs.forEach((b, i) => {
    const label = names[i];
    const old = chapters.find((c) => c.id === b.id);
    if (label && old && old.label !== label) ops.push({ op: 'set_chapter', id: b.id, label });
  });
  return { ops, named: names.filter(Boolean).length, raw };
}
