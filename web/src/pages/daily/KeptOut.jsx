// The daily window's own controls (the pen's toolbar, the snip's bar) are never a
// recording's content, though the window's drawings are: while a control is on the page,
// and until the window is drawn without it, its place is kept out of the program's captures
// (they show what lies under it), and the control shows once that holds, so no frame of a
// recording catches it.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { setContentProtectionParts } from '../../kit/commands/recording.js';
import { redrawn } from './surface.js';

const places = new Map(); // a control's own key: [x, y, width, height] in the screen's logical pixels
let sent = Promise.resolve();
function send() {
  const rects = [...places.values()];
  sent = sent.then(() => setContentProtectionParts(rects, window.devicePixelRatio || 1).catch(() => {}));
  return sent;
}

// A control (a `Tag`, a div unless said) kept out of captures where it lies; it moves when
// its `style` does.
export function KeptOut({ as: Tag = 'div', style, children, ...props }) {
  const ref = useRef(null);
  const [kept, setKept] = useState(false);
  const where = JSON.stringify(style ?? null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const key = {};
    const b = el.getBoundingClientRect();
    places.set(key, [window.screenX + b.left, window.screenY + b.top, b.width, b.height]);
    let live = true;
    send().then(() => live && setKept(true));
    return () => {
      live = false;
      // The window's pixels hold the control until the window is drawn without it: its
      // place stays kept out till then, or a frame taken meanwhile would show it.
      redrawn().then(() => {
        places.delete(key);
        send();
      });
    };
  }, [where]);
  return (
    <Tag ref={ref} {...props} style={{ ...style, visibility: kept ? undefined : 'hidden' }}>
      {children}
    </Tag>
  );
}
