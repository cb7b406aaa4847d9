// Starts a window's page: reads the settings (language, theme), draws the component
// with the toasts beside it, and sends the boot line.
import { render } from 'preact';
import { announceStart } from './boot.js';
import { startSettings } from './settings.js';
import { Toaster } from './ui.jsx';
import { setAppLoading } from './commands/app.js';

export async function mountPage(route, Page, root = document.getElementById('root'), { boot = true } = {}) {
  // The boot line first: the program's watchdog waits for it, whatever follows.
  if (boot) announceStart(route);
  setAppLoading(true).catch(() => {});
  await startSettings();
  render(
    <>
      <Page />
      <Toaster />
    </>,
    root,
  );
  setAppLoading(false).catch(() => {});
}
