// index.html: picks the window's page from its label and route. Each page is its own
// chunk, loaded only by the window that shows it.
import { render } from 'preact';
import { windowLabel, errorText } from '../../kit/bridge.js';
import { announceStart } from '../../kit/boot.js';
import { t } from '../../kit/i18n.js';
import { startSettings } from '../../kit/settings.js';
import '../../kit/ui.jsx';

const views = {
  settings: () => import('../home/main.jsx'),
  'zoom-export': () => import('../editor/main.js'),
  background: () => import('../background/main.js'),
  daily: () => import('../daily/main.jsx'),
  'daily-notes': () => import('../daily/notes.jsx'),
  'daily-keys': () => import('../daily/notes.jsx'),
  vfx: () => import('../vfx/main.js'),
  'all-day-sign': () => import('../all-day-sign/main.jsx'),
};

export function routeOf(hash) {
  return (hash || '#/settings').replace(/^#\/?/, '').split(/[?/]/)[0] || 'settings';
}

async function main() {
  const root = document.getElementById('root');
  if (windowLabel().startsWith('pin-')) {
    const pin = await import('../pin/view.jsx');
    return pin.start(root);
  }
  const route = routeOf(window.location.hash);
  const load = views[route];
  if (!load) {
    announceStart(route);
    await startSettings();
    render(<p class="hint page">{t('kit.nothingHere')}</p>, root);
    return;
  }
  const view = await load();
  await view.start(root, route);
}

main().catch((e) => {
  console.error(e);
  const root = document.getElementById('root');
  if (root) render(<p class="status error page">{t('kit.pageFailed', { error: errorText(e) })}</p>, root);
});
