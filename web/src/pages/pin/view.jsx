// A pinned screenshot: the image, an opacity slider and a close button while the pointer
// is over the window; Escape closes it.
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { X } from 'lucide-preact';
import { windowLabel, errorText } from '../../kit/bridge.js';
import { getPinImage, closePinWindow, isCursorInsideWindow } from '../../kit/commands/windows.js';
import { IconButton } from '../../kit/ui.jsx';
import { startSettings } from '../../kit/settings.js';
import { registerStrings, t } from '../../kit/i18n.js';

registerStrings('pin', {
  en: { 'pin.opacity': 'Opacity', 'pin.close': 'Close the picture' },
  zh: { 'pin.opacity': '不透明度', 'pin.close': '关闭图片' },
});

function Pin({ label }) {
  const [src, setSrc] = useState('');
  const [error, setError] = useState('');
  const [opacity, setOpacity] = useState(100);
  const [inside, setInside] = useState(false);
  const close = () => closePinWindow(label).catch(() => {});
  useEffect(() => {
    let stop = false;
    const deadline = Date.now() + 10000;
    (async () => {
      while (!stop) {
        try {
          setSrc(await getPinImage(label));
          return;
        } catch (e) {
          if (Date.now() > deadline) return setError(errorText(e));
          await new Promise((r) => setTimeout(r, 300));
        }
      }
    })();
    const poll = setInterval(() => isCursorInsideWindow(label).then((v) => setInside(!!v), () => setInside(false)), 250);
    const onKey = (e) => e.key === 'Escape' && close();
    window.addEventListener('keydown', onKey);
    return () => {
      stop = true;
      clearInterval(poll);
      window.removeEventListener('keydown', onKey);
    };
  }, [label]);
  return (
    <>
      {src ? <img class="pin-image" alt="" src={src} style={{ opacity: opacity / 100 }} /> : null}
      {error ? <p class="status error">{error}</p> : null}
      <div class="pin-menu" hidden={!inside}>
        <input type="range" min="20" max="100" value={opacity} title={t('pin.opacity')} onInput={(e) => setOpacity(Number(e.currentTarget.value))} />
        <IconButton icon={X} label={t('pin.close')} onClick={close} />
      </div>
    </>
  );
}

export async function start(root) {
  document.body.classList.add('pin');
  await startSettings();
  render(<Pin label={windowLabel()} />, root);
}
