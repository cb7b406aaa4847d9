// The application page: picks the view of the window from the route.
import { announceStart, el, windowLabel } from './bridge.js';

const views = {
  settings: () => import('./home.js'),
  'zoom-export': () => import('./editor.js'),
  background: () => import('./background.js'),
  daily: () => import('./overlay.js'),
  vfx: () => import('./overlay.js'),
};

async function main() {
  const root = document.getElementById('root');
  if (windowLabel().startsWith('pin-')) {
    const pin = await import('./pin.js');
    return pin.start(root);
  }
  const route = (window.location.hash || '#/settings').slice(2).split(/[?/]/)[0] || 'settings';
  const load = views[route];
  if (!load) {
    root.replaceChildren(el('p', { className: 'hint' }, 'Nothing to show here.'));
    announceStart(route);
    return;
  }
  const view = await load();
  await view.start(root, route);
}

main().catch((e) => {
  console.error(e);
  const root = document.getElementById('root');
  if (root) root.replaceChildren(el('p', { className: 'status error' }, 'The page failed to start: ' + (e && e.message ? e.message : e)));
});
