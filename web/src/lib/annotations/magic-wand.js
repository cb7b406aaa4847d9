// Magic-wand selection on a still of the recording: from the pixel the person clicked,
// a flood fill takes in the touching pixels whose colour is within `tolerance` of the
// clicked colour (the largest difference of the red, green and blue channels). The
// region is its mask and bounding box; `regionBox` turns it into the box an annotation
// takes (left/top corner and size as shares of the frame).

// image: {width, height, data} with RGBA bytes (an ImageData). Resolves nothing; returns
// {count, x0, y0, x1, y1, mask} (mask: one byte per pixel, 1 inside) or null when the
// seed lies outside the picture. `maxPixels` stops a fill that runs away (the result then
// has `capped: true`).
export function floodRegion(image, sx, sy, { tolerance = 32, maxPixels = Infinity } = {}) {
  const { width: W, height: H, data } = image;
  sx = Math.floor(sx);
  sy = Math.floor(sy);
  if (!(W > 0 && H > 0) || sx < 0 || sy < 0 || sx >= W || sy >= H) return null;
  const tol = Math.max(0, Math.min(255, Number(tolerance) || 0));
  const at = (sy * W + sx) * 4;
  const r0 = data[at];
  const g0 = data[at + 1];
  const b0 = data[at + 2];
  const mask = new Uint8Array(W * H);
  const near = (i) => {
    const k = i * 4;
    return Math.abs(data[k] - r0) <= tol && Math.abs(data[k + 1] - g0) <= tol && Math.abs(data[k + 2] - b0) <= tol;
  };
  let count = 0;
  let x0 = sx;
  let x1 = sx;
  let y0 = sy;
  let y1 = sy;
  let capped = false;
  // Scanline fill: each span is filled whole, the rows above and below are searched for
  // the starts of new spans.
  const stack = [sx, sy];
  while (stack.length) {
    const y = stack.pop();
    let x = stack.pop();
    const row = y * W;
    if (mask[row + x] || !near(row + x)) continue;
    let l = x;
    while (l > 0 && !mask[row + l - 1] && near(row + l - 1)) l--;
    let r = x;
    while (r < W - 1 && !mask[row + r + 1] && near(row + r + 1)) r++;
    for (let i = l; i <= r; i++) mask[row + i] = 1;
    count += r - l + 1;
    if (l < x0) x0 = l;
    if (r > x1) x1 = r;
    if (y < y0) y0 = y;
    if (y > y1) y1 = y;
    if (count >= maxPixels) {
      capped = true;
      break;
    }
    for (const ny of [y - 1, y + 1]) {
      if (ny < 0 || ny >= H) continue;
      const nrow = ny * W;
      let inSpan = false;
      for (let i = l; i <= r; i++) {
        const ok = !mask[nrow + i] && near(nrow + i);
        if (ok && !inSpan) stack.push(i, ny);
        inSpan = ok;
      }
    }
  }
  return { count, x0, y0, x1, y1, mask, capped, width: W, height: H, seed: [r0, g0, b0] };
}

// The region as an annotation's box {x, y, w, h} (shares of the frame), grown by `pad`
// pixels on each side and kept inside the frame.
export function regionBox(region, { pad = 2 } = {}) {
  const { x0, y0, x1, y1, width: W, height: H } = region;
  const l = Math.max(0, x0 - pad);
  const t = Math.max(0, y0 - pad);
  const r = Math.min(W, x1 + 1 + pad);
  const b = Math.min(H, y1 + 1 + pad);
  const r4 = (v) => Math.round(v * 10000) / 10000;
  return { x: r4(l / W), y: r4(t / H), w: r4((r - l) / W), h: r4((b - t) / H) };
}
