// The transparent overlay windows ("daily", "vfx"): the cursor highlight follows the
// pointer; keys pressed are shown when the daily window is on.
import { invoke, listen, el, announceStart } from './bridge.js';

export async function start(root, route) {
  document.body.classList.add(route === 'vfx' ? 'vfx-mode' : 'daily-mode');
  const ring = el('div', { className: 'cursor-ring', hidden: true });
  const keys = el('div', { className: 'key-display' });
  root.replaceChildren(ring, keys);
  listen('key-display', (e) => {
    const text = typeof e.payload === 'string' ? e.payload : (e.payload && e.payload.text) || '';
    if (!text) return;
    const chip = el('span', { className: 'key' }, text);
    keys.append(chip);
    setTimeout(() => chip.remove(), 1500);
  });
  if (route === 'vfx') {
    const follow = async () => {
      try {
        const p = await invoke('get_vfx_cursor_position');
        if (p && typeof p.x === 'number') {
          ring.hidden = false;
          ring.style.transform = `translate(${p.x - window.screenX - 20}px, ${p.y - window.screenY - 20}px)`;
        }
      } catch {
        ring.hidden = true;
      }
    };
    setInterval(follow, 50);
  }
  announceStart(route);
}
