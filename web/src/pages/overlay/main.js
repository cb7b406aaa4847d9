// The transparent overlay windows ("daily", "vfx"): in the cursor-effects overlay a
// highlight ring follows the pointer.
import { announceStart } from '../../kit/boot.js';
import { el } from '../../kit/dom.js';
import { getVfxCursorPosition } from '../../kit/commands/windows.js';

export async function start(root, route) {
  document.body.classList.add(route === 'vfx' ? 'vfx-mode' : 'daily-mode');
  const ring = el('div', { className: 'cursor-ring', hidden: true });
  root.replaceChildren(ring);
  if (route === 'vfx') {
    const follow = async () => {
      try {
        const p = await getVfxCursorPosition();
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
