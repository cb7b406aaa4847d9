// Recolouring a cursor picture: each pixel keeps its lightness and its alpha and takes
// the hue of the chosen colour, so black outlines stay black, white highlights stay
// white and the shades between become shades of the colour.
export function parseColour(text) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(text || '').trim());
  if (!m) return null;
  const n = parseInt(m[1], 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function recolour(rgba, colour) {
  const out = new Uint8Array(rgba.length);
  for (let i = 0; i < rgba.length; i += 4) {
    out[i + 3] = rgba[i + 3];
    if (rgba[i + 3] === 0) continue;
    const l = (0.299 * rgba[i] + 0.587 * rgba[i + 1] + 0.114 * rgba[i + 2]) / 255;
    for (let c = 0; c < 3; c++) {
      const v = l < 0.5 ? colour[c] * 2 * l : colour[c] + (255 - colour[c]) * (2 * l - 1);
      out[i + c] = Math.round(Math.max(0, Math.min(255, v)));
    }
  }
  return out;
}
