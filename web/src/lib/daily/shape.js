// The shape of the daily window on a desktop without a compositing manager: there its
// transparent pixels would cover the desktop, so the window is cut down to what the page
// draws. Rectangles are [x, y, width, height] in the window's CSS pixels.

// Rectangles covering the pixels of an RGBA picture (`width` × `height`, row-major) whose
// alpha is at least `threshold`. Rows are taken in bands of `step` rows (a column counts
// in a band when any of its rows does), and bands with the same runs join into one taller
// rectangle, so a stroke costs a few rectangles per band and a filled box one.
export function alphaRects(data, width, height, { threshold = 128, step = 1 } = {}) {
  const out = [];
  let open = []; // rectangles still growing downwards: [x, y, w, h]
  const band = new Uint8Array(width);
  for (let y0 = 0; y0 < height; y0 += step) {
    band.fill(0);
    const y1 = Math.min(height, y0 + step);
    for (let y = y0; y < y1; y++) {
      let i = (y * width) * 4 + 3;
      for (let x = 0; x < width; x++, i += 4) if (data[i] >= threshold) band[x] = 1;
    }
    const runs = [];
    for (let x = 0; x < width; ) {
      if (!band[x]) {
        x++;
        continue;
      }
      const start = x;
      while (x < width && band[x]) x++;
      runs.push([start, x - start]);
    }
    const same = runs.length === open.length && runs.every(([x, w], k) => open[k][0] === x && open[k][2] === w);
    if (same) {
      for (const r of open) r[3] += y1 - y0;
    } else {
      out.push(...open);
      open = runs.map(([x, w]) => [x, y0, w, y1 - y0]);
    }
  }
  out.push(...open);
  return out;
}

// A disc as horizontal bands of `band` pixels, each as wide as the disc at its middle
// (rounded outwards), clipped to [0, clipW) × [0, clipH).
export function discRects(cx, cy, r, { band = 4, clipW = Infinity, clipH = Infinity } = {}) {
  const out = [];
  if (!(r > 0)) return out;
  const top = Math.max(0, Math.floor(cy - r));
  const bottom = Math.min(clipH, Math.ceil(cy + r));
  for (let y = top; y < bottom; y += band) {
    const mid = Math.min(bottom, y + band / 2) - cy;
    const half = Math.sqrt(Math.max(0, r * r - mid * mid));
    const x0 = Math.max(0, Math.floor(cx - half - 1));
    const x1 = Math.min(clipW, Math.ceil(cx + half + 1));
    const h = Math.min(band, bottom - y);
    if (x1 > x0) out.push([x0, y, x1 - x0, h]);
  }
  return out;
}

// A rounded box as rectangles: the middle whole, the corner rows narrowed along the
// corner's circle in bands of `band` pixels.
export function roundedRects(x, y, w, h, r, { band = 2 } = {}) {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  if (!(w > 0 && h > 0)) return [];
  if (r < 1) return [[x, y, w, h]];
  const out = [[x, y + r, w, h - 2 * r]];
  for (let dy = 0; dy < r; dy += band) {
    const bh = Math.min(band, r - dy);
    const off = r - Math.sqrt(Math.max(0, r * r - (r - dy - bh) ** 2));
    out.push([x + off, y + dy, w - 2 * off, bh], [x + off, y + h - dy - bh, w - 2 * off, bh]);
  }
  return out;
}

// The whole pixels that lie wholly inside a rounded box, as rectangles: bands of `band`
// pixel rows, each as wide as the box at its narrowest row, bands of one width joined. A
// window cut down to them shows only pixels its page paints opaque (none at the box's soft
// edge, which would keep what the window showed there before).
export function innerRoundedRects(x, y, w, h, r, { band = 2 } = {}) {
  r = Math.max(0, Math.min(r, w / 2, h / 2));
  const out = [];
  const top = Math.ceil(y);
  const bottom = Math.floor(y + h);
  // How far in from the box's sides its edge is on the line at height `at`.
  const inset = (at) => {
    const dy = at < y + r ? y + r - at : at > y + h - r ? at - (y + h - r) : 0;
    return r - Math.sqrt(Math.max(0, r * r - Math.min(r, dy) ** 2));
  };
  for (let a = top; a < bottom; a += band) {
    const b = Math.min(bottom, a + band);
    const off = Math.max(inset(a), inset(b));
    const x0 = Math.ceil(x + off);
    const x1 = Math.floor(x + w - off);
    if (x1 <= x0) continue;
    const last = out[out.length - 1];
    if (last && last[0] === x0 && last[2] === x1 - x0 && last[1] + last[3] === a) last[3] += b - a;
    else out.push([x0, a, x1 - x0, b - a]);
  }
  return out;
}

// Rectangles of another scale and origin: x' = x / scale + dx (device pixels of a canvas
// back to CSS pixels).
export function scaleRects(rects, scale = 1, dx = 0, dy = 0) {
  return rects.map(([x, y, w, h]) => [x / scale + dx, y / scale + dy, w / scale, h / scale]);
}

// Whole-pixel rectangles that cover the given ones; empty ones dropped.
export function coverRects(rects) {
  const out = [];
  for (const [x, y, w, h] of rects) {
    if (!(w > 0 && h > 0)) continue;
    const x0 = Math.floor(x);
    const y0 = Math.floor(y);
    out.push([x0, y0, Math.ceil(x + w) - x0, Math.ceil(y + h) - y0]);
  }
  return out;
}

export function sameRects(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) for (let k = 0; k < 4; k++) if (a[i][k] !== b[i][k]) return false;
  return true;
}
