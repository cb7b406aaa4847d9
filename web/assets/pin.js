// A pinned screenshot: the image, an opacity slider and a close button while the pointer
// is over the window; Escape closes it.
import { invoke, windowLabel, el } from './bridge.js';

export async function start(root) {
  document.body.classList.add('pin');
  const label = windowLabel();
  const img = el('img', { className: 'pin-image', alt: '' });
  const opacity = el('input', { type: 'range', min: '20', max: '100', value: '100', title: 'Opacity' });
  const close = () => invoke('close_pin_window', { payload: label }).catch(() => {});
  const menu = el('div', { className: 'pin-menu', hidden: true }, opacity, el('button', { onclick: close }, '×'));
  opacity.addEventListener('input', () => { img.style.opacity = String(Number(opacity.value) / 100); });
  root.replaceChildren(img, menu);
  window.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });

  const deadline = Date.now() + 10000;
  for (;;) {
    try {
      img.src = await invoke('get_pin_image', { payload: label });
      break;
    } catch (e) {
      if (Date.now() > deadline) {
        root.append(el('p', { className: 'status error' }, String(e)));
        break;
      }
      await new Promise((r) => setTimeout(r, 300));
    }
  }
  setInterval(async () => {
    try {
      menu.hidden = !(await invoke('is_cursor_inside_window', { payload: label }));
    } catch {
      menu.hidden = true;
    }
  }, 250);
}
