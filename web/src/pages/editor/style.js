// The editor's own styles, on top of the kit's (same variables, spacing and type scale).
// Added as a constructed style sheet, so no inline style element is needed.
import { styleInstaller } from '../../kit/dom.js';

const CSS = `
body.zoom-export { overflow: hidden; }
/* The whole window is the editor's: no page margin and no reading width (the kit's
   narrow column for plain forms drew the editor 928 px wide in a 1400 px window). */
html body.zoom-export #root { padding: 0; margin: 0; max-width: none; width: 100%; }
.ed-root { display: flex; flex-direction: column; height: 100vh; background: var(--bg); color: var(--text);
  --tl-tick: #6a6a78; --tl-label: #b4b4c0; --tl-wave: #6e8fff; }
.ed-top { display: flex; align-items: center; justify-content: space-between; gap: var(--s3);
  padding: var(--s2) var(--s3); border-bottom: 1px solid var(--border); background: var(--surface); }
.ed-brand { display: flex; align-items: center; gap: var(--s2); min-width: 0; color: var(--text); }
.ed-name { font-size: var(--text-lg); font-weight: 600; color: var(--text); white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.ed-dirty { color: var(--warn); margin-left: var(--s2); font-size: var(--text-sm); }
.ed-actions { display: flex; align-items: center; gap: var(--s2); }
.ed-aspect { display: flex; align-items: center; gap: var(--s1); }
.ed-banner { display: flex; align-items: center; gap: var(--s3); padding: var(--s2) var(--s3); border-bottom: 1px solid var(--border); background: var(--surface-2); }
.ed-banner .progress { flex: 1; }
.ed-empty { flex: 1; display: flex; flex-direction: column; align-items: center; justify-content: center; gap: var(--s4); padding: var(--s5); }
.ed-empty .empty { max-width: 520px; text-align: center; display: flex; flex-direction: column; align-items: center; gap: var(--s3); color: var(--text); }
.ed-empty .empty p { color: var(--muted); }
.ed-recent { width: min(520px, 100%); }
.ed-recent h3 { margin: 0 0 var(--s2); font-size: 13px; color: var(--text); }
.ed-recent ul { list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column; gap: var(--s1); }
.ed-recent-item { width: 100%; display: flex; align-items: center; gap: var(--s2); padding: var(--s2) var(--s3); border: 1px solid var(--border); border-radius: var(--radius-small); background: transparent; color: var(--text); text-align: left; cursor: pointer; }
.ed-recent-item:hover { background: var(--surface-2); }
.ed-recent-name { flex: 1; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.ed-opening { padding: var(--s2) var(--s3); }
.ed-hidden { display: flex; align-items: center; justify-content: center; height: 100vh; color: var(--muted); }
.ed-work { flex: 1; display: flex; flex-direction: column; min-height: 0; }
.ed-middle { flex: 1; display: flex; min-height: 0; }
.ed-preview { flex: 1; display: flex; flex-direction: column; min-width: 0; }
.ed-stage { position: relative; flex: 1; display: flex; align-items: center; justify-content: center; min-height: 0; overflow: hidden; padding: var(--s2); }
.ed-frame { position: relative; overflow: hidden; border-radius: var(--radius-small); }
.ed-frame-shadow { position: absolute; pointer-events: none; }
.ed-frame-inner { position: absolute; left: 0; top: 0; width: 100%; height: 100%; overflow: hidden; background: #000; }
.ed-frame-inner.ed-rim::after { content: ''; position: absolute; inset: 0; border-radius: inherit; box-shadow: inset 0 0 0 1px rgba(255,255,255,.12); pointer-events: none; }
.ed-frame canvas.ed-backdrop { position: absolute; left: 0; top: 0; width: 100%; height: 100%; visibility: hidden; pointer-events: none; }
.ed-frame video { position: absolute; left: 0; top: 0; transform-origin: 0 0; will-change: transform; object-fit: fill; }
.ed-frame video.ed-scrub { visibility: hidden; pointer-events: none; }
.ed-frame canvas.ed-still { position: absolute; left: 0; top: 0; transform-origin: 0 0; visibility: hidden; pointer-events: none; }
.ed-frame canvas.ed-layers { position: absolute; left: 0; top: 0; pointer-events: none; }
.ed-annotate { position: absolute; inset: 0; }
.ed-annotate.drawing { cursor: crosshair; }
.ann-outline { position: absolute; outline: 1px dashed #fff; box-shadow: 0 0 0 1px rgba(0,0,0,.6); pointer-events: none; }
.ann-handle { position: absolute; width: 10px; height: 10px; margin: -5px 0 0 -5px; background: #fff; border: 1px solid #222; border-radius: 2px; cursor: nwse-resize; touch-action: none; }
.ann-ne, .ann-sw { cursor: nesw-resize; }
.ann-tail, .ann-tip { border-radius: 50%; cursor: move; }
.ann-band { position: absolute; display: none; border: 1px dashed #fff; background: rgba(110,143,255,.18); pointer-events: none; }
.ed-tools { display: inline-flex; gap: 2px; margin-left: var(--s2); padding-left: var(--s2); border-left: 1px solid var(--border); }
.ed-tools .on { background: var(--accent); color: #fff; }
.ed-transport { display: flex; align-items: center; gap: var(--s2); padding: var(--s1) var(--s3); box-sizing: border-box; height: 44px; flex-wrap: nowrap; overflow: hidden; white-space: nowrap; }
.ed-play { min-width: 40px; }
.ed-time, .mono { font-variant-numeric: tabular-nums; font-family: ui-monospace, 'DejaVu Sans Mono', monospace; font-size: var(--text-sm); }
.ed-outlen { font-size: var(--text-sm); font-variant-numeric: tabular-nums; }
.ed-proxy { display: inline-flex; align-items: center; gap: var(--s2); margin-left: auto; }
.ed-proxy progress { width: 96px; height: 6px; }
.ed-warn { color: var(--warn); }
.ed-inspector { width: 320px; flex: none; overflow-y: auto; border-left: 1px solid var(--border); padding: var(--s3); background: var(--bg); }
.ed-inspector .section { padding: var(--s3); }
.ed-inspector .section h3, .ex-dialog h2, .dialog h2 { color: var(--text); }
.ed-inspector .field { grid-template-columns: 96px minmax(0, 1fr); }
.ed-inspector .field-control { min-width: 0; flex-wrap: nowrap; }
.ed-inspector .slider { min-width: 0; }
.ed-inspector .slider input { min-width: 0; width: 100%; }
.ed-inspector .slider output { min-width: 44px; flex: none; }
.ed-inspector select { min-width: 0; max-width: 100%; }
.ins-swap { display: grid; }
.ins-swap > * { grid-area: 1 / 1; }
.ins-off { visibility: hidden; }
.ins-marker { margin-top: var(--s1); flex-wrap: nowrap; }
.ins-marker input { flex: 1; min-width: 0; }
.ins-tabs { display: flex; flex-wrap: wrap; gap: var(--s1); margin: calc(-1 * var(--s3)) calc(-1 * var(--s3)) var(--s3); padding: var(--s3); position: sticky; top: calc(-1 * var(--s3)); z-index: 5; background: var(--bg); border-bottom: 1px solid var(--border); }
.ins-tab { border: 1px solid var(--border); background: transparent; color: var(--muted); border-radius: 999px; padding: 2px var(--s2); font-size: var(--text-sm); cursor: pointer; }
.ins-tab:hover { color: var(--text); }
.ins-tab.current { background: var(--accent); border-color: var(--accent); color: #fff; }
.ins-head { display: flex; justify-content: flex-end; }
.ins-text { width: 100%; box-sizing: border-box; resize: vertical; font: inherit; }
.ins-times { display: grid; grid-template-columns: 1fr 1fr; gap: var(--s2); }
.ins-times .field { grid-template-columns: auto minmax(0, 1fr); }
.ins-times input { width: 100%; min-width: 0; }

.ed-timeline { flex: none; height: auto; max-height: min(48vh, 460px); display: flex; flex-direction: column; border-top: 1px solid var(--border); background: var(--surface); user-select: none; }
.tl-tools { display: flex; gap: var(--s1); padding: var(--s1) var(--s2); border-bottom: 1px solid var(--border); }
.tl-body { flex: 1 1 auto; display: flex; min-height: 0; overflow-x: hidden; overflow-y: auto; }
/* Every track is reachable: with more tracks than room the track area scrolls up and down. */
.tl-heads { flex: none; border-right: 1px solid var(--border); }
.tl-head { display: flex; align-items: center; padding: 0 var(--s2); font-size: var(--text-xs); line-height: 1.15; color: var(--muted); text-transform: uppercase; letter-spacing: 0.04em; border-bottom: 1px solid var(--border); overflow: hidden; box-sizing: border-box; }
.tl-head-ruler, .tl-ruler { height: 26px; }
.tl-head-video, .tl-video { height: 64px; }
.tl-head-zoom, .tl-zoom { height: 36px; }
.tl-head-extra, .tl-extra { height: 24px; }
.tl-head-marks, .tl-marks { height: 28px; }
.tl-lanes { position: relative; flex: 1; min-width: 0; overflow: hidden; }
.tl-lane { position: relative; border-bottom: 1px solid var(--border); overflow: hidden; }
.tl-ruler { cursor: ew-resize; background: var(--surface-2); }
.tl-ruler canvas { position: absolute; inset: 0; width: 100%; height: 100%; }
.tl-video { background: #2a3550; cursor: text; }
.tl-thumbs { position: absolute; left: 0; top: 2px; width: 100%; height: 34px; opacity: 0.9; pointer-events: none; }
.tl-wave { position: absolute; left: 0; bottom: 2px; width: 100%; height: 22px; pointer-events: none; }
.tl-gap { position: absolute; top: 0; bottom: 0; background: repeating-linear-gradient(135deg, rgba(0,0,0,.55) 0 6px, rgba(40,40,48,.75) 6px 12px);
  border-left: 1px solid var(--danger); border-right: 1px solid var(--danger); display: flex; align-items: center; justify-content: center; }
.tl-gap span { font-size: var(--text-xs); color: #ffb3b6; background: rgba(0,0,0,.5); padding: 0 var(--s1); border-radius: 3px; }
.tl-speed { position: absolute; top: 0; height: 14px; background: rgba(255,178,36,.85); border-radius: 0 0 3px 3px; overflow: hidden; pointer-events: none;
  display: flex; align-items: center; justify-content: center; }
.tl-speed span { font-size: 10px; font-weight: 600; color: #1a1300; white-space: nowrap; }
.tl-split { position: absolute; top: 0; bottom: 0; width: 2px; margin-left: -1px; background: #ffd166; pointer-events: none; }
.tl-sel { position: absolute; top: 0; bottom: 0; background: rgba(110,143,255,.28); border: 2px solid var(--accent); pointer-events: none; border-radius: 3px; }
.tl-sel-cut { background: rgba(255,99,105,.22); border-color: var(--danger); }
.tl-zoom { background: var(--surface-2); }
.tl-block { position: absolute; top: 4px; bottom: 4px; background: #7b5cff; border: 1px solid rgba(255,255,255,.35); border-radius: 5px;
  color: #fff; font-size: var(--text-xs); display: flex; align-items: center; justify-content: center; cursor: grab; overflow: hidden; }
.tl-block.auto { background: #5a4aa8; border-style: dashed; }
.tl-block.selected { outline: 2px solid #fff; outline-offset: 0; background: #9a80ff; }
.tl-block:focus-visible { outline: 2px solid var(--focus); }
.tl-block-label { pointer-events: none; white-space: nowrap; }
.tl-handle { position: absolute; top: 0; bottom: 0; width: 7px; cursor: ew-resize; background: rgba(255,255,255,.25); }
.tl-handle-start { left: 0; }
.tl-handle-end { right: 0; }
.tl-marks { background: var(--surface); }
.tl-click { position: absolute; top: 4px; width: 2px; height: 8px; margin-left: -1px; background: #3dd68c; opacity: .8; }
.tl-mark { position: absolute; top: 2px; bottom: 2px; width: 2px; margin-left: -1px; background: #ffb224; cursor: pointer; }
.tl-chapter { background: #6e8fff; }
.tl-mark em { position: absolute; left: 4px; top: 0; font-style: normal; font-size: var(--text-xs); color: var(--text); white-space: nowrap; }
.tl-playhead { position: absolute; top: 0; bottom: 0; left: 0; width: 2px; margin-left: -1px; background: #ff4d5a; pointer-events: none; z-index: 5; }
.tl-playhead::before { content: ''; position: absolute; top: 0; left: -5px; border: 6px solid transparent; border-top-color: #ff4d5a; }
.tl-scroll { position: relative; flex: none; height: 12px; margin-left: 104px; background: var(--surface-2); }
.tl-thumb { position: absolute; top: 2px; bottom: 2px; background: var(--muted); border-radius: 4px; opacity: .6; cursor: grab; }

.ex-dialog { width: min(640px, calc(100vw - 48px)); }
.ex-advanced { margin: var(--s3) 0; border: 1px solid var(--border); border-radius: var(--radius-small); padding: var(--s2) var(--s3); }
.ex-advanced summary { cursor: pointer; color: var(--text); font-weight: 600; }
.ex-result { display: flex; flex-direction: column; gap: var(--s2); margin-top: var(--s2); }
.ex-file { display: flex; align-items: flex-start; gap: var(--s2); min-width: 0; }
.ex-file svg { flex: none; }
.ex-path { min-width: 0; overflow-wrap: anywhere; font-weight: 600; }
.ex-result-actions { display: flex; flex-wrap: wrap; gap: var(--s2); }
.ex-state { font-weight: 600; margin-top: var(--s2); }
.ex-state.ok { color: var(--ok); }
.ex-state.warn { color: var(--warn); }
.keys-table td { padding: var(--s1) var(--s3) var(--s1) 0; }
.keys-table kbd { font-family: ui-monospace, monospace; background: var(--surface-2); border: 1px solid var(--border); border-radius: 4px; padding: 1px 6px; }
`;

export const installStyle = styleInstaller(CSS);
