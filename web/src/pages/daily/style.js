// The daily window's styles, as a constructed sheet (no inline style element). What shows
// over the working desktop is opaque: the window is cut down to it (surface.js).
import { styleInstaller } from '../../kit/dom.js';

const CSS = `
body.daily-mode { overflow: hidden; }
/* The daily window's toasts show in the notes window (notes.jsx), never in this one. */
body.daily-tools .toasts { display: none; }
.dm-root { position: fixed; inset: 0; pointer-events: none; }
.dm-root > * { pointer-events: auto; }
.dm-backdrop { position: fixed; inset: 0; width: 100vw; height: 100vh; pointer-events: none !important; user-select: none; }
.dm-draw { position: fixed; inset: 0; pointer-events: none; }
.dm-canvas, .dm-effects { position: fixed; inset: 0; width: 100vw; height: 100vh; pointer-events: none; }
.dm-canvas.on { pointer-events: auto; cursor: crosshair; }
.dm-effects { pointer-events: none !important; }
.dm-toolbar { position: fixed; top: var(--s3); left: 50%; transform: translateX(-50%); display: flex; align-items: center; gap: var(--s1);
  padding: var(--s1) var(--s2); background: var(--surface); color: var(--text); border: 1px solid var(--border); border-radius: 10px;
  box-shadow: 0 6px 24px rgba(0,0,0,.35); pointer-events: auto; }
.dm-toolbar .on { background: var(--accent); color: #fff; }
.dm-sep { width: 1px; height: 20px; background: var(--border); margin: 0 var(--s1); }
.dm-swatch { width: 20px; height: 20px; border-radius: 50%; border: 2px solid var(--border); padding: 0; cursor: pointer; }
.dm-swatch.on { outline: 2px solid var(--accent); outline-offset: 2px; }
.dm-typing { position: fixed; background: rgba(0,0,0,.25); border: 1px dashed currentColor; font-size: 20px; pointer-events: auto; min-width: 160px; }
.dm-keys { position: fixed; bottom: 64px; left: 50%; transform: translateX(-50%); display: flex; gap: var(--s2); pointer-events: none !important; }
.dm-keys kbd { font: 600 22px system-ui, sans-serif; color: #fff; background: #141418; padding: var(--s2) var(--s4); border-radius: 10px; }
.dm-notice { position: fixed; top: var(--s5); left: 50%; transform: translateX(-50%); color: #fff; background: #141418;
  padding: var(--s2) var(--s4); border-radius: 8px; pointer-events: none !important; }
.dm-countdown { position: fixed; inset: 0; z-index: 20; display: flex; align-items: center; justify-content: center;
  pointer-events: none !important; }
.dm-countdown span { font: 700 160px/1 system-ui, sans-serif; font-variant-numeric: tabular-nums; color: #fff; background: #141418;
  min-width: 1ch; padding: 28px 56px; border-radius: 24px; text-align: center; }
.dm-snip { position: fixed; inset: 0; cursor: crosshair; user-select: none; }
.dm-still { position: absolute; inset: 0; width: 100vw; height: 100vh; pointer-events: none; }
.dm-shade { position: absolute; background: rgba(0,0,0,.35); pointer-events: none; }
.dm-region { position: absolute; outline: 2px solid #0a84ff; pointer-events: none; }
.dm-size { position: absolute; top: -22px; left: 0; font-size: 12px; color: #fff; background: rgba(0,0,0,.7); padding: 1px 6px; border-radius: 4px; }
.dm-hint { position: absolute; top: 40%; left: 50%; transform: translateX(-50%); width: max-content; max-width: calc(100vw - 2 * var(--s5));
  margin: 0; text-align: center; color: #fff; background: #141418; font-size: 18px; padding: var(--s2) var(--s4); border-radius: var(--radius);
  pointer-events: none; }
.dm-snipbar { position: absolute; display: flex; gap: var(--s1); padding: var(--s1); background: var(--surface); border: 1px solid var(--border); border-radius: 8px; cursor: default; }
.dm-radial-shade { position: fixed; inset: 0; }
.dm-radial { position: fixed; width: 0; height: 0; }
.dm-radial-item { position: absolute; left: -34px; top: -34px; width: 68px; height: 68px; border-radius: 50%; display: flex; flex-direction: column;
  align-items: center; justify-content: center; gap: 2px; font-size: 10px; background: var(--surface); color: var(--text);
  border: 1px solid var(--border); box-shadow: 0 4px 16px rgba(0,0,0,.4); cursor: pointer; }
.dm-radial-item span { max-width: 60px; line-height: 1.1; text-align: center; overflow-wrap: anywhere; }
.dm-radial-item:hover, .dm-radial-item:focus-visible { background: var(--accent); color: #fff; }
.dm-browser { position: fixed; top: 5vh; left: 50%; transform: translateX(-50%); width: min(1080px, 94vw); max-height: 90vh; overflow: auto;
  background: var(--bg); color: var(--text); border: 1px solid var(--border); border-radius: 12px; box-shadow: 0 12px 48px rgba(0,0,0,.5);
  padding: var(--s4); display: flex; flex-direction: column; gap: var(--s3); }
.dm-bhead { display: flex; align-items: center; gap: var(--s2); }
.dm-bhead h2 { flex: 1; margin: 0; font-size: var(--text-lg); }
.dm-rec { display: flex; flex-direction: column; gap: var(--s2); padding: var(--s3); background: var(--surface); border-radius: 8px; }
.dm-rec-head { display: flex; align-items: center; gap: var(--s3); }
.dm-rec-head .hint { flex: 1; }
.dm-dot { width: 10px; height: 10px; border-radius: 50%; background: var(--muted); }
.dm-dot.on { background: #ff3b30; }
.dm-row { display: flex; align-items: center; gap: var(--s2); flex-wrap: wrap; }
.dm-day { display: flex; gap: var(--s3); align-items: flex-start; }
.dm-dates { display: flex; flex-direction: column; gap: 2px; min-width: 120px; }
.dm-dates button { text-align: left; padding: var(--s1) var(--s2); border: 0; border-radius: 6px; background: transparent; color: var(--text); cursor: pointer; }
.dm-dates button.on { background: var(--accent); color: #fff; }
.dm-daymain { flex: 1; display: flex; flex-direction: column; gap: var(--s3); min-width: 0; }
.dm-search { display: flex; align-items: center; gap: var(--s2); }
.dm-search input { flex: 1; }
.dm-line { display: block; background: var(--surface); border-radius: 6px; }
.dm-tick { stroke: var(--border); }
.dm-ticklabel { fill: var(--muted); font-size: 10px; }
.dm-block { fill: var(--accent); cursor: pointer; }
.dm-block.dim { opacity: .25; }
.dm-block.labelled { fill: #34c759; }
.dm-block.story { stroke: #ffcc00; stroke-width: 1.5; }
.dm-block.sel { stroke: var(--text); stroke-width: 2; }
.dm-recblock { fill: #ff3b30; cursor: pointer; }
.dm-recblock.sel { stroke: var(--text); stroke-width: 2; }
.dm-story h3, .dm-beats h3, .dm-stats h3, .dm-segments h3 { margin: 0 0 var(--s1); font-size: var(--text-md, 14px); }
.dm-story ul, .dm-beats ul, .dm-stats ul, .dm-segments ul { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: 2px; }
.dm-beats ul, .dm-segments ul { max-height: 220px; overflow: auto; }
.dm-beat { display: flex; justify-content: flex-start; gap: var(--s2); width: 100%; text-align: left; border: 0; background: transparent; color: var(--text); padding: 2px var(--s1); border-radius: 4px; cursor: pointer; }
.dm-beat.on, .dm-beat:hover { background: var(--surface-2); }
.dm-when { color: var(--muted); font-variant-numeric: tabular-nums; }
.dm-tag { background: var(--surface-2); border-radius: 4px; padding: 0 var(--s1); font-size: 12px; }
.dm-detail { display: flex; gap: var(--s3); padding: var(--s3); background: var(--surface); border-radius: 8px; }
.dm-frame { width: 480px; min-height: 120px; display: flex; align-items: center; justify-content: center; }
.dm-frame img { max-width: 100%; border-radius: 4px; }
.dm-detail-side { flex: 1; display: flex; flex-direction: column; gap: var(--s2); }
.dm-steps { margin: 0; padding-left: var(--s4); }
`;

export const installStyle = styleInstaller(CSS);
