// The region selector: drag a rectangle; releasing it confirms and starts the recording,
// Escape cancels. The region goes back in screen pixels.
import { invoke } from './bridge.js';

const box = document.getElementById('box');
const size = document.getElementById('size');
let start = null;
let rect = null;
let done = false;

// The rectangle from two points, in CSS pixels of the page.
export function normalise(a, b) {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

function draw(r) {
  box.hidden = false;
  size.hidden = false;
  Object.assign(box.style, { left: r.x + 'px', top: r.y + 'px', width: r.width + 'px', height: r.height + 'px' });
  Object.assign(size.style, { left: r.x + 'px', top: Math.max(0, r.y - 24) + 'px' });
  const dpr = window.devicePixelRatio || 1;
  size.textContent = `${Math.round(r.width * dpr)} × ${Math.round(r.height * dpr)}`;
}

function finish(region, autoStart) {
  if (done) return;
  done = true;
  invoke('region_select_done', { region, autoStart }).catch(() => {});
}

function confirm() {
  if (!rect || rect.width < 8 || rect.height < 8) return;
  const dpr = window.devicePixelRatio || 1;
  finish({
    x: Math.round((rect.x + window.screenX) * dpr),
    y: Math.round((rect.y + window.screenY) * dpr),
    width: Math.round(rect.width * dpr),
    height: Math.round(rect.height * dpr),
    dpr,
    is_physical: true,
  }, false);
}

window.addEventListener('mousedown', (e) => {
  if (e.button !== 0) return;
  start = { x: e.clientX, y: e.clientY };
  rect = null;
});
window.addEventListener('mousemove', (e) => {
  if (!start) return;
  rect = normalise(start, { x: e.clientX, y: e.clientY });
  draw(rect);
});
window.addEventListener('mouseup', (e) => {
  if (!start || e.button !== 0) return;
  rect = normalise(start, { x: e.clientX, y: e.clientY });
  start = null;
  draw(rect);
  confirm();
});
window.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') finish(null, false);
  if (e.key === 'Enter') confirm();
});
