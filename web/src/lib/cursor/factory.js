// The cursor factory: a whole character set of cursors drawn by the text model. The model
// answers one SVG picture per role; the page rasterises it (the `rasterise` it passes in)
// and the set is encoded here as .cur files, ready for `save_cursor_set_scheme`.
import { encodeCursor } from './cur.js';
import { toBase64 } from './roles.js';

// The 21 states of a character set, with what each one means to the person drawing it
// and where its hotspot sits when the model does not say ("tip": the top-left point,
// "centre", "bottom": the middle of the lower edge).
export const SET_ROLES = [
  { file: 'Normal', what: 'the normal arrow pointer', hot: 'tip' },
  { file: 'Help', what: 'the arrow with a question mark (help select)', hot: 'tip' },
  { file: 'Working', what: 'the arrow with a small busy sign (working in background)', hot: 'tip' },
  { file: 'Busy', what: 'the busy / wait sign (hourglass or spinner)', hot: 'centre' },
  { file: 'Text', what: 'the text I-beam', hot: 'centre' },
  { file: 'Hand', what: 'the handwriting pen (handwriting)', hot: 'tip' },
  { file: 'Move', what: 'the four-way move arrows', hot: 'centre' },
  { file: 'Link', what: 'the pointing hand over a link', hot: 'tip' },
  { file: 'SizeNS', what: 'the vertical resize double arrow', hot: 'centre' },
  { file: 'SizeWE', what: 'the horizontal resize double arrow', hot: 'centre' },
  { file: 'SizeNWSE', what: 'the diagonal resize double arrow from top-left to bottom-right', hot: 'centre' },
  { file: 'SizeNESW', what: 'the diagonal resize double arrow from top-right to bottom-left', hot: 'centre' },
  { file: 'Cross', what: 'the precision crosshair', hot: 'centre' },
  { file: 'Up', what: 'the upward alternate-select arrow', hot: 'tip' },
  { file: 'Pin', what: 'the location pin (location select)', hot: 'bottom' },
  { file: 'Person', what: 'the arrow with a person (person select)', hot: 'tip' },
  { file: 'Precision', what: 'the fine precision-select cross', hot: 'centre' },
  { file: 'Pen', what: 'the pen for drawing', hot: 'tip' },
  { file: 'Alternate', what: 'the alternate-select arrow', hot: 'tip' },
  { file: 'Location', what: 'the map marker', hot: 'bottom' },
  { file: 'No', what: 'the unavailable sign (circle with a slash)', hot: 'centre' },
];

// `code` names the fault for the page's own wording: "no-theme", "no-svg", "not-drawn",
// "empty", "cancelled", "nothing-made".
export class FactoryError extends Error {
  constructor(message, code) {
    super(message);
    this.name = 'FactoryError';
    this.code = code;
  }
}

// The tags a set made by the model carries: what made it, and the theme's own words.
export function aiCursorTags(theme = '') {
  const words = String(theme)
    .toLowerCase()
    .split(/[\s,，、;；/|]+/u)
    .map((w) => w.replace(/[^\p{L}\p{N}-]/gu, ''))
    .filter((w) => w.length >= 2);
  const out = ['ai', 'character set'];
  for (const w of words) if (!out.includes(w) && out.length < 6) out.push(w);
  return out;
}

const SYSTEM =
  'You draw mouse cursors as small SVG pictures. Answer with exactly one <svg> element and nothing else: ' +
  'viewBox="0 0 32 32", no text, no scripts, no external images, clear outlines so the cursor reads on light and dark backgrounds. ' +
  'Put the hotspot (the pixel that clicks) on the root element as data-hotspot="x,y" in viewBox units.';

export function rolePrompt(role, theme) {
  return `Theme of the cursor set: ${theme}\nDraw the "${role.file}" cursor: ${role.what}. Keep the style of the theme, recognisable as ${role.what}.`;
}

// The SVG element of an answer (the model may wrap it in a code fence or add words).
export function extractSvg(text) {
  const m = /<svg[\s>][\s\S]*?<\/svg\s*>/i.exec(String(text || ''));
  if (!m) throw new FactoryError('the answer holds no SVG picture', 'no-svg');
  return m[0];
}

// What the picture may not carry: scripts, embedded documents, event attributes and any
// reference outside the picture itself. The page draws it through an image element,
// which runs none of these anyway; stripping them keeps the stored text harmless too.
export function cleanSvg(svg) {
  return svg
    .replace(/<script[\s\S]*?<\/script\s*>/gi, '')
    .replace(/<script[^>]*\/>/gi, '')
    .replace(/<foreignObject[\s\S]*?<\/foreignObject\s*>/gi, '')
    .replace(/\s+on[a-z]+\s*=\s*("[^"]*"|'[^']*'|[^\s>]+)/gi, '')
    .replace(/\s+(xlink:)?href\s*=\s*("(?!#)[^"]*"|'(?!#)[^']*')/gi, '')
    .replace(/url\(\s*(['"]?)(?!#)[^)]*\)/gi, 'none');
}

function viewBoxOf(svg) {
  const root = /<svg\b[^>]*>/i.exec(svg)[0];
  const vb = /viewBox\s*=\s*["']\s*([-\d.e]+)[\s,]+([-\d.e]+)[\s,]+([-\d.e]+)[\s,]+([-\d.e]+)\s*["']/i.exec(root);
  if (vb) {
    const [x, y, w, h] = vb.slice(1).map(Number);
    if (w > 0 && h > 0) return { x, y, w, h, root };
  }
  const num = (name) => {
    const m = new RegExp(`\\s${name}\\s*=\\s*["']?([\\d.]+)`, 'i').exec(root);
    return m ? Number(m[1]) : 0;
  };
  return { x: 0, y: 0, w: num('width') || 32, h: num('height') || 32, root };
}

// The hotspot in pixels of a `size` square: the model's data-hotspot when it gives one
// inside the picture, else the role's usual place.
export function hotspotOf(svg, role, size) {
  const { x, y, w, h, root } = viewBoxOf(svg);
  const m = /data-hotspot\s*=\s*["']\s*([-\d.]+)[\s,]+([-\d.]+)\s*["']/i.exec(root);
  const clamp = (v) => Math.max(0, Math.min(size - 1, Math.round(v)));
  if (m) {
    const hx = ((Number(m[1]) - x) / w) * size;
    const hy = ((Number(m[2]) - y) / h) * size;
    if (Number.isFinite(hx) && Number.isFinite(hy) && hx >= 0 && hy >= 0 && hx <= size && hy <= size) return { x: clamp(hx), y: clamp(hy) };
  }
  if (role.hot === 'centre') return { x: clamp(size / 2), y: clamp(size / 2) };
  if (role.hot === 'bottom') return { x: clamp(size / 2), y: size - 1 };
  return { x: 0, y: 0 };
}

// Makes the set: one model call per role, a few at a time, each tried `attempts` times
// when its answer holds no usable picture. Resolves with the states that came out, the
// roles that did not (with why) and the scheme meta; rejects only when nothing came out
// or the run was cancelled.
//   model.complete({system, prompt, signal}) -> {text}
//   rasterise(svgText, size) -> Promise<Uint8Array> RGBA of size x size
//   toPng(rgba, size) -> Promise<Uint8Array> | null (optional preview)
export async function buildCursorSet({ model, theme, rasterise, toPng = null, size = 32, roles = SET_ROLES, attempts = 2, concurrency = 3, signal, onProgress = () => {} }) {
  const t = String(theme || '').trim();
  if (!t) throw new FactoryError('a theme is needed', 'no-theme');
  const states = [];
  const failed = [];
  let done = 0;
  const makeOne = async (role) => {
    let last = null;
    for (let i = 0; i < attempts; i++) {
      if (signal?.aborted) throw new FactoryError('cancelled', 'cancelled');
      try {
        const reply = await model.complete({ system: SYSTEM, prompt: rolePrompt(role, t), signal });
        const svg = cleanSvg(extractSvg(reply.text));
        const rgba = await rasterise(svg, size);
        if (!rgba || rgba.length !== size * size * 4) throw new FactoryError('the picture could not be drawn', 'not-drawn');
        if (!rgba.some((v, k) => k % 4 === 3 && v > 0)) throw new FactoryError('the picture is empty', 'empty');
        const hotspot = hotspotOf(svg, role, size);
        const cur = encodeCursor({ width: size, height: size, rgba, hotspotX: hotspot.x, hotspotY: hotspot.y });
        const state = { file: role.file, cur: toBase64(cur), hotspot: { x: hotspot.x, y: hotspot.y, width: size, height: size } };
        const png = toPng ? await toPng(rgba, size) : null;
        if (png) state.preview = toBase64(png);
        return { state };
      } catch (e) {
        if (signal?.aborted || e?.kind === 'cancelled') throw new FactoryError('cancelled', 'cancelled');
        // A wrong key or address fails every role alike: stop at once.
        if (e?.kind === 'config' || (e?.kind === 'http' && (e.status === 401 || e.status === 403 || e.status === 404))) throw e;
        last = e;
      }
    }
    return { error: last?.message || String(last), code: last?.code || null };
  };
  const queue = roles.slice();
  const results = new Map();
  const worker = async () => {
    while (queue.length) {
      const role = queue.shift();
      results.set(role.file, await makeOne(role));
      done++;
      onProgress({ done, total: roles.length, role: role.file });
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(concurrency, roles.length)) }, worker));
  for (const role of roles) {
    const r = results.get(role.file);
    if (r.state) states.push(r.state);
    else failed.push({ role: role.file, error: r.error, code: r.code });
  }
  if (!states.length) throw new FactoryError(`no cursor could be made: ${failed[0]?.error || 'no answer'}`, 'nothing-made');
  return { states, failed, meta: { tags: aiCursorTags(t), source: 'ai', theme: t } };
}
