// One model call of a media panel: the prompt goes to the person's text model, the
// answer comes back through the back end's lenient JSON reader (`director_parse_json`),
// as the director reads its replies. Plain logic: the model client and the reader are
// handed in.
//
// model: {complete({prompt, system?, maxTokens?, temperature?, signal?}) → {text, usage}}
// parseJson: (raw) → the value the reader found (it rejects with its own text)

export class NoModel extends Error {
  constructor() {
    super('no text model is configured (Settings ▸ AI)');
    this.name = 'NoModel';
  }
}

// Resolves with {value, raw, usage}; `value` is null when the reader found nothing.
export async function askJson({ model, parseJson, prompt, system, maxTokens = 1200, temperature, signal }) {
  if (!model) throw new NoModel();
  const res = await model.complete({ prompt, system, maxTokens, temperature, signal, stream: false });
  const raw = String(res?.text ?? '');
  const value = raw.trim() ? await parseJson(raw) : null;
  return { value: value ?? null, raw, usage: res?.usage ?? null };
}

// A text as one clean line of at most `max` characters (counted as code points).
export function oneLine(v, max) {
  const s = String(v ?? '')
    .replace(/[\r\n\t]+/g, ' ')
    .replace(/\s{2,}/g, ' ')
    .trim()
    .replace(/^["'“”「『]+|["'“”」』]+$/g, '')
    .trim();
  const cps = [...s];
  return cps.length > max ? cps.slice(0, max).join('').trim() : s;
}
