// The export's geometry of a frame for a camera sample {cx, cy, zoom} (source pixels):
// which part of the recording it crops and where that lands on the output. Zoomed in, the
// picture floats as a rounded card a little inside the frame over a blurred, darkened copy
// of the recording; a recording much wider than the output sits in a band; in canvas mode
// the card sits on the background at its scale and slides toward the side the camera
// cannot reach. The numbers are the export's own.

const even = (v) => {
  const n = Math.floor(Number(v) || 0);
  return n > 0 ? n - (n % 2) : 0;
};
const atLeast2 = (v) => Math.max(2, v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// `src` {w, h}; `out` {W, H}; `smart`: the automatic camera; `canvas`: {scale, follow} or
// null; `corner`: the rounded corner's setting (16 unless the request sets another).
export function exportGeometry(cam, { src, out, smart = false, canvas = null, portraitFill = false, corner = 16 }) {
  const W = src.w;
  const H = src.h;
  const OW = out.W;
  const OH = out.H;
  const aOut = OW / Math.max(OH, 1);
  const Z = Number.isFinite(cam.zoom) ? Math.max(1, cam.zoom) : 1;
  const letterbox = !portraitFill && !canvas && (W / Math.max(H, 1)) * 0.95 > aOut;

  // Crop size.
  const P = (OW * 0.92) / Math.max(OH * 0.7, 1);
  let cw;
  let ch;
  if (letterbox && smart) {
    // The camera's own view in the card's shape: at zoom 1 the recording's whole height
    // where the work is.
    const wider = W / Math.max(H, 1) > P;
    cw = (wider ? P * H : W) / Z;
    ch = (wider ? H : W / P) / Z;
  } else if (letterbox) {
    cw = W / Z;
    ch = Math.min(H, cw / P);
  } else {
    const wider = W / Math.max(H, 1) > aOut;
    cw = (wider ? aOut * H : W) / Z;
    ch = (wider ? H : W / aOut) / Z;
  }
  cw = Math.min(Math.max(2, Math.round(cw)), Math.max(W, 2));
  ch = Math.min(Math.max(2, Math.round(ch)), Math.max(H, 2));

  // Crop position: pulled to the centre near zoom 1 (the automatic camera paces its own).
  const m = smart ? 0 : clamp((1.08 - Z) / 0.06, 0, 1);
  const cx = (1 - m) * (Number.isFinite(cam.cx) ? cam.cx : W / 2) + (m * W) / 2;
  const cy = (1 - m) * (Number.isFinite(cam.cy) ? cam.cy : H / 2) + (m * H) / 2;
  const ux = cx - cw / 2;
  const uy = cy - ch / 2;
  const crop = { x: Math.max(0, Math.min(W - cw, Math.max(0, Math.round(ux)))), y: Math.max(0, Math.min(H - ch, Math.max(0, Math.round(uy)))), w: cw, h: ch };

  // Card placement.
  const cardOn = portraitFill || letterbox || !!canvas || Z > 1.05;
  let x = 0;
  let y = 0;
  let w = OW;
  let h = OH;
  const fit = (aw, ah) => {
    w = even(aw);
    h = even(Math.floor((w * ch) / cw));
    const ahe = even(ah);
    if (h > ahe) {
      h = ahe;
      w = even(Math.floor((h * cw) / ch));
    }
    w = atLeast2(w);
    h = atLeast2(h);
  };
  if (!cardOn || portraitFill) {
    // the whole frame
  } else if (canvas) {
    const k = clamp(canvas.scale, 0.5, 1);
    fit(Math.floor(k * OW), Math.floor(k * OH));
    x = w < OW ? Math.trunc((OW - w) / 2) : 0;
    y = h < OH ? Math.trunc((OH - h) / 2) : 0;
    const f = Math.min(1, canvas.follow ?? 1);
    if (f > 0.001) {
      const dx = -(ux - crop.x) * (w / cw) * f;
      const dy = -(uy - crop.y) * (h / ch) * f;
      const lx = Math.abs(f * (x + w / 4));
      const ly = Math.abs(f * (y + h / 4));
      x += Math.round(clamp(dx, -lx, lx));
      y += Math.round(clamp(dy, -ly, ly));
    }
  } else if (letterbox) {
    const mx = Math.floor(0.04 * OW);
    const mt = Math.floor(0.08 * OH);
    const mb = Math.floor(0.22 * OH);
    let aw = Math.max(0, OW - 2 * mx);
    const ah = Math.max(0, OH - mt - mb);
    if (!smart) aw -= aw % 2;
    fit(aw, ah);
    x = mx + Math.max(0, Math.trunc((aw - w) / 2));
    y = Math.max(0, Math.trunc(ah / 2) + mt - Math.trunc(h / 2));
  } else {
    const e = Math.min((Z - 1) * 0.025, 0.04);
    const mx = Math.floor(e * OW);
    const my = Math.floor(e * OH);
    x = mx;
    y = my;
    w = atLeast2(OW > 2 * mx ? even(OW - 2 * mx) : 0);
    h = atLeast2(OH > 2 * my ? even(OH - 2 * my) : 0);
  }

  // Dressing: rounded corners with a light rim over the backdrop.
  const rounded = smart || canvas || letterbox ? !portraitFill : x !== 0 && y !== 0 && !portraitFill;
  let radius = 0;
  if (rounded && cardOn) radius = Math.max(corner > 0 ? 1 : 0, Math.round(corner * Math.max(0.5, OW / 1080)));
  radius = Math.min(radius, w / 2, h / 2);
  return { crop, panel: { x, y, w, h }, radius, rim: radius > 0 ? 0.12 : 0, backdrop: cardOn, zoom: Z, letterbox };
}
