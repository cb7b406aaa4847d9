// Motion cards: the recipe (a built-in look or a designed spec with its texts), its
// checks, the layout of its text layers on a frame, the opacity and rise of each layer
// over the card's time, and the raw body `bake_motion_card` takes: four bytes of head
// length (little-endian), the head JSON {outPath, fps, frames}, then the frames as JPEG
// pictures one after another.
import { isObj } from '../edit-model/registry.js';

export const LOOKS = ['vibeParticle', 'riseTitle', 'typeChapter'];
export const LIMITS = { title: 24, subtitle: 80, label: 80 };
export const CARD_FPS = 30;
export const MAX_FRAMES = 480;

// The problems of a recipe, in plain words; empty when it can be rendered.
export function checkRecipe(recipe) {
  const problems = [];
  if (!isObj(recipe)) return ['the card recipe must be an object'];
  const { style, spec } = recipe;
  if (!spec && !LOOKS.includes(style)) problems.push(`style must be one of ${LOOKS.join(', ')} (or give a "spec")`);
  for (const [k, max] of Object.entries(LIMITS)) {
    const v = recipe[k];
    if (v != null && typeof v !== 'string') problems.push(`${k} must be text`);
    else if (v && [...v].length > max) problems.push(`${k} is ${[...v].length} characters; at most ${max}`);
  }
  if (!String(recipe.title || '').trim() && !spec) problems.push('title is required');
  if (spec) {
    if (!isObj(spec)) problems.push('spec must be an object');
    else {
      const layers = Array.isArray(spec.layers) ? spec.layers : [];
      if (!layers.length) problems.push('spec.layers must list at least one text layer');
      if (!layers.some((l) => isObj(l) && String(l.text || '').includes('{title}'))) problems.push('the main title layer of a spec must use "{title}"');
      const d = Number(spec.duration);
      if (spec.duration != null && !(d >= 1 && d <= 10)) problems.push('spec.duration must be 1–10 seconds');
      layers.forEach((l, i) => {
        if (!isObj(l)) problems.push(`layer ${i + 1} must be an object`);
        else if (l.y != null && !(Number(l.y) >= 0 && Number(l.y) <= 1)) problems.push(`layer ${i + 1}: y must be 0–1`);
      });
    }
  }
  return problems;
}

// The built-in looks as specs: text layers with their place, size (share of the frame's
// height), colour and entrance.
export function specOf(recipe) {
  if (recipe.spec) return { duration: 3, background: ['#101018', '#2a2250'], ...recipe.spec };
  const accent = recipe.accent || '#7c6cff';
  switch (recipe.style) {
    case 'typeChapter':
      return {
        duration: 2.5,
        background: ['#0d0d12', '#0d0d12'],
        layers: [
          { text: '{label}', y: 0.38, size: 0.045, color: accent, enter: 'fade', at: 0 },
          { text: '{title}', y: 0.5, size: 0.1, color: '#ffffff', enter: 'type', at: 0.2 },
          { text: '{subtitle}', y: 0.62, size: 0.045, color: '#b8b8c8', enter: 'fade', at: 0.9 },
        ],
      };
    case 'vibeParticle':
      return {
        duration: 3,
        background: ['#120a2a', '#2b1160'],
        particles: 60,
        layers: [
          { text: '{title}', y: 0.47, size: 0.11, color: '#ffffff', enter: 'pop', at: 0.1 },
          { text: '{subtitle}', y: 0.6, size: 0.045, color: '#d8ccff', enter: 'fade', at: 0.6 },
        ],
      };
    default:
      return {
        duration: 3,
        background: ['#0f1424', '#1d2a4a'],
        layers: [
          { text: '{label}', y: 0.36, size: 0.04, color: accent, enter: 'rise', at: 0 },
          { text: '{title}', y: 0.49, size: 0.1, color: '#ffffff', enter: 'rise', at: 0.15 },
          { text: '{subtitle}', y: 0.61, size: 0.045, color: '#c0c6d8', enter: 'rise', at: 0.35 },
        ],
      };
  }
}

export const fillText = (template, recipe) =>
  String(template || '').replace(/\{(title|subtitle|label)\}/g, (_, k) => String(recipe[k] || ''));

// Where each text layer goes on a w×h frame: the size shrinks until the text fits 88 %
// of the width (`measure(text, px)` gives its width), never below 40 % of the asked size.
export function layoutLayers(spec, recipe, { w, h, measure }) {
  const out = [];
  for (const l of spec.layers || []) {
    const text = fillText(l.text, recipe).trim();
    if (!text) continue;
    let px = Math.max(8, Math.round((Number(l.size) || 0.06) * h));
    const floor = Math.max(8, Math.round(px * 0.4));
    while (px > floor && measure(text, px) > w * 0.88) px -= Math.max(1, Math.round(px * 0.06));
    out.push({ text, px, x: w * (l.x ?? 0.5), y: h * (l.y ?? 0.5), color: l.color || '#ffffff', enter: l.enter || 'fade', at: Number(l.at) || 0 });
  }
  return out;
}

const ease = (u) => 1 - (1 - u) ** 3;

// A layer's look at card time `t` (seconds): opacity, vertical offset (share of its size),
// scale and, for typing, how many characters show.
export function layerAt(layer, t, duration) {
  const u = Math.max(0, Math.min(1, (t - layer.at) / 0.5));
  const out = Math.max(0, Math.min(1, (duration - t) / 0.35));
  const e = ease(u);
  const state = { opacity: Math.min(e, out), dy: 0, scale: 1, chars: [...layer.text].length };
  if (layer.enter === 'rise') state.dy = (1 - e) * 0.6;
  if (layer.enter === 'pop') state.scale = 0.8 + 0.2 * e;
  if (layer.enter === 'type') {
    const n = [...layer.text].length;
    state.chars = Math.min(n, Math.floor(Math.max(0, t - layer.at) * 14));
    state.opacity = out;
  }
  return state;
}

export const frameCount = (duration, fps = CARD_FPS) => Math.max(1, Math.min(MAX_FRAMES, Math.round(duration * fps)));

// The raw body: `frames` are Uint8Arrays holding JPEG pictures.
export function bakeBody({ outPath, fps = CARD_FPS, frames }) {
  const head = new TextEncoder().encode(JSON.stringify({ outPath, fps, frames: frames.length }));
  const total = 4 + head.length + frames.reduce((a, f) => a + f.length, 0);
  const body = new Uint8Array(total);
  const n = head.length;
  body[0] = n & 0xff;
  body[1] = (n >>> 8) & 0xff;
  body[2] = (n >>> 16) & 0xff;
  body[3] = (n >>> 24) & 0xff;
  body.set(head, 4);
  let at = 4 + n;
  for (const f of frames) {
    body.set(f, at);
    at += f.length;
  }
  return body;
}

// The name a clip composed from pictures had beside the recording, "<recording>_card_<id>.mp4",
// which older projects still name (such clips now go to the back end's card area, like a
// motion card's).
export function cardPath(sourcePath, id) {
  const p = String(sourcePath || '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  const dir = i >= 0 ? p.slice(0, i) : '.';
  const name = p.slice(i + 1).replace(/\.[^.]*$/, '') || 'card';
  return `${dir}/${name}_card_${String(id).replace(/[^\w-]/g, '')}.mp4`;
}

// The motion card of `recipe` that already stands at source time `at` (a second press of
// "Add" while the first card is out of view), or null.
export function sameMotionCardAt(inserts, at, recipe) {
  const keys = ['style', 'title', 'subtitle', 'label'];
  const same = (a, b) => keys.every((k) => String((a && a[k]) || '') === String((b && b[k]) || ''));
  return (inserts || []).find((c) => c.motion && Math.abs(Number(c.t) - at) < 0.05 && same(c.motion, recipe)) || null;
}

// The motion cards whose clip is gone (`exists(path)` resolves false): each is baked again
// from its own description before an export, so a stored project still shows its cards.
export async function missingMotionCards(inserts, exists) {
  const gone = [];
  for (const c of inserts || []) if (c.motion && !(await exists(c.path))) gone.push(c);
  return gone;
}

// The export request's cards with each clip in `moved` ({old path: new path}) repointed.
export function repointInserts(inserts, moved) {
  if (!Array.isArray(inserts)) return inserts;
  return inserts.map((r) => (Object.hasOwn(moved, r.image_path) ? { ...r, image_path: moved[r.image_path] } : r));
}
