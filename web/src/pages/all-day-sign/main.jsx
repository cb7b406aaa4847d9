// The all-day recording's sign ("all-day-sign"): a red dot and "Recording all day" in a
// small window in the screen's corner, shown by the back end while the day records on a
// desktop whose tray cannot say so. The window lets the pointer through and is left out
// of the program's captures.
import { mountPage } from '../../kit/mount.jsx';
import { registerStrings, t } from '../../kit/i18n.js';
import { styleInstaller } from '../../kit/dom.js';
import strings from './strings.js';

registerStrings('allDaySign', strings);

const installStyle = styleInstaller(`
html, body { margin: 0; height: 100%; overflow: hidden; background: #141418; user-select: none; cursor: default; }
.ads { display: flex; align-items: center; gap: 7px; height: 100vh; padding: 0 10px; box-sizing: border-box;
       font: 600 12px 'Inter', system-ui, 'Noto Sans CJK SC', sans-serif; color: #e6e6ea; white-space: nowrap; }
.ads-dot { width: 9px; height: 9px; border-radius: 50%; background: #e5484d; flex: none; }
`);

function Sign() {
  return (
    <div class="ads" role="status" data-ui-id="allDaySign">
      <span class="ads-dot" aria-hidden="true" />
      <span class="ads-text">{t('allDaySign.on')}</span>
    </div>
  );
}

export async function start(root, route) {
  installStyle();
  await mountPage(route || 'all-day-sign', Sign, root);
}
