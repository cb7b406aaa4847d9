// A motion card designed from one sentence: the person's text model picks one of the
// built-in looks, writes the card's texts within their limits and may choose the accent
// colour; with a card to edit, it sees that card's recipe and changes it as asked. The
// answer becomes a recipe `checkRecipe` accepts, or the reasons it cannot.
import { LOOKS, LIMITS, checkRecipe } from './motion.js';
import { askJson, oneLine } from '../panels/model-call.js';

const HEX = /^#[0-9a-f]{6}$/i;

export function designPrompt({ prompt, current = null, texts = {}, lang = 'en' }) {
  const zh = /^zh/i.test(lang);
  const lines = [
    'You design an animated title card for a video editor. Choose one look:',
    '- "vibeParticle": particles drift behind a large title and a subtitle; lively, playful.',
    '- "riseTitle": a small label, the title and a subtitle rise in one after another; clean, professional.',
    '- "typeChapter": a chapter heading typed letter by letter under a label; techy, calm.',
    `Texts: "title" at most ${LIMITS.title} characters (required), "subtitle" and "label" at most ${LIMITS.subtitle} characters (may be empty).`,
    '"accent" is the colour of the label as "#rrggbb" (optional).',
    `Write new texts in ${zh ? 'Simplified Chinese' : 'English'}; keep texts the person gave unchanged.`,
    'Answer with JSON only: {"style": "...", "title": "...", "subtitle": "...", "label": "...", "accent": "#rrggbb"}.',
    '',
  ];
  if (current) {
    const { style, title, subtitle, label, accent } = current;
    lines.push(`The card now: ${JSON.stringify({ style, title, subtitle, label, ...(accent ? { accent } : {}) })}`);
    lines.push(`Change it like this: ${oneLine(prompt, 400)}`);
  } else {
    lines.push(`The card should be: ${oneLine(prompt, 400)}`);
  }
  const given = Object.entries(texts).filter(([, v]) => typeof v === 'string' && v.trim());
  if (given.length) lines.push(`Texts given: ${JSON.stringify(Object.fromEntries(given))}`);
  return lines.join('\n');
}

// The recipe from the model's answer. Texts the person gave win over the model's; a look
// outside the built-in ones falls back to the current card's look, else "riseTitle".
export function recipeFromDesign(value, { prompt, current = null, texts = {} } = {}) {
  const v = value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  const base = current || {};
  const pick = (k) => {
    if (typeof texts[k] === 'string' && texts[k].trim()) return texts[k];
    if (typeof v[k] === 'string') return oneLine(v[k], LIMITS[k]);
    return typeof base[k] === 'string' ? base[k] : '';
  };
  const style = LOOKS.includes(v.style) ? v.style : LOOKS.includes(base.style) ? base.style : 'riseTitle';
  const recipe = { style, title: pick('title'), subtitle: pick('subtitle'), label: pick('label'), prompt: oneLine(prompt, 400), designed: true };
  const accent = typeof v.accent === 'string' && HEX.test(v.accent.trim()) ? v.accent.trim() : HEX.test(base.accent || '') ? base.accent : null;
  if (accent) recipe.accent = accent;
  if (base.name) recipe.name = base.name;
  return { recipe, problems: checkRecipe(recipe) };
}

// Asks the model; resolves with {recipe, problems, raw}.
export async function designCard({ prompt, current, texts, lang, model, parseJson, signal }) {
  const { value, raw } = await askJson({ model, parseJson, prompt: designPrompt({ prompt, current, texts, lang }), maxTokens: 500, signal });
  if (!value || typeof value !== 'object') throw new Error('the text model gave no card design');
  return { ...recipeFromDesign(value, { prompt, current, texts }), raw };
}
