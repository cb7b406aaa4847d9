// The 17 cursor roles of a scheme, in listing order: the role name is the file stem in a
// scheme folder and the `type` the scheme commands take; animated roles usually carry
// an .ani file.
export const ROLES = [
  { type: 'Normal', animated: false },
  { type: 'Help', animated: false },
  { type: 'Working', animated: true },
  { type: 'Busy', animated: true },
  { type: 'Text', animated: false },
  { type: 'No', animated: false },
  { type: 'Hand', animated: false },
  { type: 'Move', animated: false },
  { type: 'Link', animated: false },
  { type: 'SizeNS', animated: false },
  { type: 'SizeWE', animated: false },
  { type: 'SizeNWSE', animated: false },
  { type: 'SizeNESW', animated: false },
  { type: 'Cross', animated: false },
  { type: 'Up', animated: false },
  { type: 'Pin', animated: false },
  { type: 'Person', animated: false },
];

// Bytes <-> base64 without the DOM (node and the page both have btoa/atob).
export function toBase64(u8) {
  let s = '';
  for (let i = 0; i < u8.length; i += 0x8000) s += String.fromCharCode(...u8.subarray(i, i + 0x8000));
  return btoa(s);
}

export function fromBase64(text) {
  const b = atob(text.replace(/^data:[^,]*,/, ''));
  const out = new Uint8Array(b.length);
  for (let i = 0; i < b.length; i++) out[i] = b.charCodeAt(i);
  return out;
}

// Tilt: the RGBA picture turned by `degrees` about the hotspot, nearest-neighbour (hard
// cursor edges stay hard), on a canvas of the same size; the hotspot keeps its place.
export function tilt({ width, height, rgba, hotspotX = 0, hotspotY = 0 }, degrees) {
  const out = new Uint8Array(rgba.length);
  const a = (-degrees * Math.PI) / 180;
  const c = Math.cos(a);
  const s = Math.sin(a);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const dx = x - hotspotX;
      const dy = y - hotspotY;
      const sx = Math.round(hotspotX + dx * c - dy * s);
      const sy = Math.round(hotspotY + dx * s + dy * c);
      if (sx < 0 || sy < 0 || sx >= width || sy >= height) continue;
      out.set(rgba.subarray((sy * width + sx) * 4, (sy * width + sx) * 4 + 4), (y * width + x) * 4);
    }
  }
  return { width, height, rgba: out, hotspotX, hotspotY };
}
