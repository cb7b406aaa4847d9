// Renders a motion card's frames on a canvas and bakes them into an mp4 (`bake_motion_card`
// takes the frames as JPEG pictures in one raw body). Without `outPath` the back end keeps
// the clip in the program's card area, named by its content, and answers its path.
import { specOf, layoutLayers, layerAt, frameCount, bakeBody, CARD_FPS } from '../../../../lib/cards/motion.js';
import { bakeMotionCard } from '../../../../kit/commands/cards.js';

const FONT = '"Noto Sans CJK SC", "Noto Sans", "DejaVu Sans", sans-serif';

export function cardSize(aspect) {
  switch (aspect) {
    case '9:16': return { w: 720, h: 1280 };
    case '1:1': return { w: 1080, h: 1080 };
    case '4:3': return { w: 1440, h: 1080 };
    case '3:4': return { w: 1080, h: 1440 };
    default: return { w: 1920, h: 1080 };
  }
}

function particles(n, seed = 7) {
  let x = seed;
  const rnd = () => ((x = (x * 16807) % 2147483647) / 2147483647);
  return Array.from({ length: n }, () => ({ x: rnd(), y: rnd(), r: 1 + rnd() * 3, v: 0.02 + rnd() * 0.06 }));
}

export function drawFrame(g, spec, layers, t, { w, h }, dots) {
  const grad = g.createLinearGradient(0, 0, w, h);
  const [c1, c2] = Array.isArray(spec.background) ? spec.background : ['#101018', '#2a2250'];
  grad.addColorStop(0, c1);
  grad.addColorStop(1, c2 || c1);
  g.fillStyle = grad;
  g.fillRect(0, 0, w, h);
  if (dots) {
    g.fillStyle = 'rgba(255,255,255,0.55)';
    for (const d of dots) {
      const y = ((d.y - d.v * t) % 1 + 1) % 1;
      g.beginPath();
      g.arc(d.x * w, y * h, d.r * (h / 720), 0, Math.PI * 2);
      g.fill();
    }
  }
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  for (const l of layers) {
    const st = layerAt(l, t, spec.duration);
    if (st.opacity <= 0) continue;
    g.save();
    g.globalAlpha = st.opacity;
    g.translate(l.x, l.y + st.dy * l.px);
    g.scale(st.scale, st.scale);
    g.font = `700 ${l.px}px ${FONT}`;
    g.fillStyle = l.color;
    g.fillText([...l.text].slice(0, st.chars).join(''), 0, 0);
    g.restore();
  }
}

// Renders and bakes; `onProgress(pct)`. Resolves with the clip's path and duration.
export async function bakeCard(recipe, { outPath, aspect, onProgress = () => {} }) {
  const spec = specOf(recipe);
  const size = cardSize(aspect);
  const canvas = document.createElement('canvas');
  canvas.width = size.w;
  canvas.height = size.h;
  const g = canvas.getContext('2d');
  const measure = (text, px) => {
    g.font = `700 ${px}px ${FONT}`;
    return g.measureText(text).width;
  };
  const layers = layoutLayers(spec, recipe, { ...size, measure });
  const dots = spec.particles ? particles(spec.particles) : null;
  const n = frameCount(spec.duration, CARD_FPS);
  const frames = [];
  for (let i = 0; i < n; i++) {
    drawFrame(g, spec, layers, i / CARD_FPS, size, dots);
    const blob = await new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.9));
    frames.push(new Uint8Array(await blob.arrayBuffer()));
    if (i % 10 === 0) onProgress((i / n) * 90);
  }
  const path = await bakeMotionCard(bakeBody({ outPath, fps: CARD_FPS, frames }));
  onProgress(100);
  return { path: typeof path === 'string' ? path : outPath, duration: n / CARD_FPS };
}
