// The pictures the film's layers draw, loaded once and kept: the cursor scheme's sprites
// (data addresses from the input log), annotation pictures, and the cards: a picture card
// as it is, a clip card (a motion card baked by the back end, or a video) as stills of its
// frames, made by the back end's frame grab and kept by their time. A picture still on
// its way draws nothing; `changed` is called once it is there.
import { readImageDataUrl } from '../../../kit/commands/cards.js';
import { readVideoFrameDataUrl } from '../../../kit/commands/library.js';

const VIDEO = /\.(mp4|mov|webm|mkv|avi)$/i;
const STILL_STEP = 0.2; // seconds between the kept stills of a clip card

export function createAssets(changed = () => {}) {
  const cache = new Map(); // key -> {el, w, h} | 'loading' | 'failed'

  function load(key, url) {
    cache.set(key, 'loading');
    Promise.resolve(url)
      .then((u) => {
        if (typeof u !== 'string' || !u.startsWith('data:image/')) throw new Error('not a picture');
        const img = new Image();
        img.src = u;
        return img.decode().then(() => img);
      })
      .then(
        (img) => {
          cache.set(key, { el: img, w: img.naturalWidth, h: img.naturalHeight });
          changed();
        },
        () => cache.set(key, 'failed'),
      );
  }
  const get = (key, url) => {
    const c = cache.get(key);
    if (c === undefined && url) load(key, typeof url === 'function' ? url() : url);
    return c && typeof c === 'object' ? c : null;
  };
  // The nearest still of a clip already there, while the one asked for loads.
  const nearest = (path, t) => {
    let best = null;
    for (const [key, v] of cache) {
      if (typeof v !== 'object' || !key.startsWith(`clip:${path}|`)) continue;
      const d = Math.abs(Number(key.slice(key.lastIndexOf('|') + 1)) - t);
      if (!best || d < best.d) best = { d, v };
    }
    return best ? best.v : null;
  };

  return {
    image: (key, url) => get(key, url),
    picture: (path) => get(`pic:${path}`, () => readImageDataUrl(path)),
    card(rec, local) {
      const path = rec.image_path;
      if (!VIDEO.test(path)) return get(`pic:${path}`, () => readImageDataUrl(path));
      const at = Math.max(0, Math.round(((rec.in_offset || 0) + local) / STILL_STEP) * STILL_STEP);
      const key = `clip:${path}|${at.toFixed(2)}`;
      return get(key, () => readVideoFrameDataUrl(path, at, 1280)) || nearest(path, at);
    },
    clear: () => cache.clear(),
    loading: () => [...cache.values()].some((v) => v === 'loading'),
  };
}
