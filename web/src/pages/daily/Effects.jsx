// What follows the pointer: the drag styles (spotlight/magnifier, reading guide, laser,
// highlighter, arrow, road, gradient, pixel), drawn from the input hook's events at the
// display's rate, and cleared as soon as the drag or the style ends.
import { useEffect, useRef } from 'preact/hooks';
import { useEvent } from '../../kit/events.js';
import { arrowHead } from '../../lib/pen/pen.js';
import { clearedScreenContext } from './canvas.js';
import { dragStyle, magnifier } from './state.js';
import { COLOURS } from './Draw.jsx';

const FADE_MS = { laser: 450, highlighter: 1800, road: 1400, gradient: 900, pixel: 700 };

export function EffectsLayer({ hidden }) {
  const canvas = useRef(null);
  const trail = useRef([]); // [{x, y, t}]
  const start = useRef(null);
  const pointer = useRef(null);
  const dragging = useRef(false);
  const raf = useRef(0);

  const paint = () => {
    raf.current = 0;
    const c = canvas.current;
    if (!c) return;
    const g = clearedScreenContext(c);
    const style = dragStyle.value;
    if (!style || hidden) return;
    const now = performance.now();
    const keep = FADE_MS[style] ?? 0;
    trail.current = keep ? trail.current.filter((p) => now - p.t < keep) : trail.current.slice(-1);
    const pts = trail.current;
    const p = pointer.current;
    let again = pts.length > 0;
    switch (style) {
      case 'spotlight': {
        const m = magnifier.value;
        if (m?.img && p) {
          const r = (m.srcSize || 200) * 0.9;
          g.fillStyle = 'rgba(0,0,0,0.45)';
          g.fillRect(0, 0, innerWidth, innerHeight);
          g.save();
          g.beginPath();
          g.arc(p.x, p.y, r, 0, Math.PI * 2);
          g.clip();
          g.clearRect(p.x - r, p.y - r, 2 * r, 2 * r);
          g.drawImage(m.img, p.x - r, p.y - r, 2 * r, 2 * r);
          g.restore();
          g.strokeStyle = 'rgba(255,255,255,0.9)';
          g.lineWidth = 3;
          g.beginPath();
          g.arc(p.x, p.y, r, 0, Math.PI * 2);
          g.stroke();
        }
        again = false;
        break;
      }
      case 'reading-guide':
        if (p) {
          g.fillStyle = 'rgba(0,0,0,0.5)';
          g.fillRect(0, 0, innerWidth, Math.max(0, p.y - 28));
          g.fillRect(0, p.y + 28, innerWidth, innerHeight);
        }
        break;
      case 'arrow':
        if (dragging.current && start.current && p) {
          g.strokeStyle = COLOURS[0];
          g.lineWidth = 5;
          g.lineCap = 'round';
          g.beginPath();
          g.moveTo(start.current.x, start.current.y);
          g.lineTo(p.x, p.y);
          const [l, r] = arrowHead(start.current, p, 26);
          g.moveTo(l.x, l.y);
          g.lineTo(p.x, p.y);
          g.lineTo(r.x, r.y);
          g.stroke();
        }
        break;
      case 'pixel':
        for (const q of pts) {
          const a = 1 - (now - q.t) / keep;
          g.fillStyle = `rgba(10,132,255,${a.toFixed(3)})`;
          const s = 12;
          g.fillRect(Math.floor(q.x / s) * s, Math.floor(q.y / s) * s, s, s);
        }
        break;
      default: {
        // laser, highlighter, road, gradient: a fading line along the trail
        for (let i = 1; i < pts.length; i++) {
          const a = 1 - (now - pts[i].t) / keep;
          g.lineCap = 'round';
          if (style === 'laser') {
            g.strokeStyle = `rgba(255,40,40,${a.toFixed(3)})`;
            g.lineWidth = 6 * a + 1;
          } else if (style === 'highlighter') {
            g.strokeStyle = `rgba(255,230,0,${(0.4 * a).toFixed(3)})`;
            g.lineWidth = 22;
            g.lineCap = 'butt';
          } else if (style === 'road') {
            g.strokeStyle = `rgba(60,60,60,${(0.8 * a).toFixed(3)})`;
            g.lineWidth = 16;
          } else {
            g.strokeStyle = `hsla(${(pts[i].t / 4) % 360}, 90%, 60%, ${a.toFixed(3)})`;
            g.lineWidth = 8;
          }
          g.beginPath();
          g.moveTo(pts[i - 1].x, pts[i - 1].y);
          g.lineTo(pts[i].x, pts[i].y);
          g.stroke();
          if (style === 'road') {
            g.strokeStyle = `rgba(255,255,255,${a.toFixed(3)})`;
            g.lineWidth = 2;
            g.setLineDash([8, 10]);
            g.stroke();
            g.setLineDash([]);
          }
        }
        if (style === 'laser' && p && dragging.current) {
          g.fillStyle = 'rgba(255,40,40,0.95)';
          g.beginPath();
          g.arc(p.x, p.y, 6, 0, Math.PI * 2);
          g.fill();
        }
      }
    }
    if (again) schedule();
  };
  const schedule = () => {
    if (!raf.current) raf.current = requestAnimationFrame(paint);
  };

  useEvent('drag-start', (p) => {
    dragging.current = true;
    start.current = p;
    pointer.current = p;
    if (dragStyle.value) trail.current = [{ x: p.x, y: p.y, t: performance.now() }];
    schedule();
  });
  useEvent('mouse-move', (p) => {
    pointer.current = p;
    const style = dragStyle.value;
    if (!style) return;
    if (dragging.current && FADE_MS[style]) trail.current.push({ x: p.x, y: p.y, t: performance.now() });
    schedule();
  });
  useEvent('drag-end', () => {
    dragging.current = false;
    start.current = null;
    schedule();
  });
  useEvent('magnifier-frame', (m) => {
    if (!m || !m.data) return;
    const img = new Image();
    img.onload = () => {
      magnifier.value = { ...m, img };
      if (!pointer.current) pointer.current = { x: m.cx - window.screenX, y: m.cy - window.screenY };
      schedule();
    };
    img.src = m.data.startsWith('data:') ? m.data : `data:image/jpeg;base64,${m.data}`;
  });
  useEffect(() => {
    trail.current = [];
    schedule();
  }, [dragStyle.value, hidden]);

  return <canvas ref={canvas} class="dm-effects" data-style={dragStyle.value || ''} />;
}
