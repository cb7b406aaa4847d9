// What was wrong with a model's answer, and the notes the director leaves on a line, each
// said twice: `text` in English for the prompt that asks the model again (and the records
// an agent reads), `key` and `vars` for the person's interface, which words it in its own
// language (pages/editor/director/strings.js; a var that is itself a fault, or a list of
// them, is worded the same way). The English templates are here, once.

export const FAULT_TEXTS = {
  'director.answer.empty': 'empty',
  'director.answer.emptyList': 'an empty list []',
  'director.answer.list': 'a list of {n}',
  'director.answer.object': 'an object with {keys}',
  'director.answer.emptyObject': 'an empty object {}',
  'director.answer.text': 'a text',
  'director.answer.value': 'the value {value}',
  'director.lang.en': 'English',
  'director.lang.zh': 'Chinese',
  'director.lang.de': 'German',
  'director.lang.fr': 'French',
  'director.lang.es': 'Spanish',
  'director.lang.ru': 'Russian',
  'director.lang.pt': 'Portuguese',
  'director.lang.it': 'Italian',
  'director.unit.words': 'words',
  'director.unit.chars': 'characters',
  'director.fault.notJson': 'the answer is not JSON (it begins “{start}”)',
  'director.fault.empty': 'the answer is empty',
  'director.fault.cutOff': 'the answer stops in the middle of a text (it ends “{end}”); write it out whole',
  'director.fault.notChinese': 'it is not written in Chinese as asked: {pct}% of its words are Chinese characters',
  'director.fault.chinese': 'it is written in Chinese, not in {lang} as asked ({pct}% of its words are Chinese characters)',
  'director.fault.planShape': 'the answer is {what}, not the JSON object {"chosen": {…}} the prompt asks for',
  'director.fault.planEmpty': 'its "chosen" object has neither a throughline nor chapters',
  'director.fault.plan': 'the story plan: {why}',
  'director.fault.hookShape': 'the answer is {what}, not the JSON object {"at": …, "line": …} the prompt asks for',
  'director.fault.hookAt': 'its "at" is not a time in seconds',
  'director.fault.hookOutside': 'its "at" ({at} s) lies outside the film (0 to {end} s)',
  'director.fault.hookLine': "the hook's line: {why}",
  'director.fault.linesShape': 'the answer is {what}, not the list of lines [{"tStart", "tEnd", "narration"}] the prompt asks for',
  'director.fault.noSpoken': 'the answer is {what} with no line to speak',
  'director.fault.lines': 'the lines: {why}',
  'director.fault.passages': 'the passages: {why}',
  'director.fault.noPassage': 'the answer holds no passage to speak',
  'director.fault.noBeatLine': 'the answer holds no line to speak',
  'director.fault.opener': 'the opening line: {why}',
  'director.fault.edit': 'the edit of line {i}: {why}',
  'director.fault.noShortened': 'no shortened text came back',
  'director.fault.asLong': 'it came back as long as it was ({n} {unit})',
  'director.fault.overBudget': 'it is {n} {unit}, more than the {max} {unit} its slot holds',
  'director.fault.line': 'line [{i}]: {why}',
  'director.fault.twice': 'first {first}; then {then}',
  'director.note.tooLong': "Too long for its {slot} s slot at the voice's rate.",
  'director.note.tooLongRefused': "Too long for its {slot} s slot at the voice's rate (the shortening was refused: {why}).",
  'director.note.cut': 'The take is {len} s even sped up to {tempo}x, but its slot is {room} s: its last {cut} s are cut so it does not run over the next line. Shorten the line and voice it again.',
  'director.note.noLogMatch': 'no combat log matches the time of this recording',
  'director.note.unsupported': 'Nothing in the recording shows {words}: say what the screen, the typing or the speech shows, or rewrite the line.',
};

const fill = (template, vars) => template.replace(/\{(\w+)\}/g, (m, name) => (vars[name] === undefined ? m : faultText(vars[name])));

// A list of plain words (what a line claims) as an English text: “a”, “b”.
const quoted = (words) => words.map((w) => `“${w}”`).join(', ');

// The English text of a fault, a list of them, or any other value.
export function faultText(v) {
  if (Array.isArray(v)) return v.every((x) => typeof x === 'string') ? quoted(v) : v.map(faultText).join('; ');
  if (v && typeof v === 'object' && typeof v.text === 'string') return v.text;
  return v == null ? '' : String(v);
}

// A fault or note: {key, vars, text}; it reads as its English text where a text is wanted.
export function fault(key, vars = {}) {
  const template = FAULT_TEXTS[key];
  if (template === undefined) throw new Error(`no fault text ${key}`);
  return { key, vars, text: fill(template, vars), toString: () => fill(template, vars) };
}

export const isFault = (v) => Boolean(v && typeof v === 'object' && typeof v.key === 'string' && typeof v.text === 'string');

// The name of a model request of a step (`label` of ctx.ask: "story plan", "window 2
// again"): {key, vars} of the director's strings, and whether it was the question asked again.
export function askName(label) {
  const m = /^(.*?)( again)?$/.exec(String(label ?? ''));
  const base = m[1];
  const again = Boolean(m[2]);
  const win = /^window (\d+)$/.exec(base);
  if (win) return { key: 'director.ask.window', vars: { n: Number(win[1]) }, again };
  const known = {
    'story plan': 'story',
    hook: 'hook',
    opener: 'opener',
    draft: 'draft',
    monologue: 'monologue',
    'monologue repair': 'monologueRepair',
    'beat writer': 'beats',
    'beat critic': 'beatCritic',
    'beat revision': 'beatRevision',
    review: 'review',
    lesson: 'lesson',
    ending: 'ending',
    focus: 'focus',
    shorten: 'shorten',
    'film review': 'filmReview',
    persona: 'persona',
    'quest step names': 'questNames',
    trim: 'trim',
    'trim review': 'trimReview',
  };
  return { key: known[base] ? `director.ask.${known[base]}` : 'director.ask.other', vars: { name: base }, again };
}
