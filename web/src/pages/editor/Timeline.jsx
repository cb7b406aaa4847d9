// The timeline, in source time: the ruler (drag to scrub), the video track (thumbnails,
// the waveform, kept clips and cut gaps; drag to select a stretch, click a clip), the zoom
// track (blocks to move, resize, double-click to add), the plug-ins' tracks and the marks.
// Pixels and seconds convert through the view (lib/timeline/view.js); drags snap to the
// playhead, clicks, clip edges and other blocks.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useSignalEffect } from '@preact/signals';
import { ZoomIn, ZoomOut, Maximize2 } from 'lucide-preact';
import * as cmd from '../../kit/commands/editor.js';
import { t } from '../../kit/i18n.js';
import { IconButton } from '../../kit/ui.jsx';
import { timeToX, xToTime, timeAtX, visibleRange, rulerTicks, wheelZoomFactor, scrollBy, resizeView, formatTime } from '../../lib/timeline/view.js';
import { snapTime, snapMove, thresholdSeconds } from '../../lib/timeline/snap.js';
import { moveSegment, resizeSegment, placeNewSegment } from '../../lib/edit-model/zoom.js';
import { keptOf } from '../../lib/edit-model/core.js';
import { complement } from '../../lib/timeline/ranges.js';
import { editor, zoomSegments, zoomOps, snapCandidates, mediaPart, clickTimes } from './store.js';
import { plugins } from './plugins.js';
import { ThumbnailStrip } from './thumbnails.js';

const { state: s, actions: a } = editor;
const HEAD = 104;
const formatRate = (r) => `${Math.round(r * 100) / 100}×`;

// The clip (between cut edges and splits) or the cut gap at source time t.
export function pieceAt(doc, time) {
  const kept = keptOf(doc);
  for (const [x, y] of kept) {
    if (time >= x && time < y) {
      const cuts = doc.splits.filter((p) => p > x && p < y);
      const lo = Math.max(x, ...cuts.filter((p) => p <= time));
      const hi = Math.min(y, ...cuts.filter((p) => p > time));
      return { kind: 'clip', start: lo, end: hi };
    }
  }
  const gap = complement(kept, 0, doc.duration).find(([x, y]) => time >= x && time < y);
  return gap ? { kind: 'cut', start: gap[0], end: gap[1] } : null;
}

const points = (excludeId) => snapCandidates(excludeId);

// Pointer drags with capture; `move(dx, e)` and `up(moved, e)`.
function drag(e, { move, up }) {
  const el = e.currentTarget;
  const x0 = e.clientX;
  let moved = false;
  el.setPointerCapture?.(e.pointerId);
  const onMove = (ev) => {
    if (!moved && Math.abs(ev.clientX - x0) < 3) return;
    moved = true;
    move(ev.clientX - x0, ev);
  };
  const onUp = (ev) => {
    el.removeEventListener('pointermove', onMove);
    el.removeEventListener('pointerup', onUp);
    el.removeEventListener('pointercancel', onUp);
    // A busy page may drop the last moves: the drag ends where the pointer let go.
    if (ev.type === 'pointerup') onMove(ev);
    up(moved, ev);
  };
  el.addEventListener('pointermove', onMove);
  el.addEventListener('pointerup', onUp);
  el.addEventListener('pointercancel', onUp);
}

const localX = (e, el) => e.clientX - el.getBoundingClientRect().left;

// The lanes' colours, read once from the theme: asking for the computed style on every
// redraw makes the engine recompute the page's styles inside a scroll or zoom frame.
const colours = new Map();
function colour(el, name, fallback) {
  if (!colours.has(name)) colours.set(name, (getComputedStyle(el).getPropertyValue(name) || '').trim() || fallback);
  return colours.get(name);
}

function Ruler() {
  const canvas = useRef(null);
  useSignalEffect(() => {
    const v = s.view.value;
    const c = canvas.current;
    if (!c) return;
    const dpr = window.devicePixelRatio || 1;
    c.width = Math.round(v.width * dpr);
    c.height = Math.round(26 * dpr);
    const g = c.getContext('2d');
    g.scale(dpr, dpr);
    g.clearRect(0, 0, v.width, 26);
    g.strokeStyle = colour(c, '--tl-tick', '#666');
    g.fillStyle = colour(c, '--tl-label', '#aaa');
    g.font = '11px system-ui, sans-serif';
    const { ticks, step } = rulerTicks(v, 84);
    g.beginPath();
    for (const tk of ticks) {
      const x = Math.round(tk.x) + 0.5;
      g.moveTo(x, tk.major ? 10 : 18);
      g.lineTo(x, 26);
      if (tk.major) g.fillText(formatTime(tk.t, { fps: step < 1 ? 30 : 0 }).replace(/\.00$/, ''), x + 3, 10);
    }
    g.stroke();
  });
  const scrub = (e) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    s.playing.value = false;
    a.scrub(true);
    a.seek(timeAtX(s.view.value, localX(e, el)), { keepView: true });
    drag(e, {
      move: (_dx, ev) => a.seek(timeAtX(s.view.value, localX(ev, el)), { keepView: true }),
      up: () => a.scrub(false),
    });
    e.preventDefault();
  };
  return (
    <div class="tl-lane tl-ruler" onPointerDown={scrub} data-ui-id="timeline.ruler" title={t('timeline.ruler')} role="slider" aria-label={t('timeline.ruler')} aria-valuenow={s.playhead.value} tabIndex={-1}>
      <canvas ref={canvas} />
    </div>
  );
}

function Waveform() {
  const canvas = useRef(null);
  useSignalEffect(() => {
    const v = s.view.value;
    const peaks = mediaPart('peaks').value;
    const c = canvas.current;
    if (!c) return;
    const dpr = window.devicePixelRatio || 1;
    const H = 22;
    c.width = Math.round(v.width * dpr);
    c.height = Math.round(H * dpr);
    const g = c.getContext('2d');
    g.scale(dpr, dpr);
    g.clearRect(0, 0, v.width, H);
    if (!peaks || !Array.isArray(peaks.peak) || !peaks.peak.length || !(peaks.span > 0)) return;
    const per = peaks.span / peaks.peak.length; // seconds per bucket
    g.fillStyle = colour(c, '--tl-wave', '#7aa2ff');
    const [from, to] = visibleRange(v);
    for (let x = 0; x < v.width; x++) {
      const t0 = from + x / v.pxPerSec;
      if (t0 > to) break;
      const i0 = Math.floor((t0 - (peaks.start || 0)) / per);
      const i1 = Math.max(i0 + 1, Math.floor((t0 + 1 / v.pxPerSec - (peaks.start || 0)) / per));
      let p = 0;
      for (let i = Math.max(0, i0); i < Math.min(peaks.peak.length, i1); i++) p = Math.max(p, peaks.peak[i]);
      const h = Math.max(1, p * H);
      g.fillRect(x, (H - h) / 2, 1, h);
    }
  });
  return <canvas class="tl-wave" ref={canvas} />;
}

// The tiles are grabbed from the preview's file: when its copy swaps in, only they follow.
function Thumbnails({ view }) {
  return <ThumbnailStrip source={mediaPart('video').value} path={mediaPart('previewPath').value} view={view} srcW={mediaPart('srcW').value} srcH={mediaPart('srcH').value} />;
}

function VideoTrack() {
  s.rev.value;
  const m = a.model();
  const v = s.view.value;
  const sel = s.selection.value;
  if (!m) return <div class="tl-lane tl-video" />;
  const [from, to] = visibleRange(v);
  const kept = keptOf(m.doc);
  const gaps = complement(kept, 0, m.doc.duration);
  const visible = (x, y) => y > from && x < to;
  const selectAt = (e) => {
    if (e.button !== 0) return;
    const el = e.currentTarget;
    const t0 = snapTime(xToTime(s.view.value, localX(e, el)), points(), thresholdSeconds(s.view.value.pxPerSec)).t;
    drag(e, {
      move: (_dx, ev) => {
        const t1 = snapTime(xToTime(s.view.value, localX(ev, el)), points(), thresholdSeconds(s.view.value.pxPerSec)).t;
        a.select({ kind: 'range', start: Math.min(t0, t1), end: Math.max(t0, t1) });
      },
      up: (moved) => {
        if (!moved) a.select(pieceAt(m.doc, t0));
      },
    });
  };
  return (
    <div class="tl-lane tl-video" onPointerDown={selectAt} data-ui-id="timeline.video">
      <Thumbnails view={v} />
      <Waveform />
      {gaps.filter(([x, y]) => visible(x, y)).map(([x, y]) => (
        <div key={`g${x}`} class="tl-gap" style={{ left: `${timeToX(v, x)}px`, width: `${Math.max(1, (y - x) * v.pxPerSec)}px` }} title={t('timeline.cut')} data-ui-id={`timeline.cut.${x.toFixed(2)}`}>
          {(y - x) * v.pxPerSec > 40 ? <span>{t('timeline.cut')}</span> : null}
        </div>
      ))}
      {m.doc.speedRanges.filter(([x, y, r]) => visible(x, y) && Math.abs(r - 1) > 1e-6).map(([x, y, r]) => (
        <div key={`v${x}`} class="tl-speed" style={{ left: `${timeToX(v, x)}px`, width: `${Math.max(1, (y - x) * v.pxPerSec)}px` }} title={t('timeline.speed', { rate: formatRate(r) })} data-ui-id={`timeline.speed.${x.toFixed(2)}`}>
          <span>{formatRate(r)}</span>
        </div>
      ))}
      {m.doc.splits.filter((p) => p > from && p < to).map((p) => (
        <div key={`s${p}`} class="tl-split" style={{ left: `${timeToX(v, p)}px` }} />
      ))}
      {sel && sel.kind !== 'zoom' && visible(sel.start, sel.end) ? (
        <div class={`tl-sel tl-sel-${sel.kind}`} style={{ left: `${timeToX(v, sel.start)}px`, width: `${Math.max(2, (sel.end - sel.start) * v.pxPerSec)}px` }} data-ui-id="timeline.selection" />
      ) : null}
    </div>
  );
}

function ZoomTrack() {
  s.rev.value;
  const m = a.model();
  const v = s.view.value;
  const sel = s.selection.value;
  const segs = zoomSegments();
  const [from, to] = visibleRange(v);
  if (!m) return <div class="tl-lane tl-zoom" />;
  const D = m.doc.duration;

  const startDrag = (e, seg, mode) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    a.select({ kind: 'zoom', id: seg.id });
    const key = `zoom-${mode}:${seg.id}`;
    const th = thresholdSeconds(s.view.value.pxPerSec);
    drag(e, {
      move: (dx) => {
        const pts = points(seg.id);
        const dt = dx / s.view.value.pxPerSec;
        const list = zoomSegments();
        let patch;
        if (mode === 'move') {
          const snapped = snapMove(seg.start + dt, seg.end + dt, pts, th);
          patch = moveSegment(list, seg.id, snapped.start, D);
        } else {
          const edge = mode === 'start' ? seg.start : seg.end;
          patch = resizeSegment(list, seg.id, mode, snapTime(edge + dt, pts, th).t, D);
        }
        if (patch) a.apply(zoomOps([{ op: 'zoom_set', id: seg.id, start: patch.start, end: patch.end }]), { coalesce: key });
      },
      up: () => a.seal(),
    });
  };
  const addAt = async (e) => {
    const time = xToTime(s.view.value, localX(e, e.currentTarget));
    const place = placeNewSegment(zoomSegments(), time, 2, D);
    if (!place) return;
    // Where an agent worked at that moment, when the recording knows: the block aims there.
    const f = await cmd.agentFocusAt(s.media.value.video, time).catch(() => null);
    const aim = f && f.srcW > 0 && f.srcH > 0 ? { x: Math.min(1, Math.max(0, f.cx / f.srcW)), y: Math.min(1, Math.max(0, f.cy / f.srcH)) } : { x: 0.5, y: 0.5 };
    const r = a.apply(zoomOps([{ op: 'zoom_add', start: place.start, end: place.end, zoom: 2, ...aim }]));
    const added = r.applied.find((x) => x.op === 'zoom_add');
    if (added) a.select({ kind: 'zoom', id: added.id });
  };
  return (
    <div class="tl-lane tl-zoom" onDblClick={addAt} title={t('timeline.zoomHint')} data-ui-id="timeline.zoom">
      {segs.filter((z) => z.end > from && z.start < to).map((z) => {
        const left = timeToX(v, z.start);
        const width = Math.max(6, (z.end - z.start) * v.pxPerSec);
        const selected = sel && sel.kind === 'zoom' && sel.id === z.id;
        return (
          <div
            key={z.id}
            class={`tl-block${selected ? ' selected' : ''}${z.auto ? ' auto' : ''}`}
            style={{ left: `${left}px`, width: `${width}px` }}
            data-ui-id={`timeline.zoom.${z.id}`}
            role="button"
            tabIndex={0}
            aria-label={t('timeline.zoomBlock', { level: z.zoom.toFixed(1) })}
            onPointerDown={(e) => startDrag(e, z, 'move')}
            onDblClick={(e) => e.stopPropagation()}
            onFocus={() => a.select({ kind: 'zoom', id: z.id })}
          >
            <span class="tl-handle tl-handle-start" onPointerDown={(e) => startDrag(e, z, 'start')} data-ui-id={`timeline.zoom.${z.id}.start`} />
            {width > 44 ? <span class="tl-block-label">{z.zoom.toFixed(1)}×{z.auto && width > 110 ? ` · ${t('timeline.auto')}` : ''}</span> : null}
            <span class="tl-handle tl-handle-end" onPointerDown={(e) => startDrag(e, z, 'end')} data-ui-id={`timeline.zoom.${z.id}.end`} />
          </div>
        );
      })}
    </div>
  );
}

function MarkerTrack() {
  s.rev.value;
  const m = a.model();
  const v = s.view.value;
  if (!m) return <div class="tl-lane tl-marks" />;
  const [from, to] = visibleRange(v);
  const inView = (x) => x >= from && x <= to;
  const clicks = clickTimes.value.filter(inView);
  const dense = clicks.length > v.width / 3;
  return (
    <div class="tl-lane tl-marks">
      {dense ? null : clicks.map((c, i) => <span key={`c${i}`} class="tl-click" style={{ left: `${timeToX(v, c)}px` }} />)}
      {[...m.doc.chapters.map((c) => ({ ...c, kind: 'chapter' })), ...m.doc.marks.map((c) => ({ ...c, kind: 'mark' }))]
        .filter((x) => inView(x.t))
        .map((x) => (
          <span key={x.id} class={`tl-mark tl-${x.kind}`} style={{ left: `${timeToX(v, x.t)}px` }} title={x.label} onClick={() => a.seek(x.t)} data-ui-id={`timeline.${x.kind}.${x.id}`}>
            {x.label ? <em>{x.label}</em> : null}
          </span>
        ))}
    </div>
  );
}

function Playhead() {
  const x = timeToX(s.view.value, s.playhead.value);
  if (x < -2 || x > s.view.value.width + 2) return null;
  return <div class="tl-playhead" style={{ transform: `translateX(${x}px)` }} />;
}

export function Timeline() {
  const lanes = useRef(null);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const el = lanes.current;
    if (!el) return undefined;
    const fit = () => {
      a.setView(resizeView(s.view.value, Math.max(100, el.clientWidth)));
      setReady(true);
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    // Wheel: Ctrl zooms under the pointer, otherwise the timeline scrolls sideways.
    const onWheel = (e) => {
      e.preventDefault();
      const v = s.view.value;
      if (e.ctrlKey || e.metaKey) a.zoomTimeline(wheelZoomFactor(e.deltaY), localX(e, el));
      else a.setView(scrollBy(v, (e.deltaX || e.deltaY) / v.pxPerSec));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => {
      ro.disconnect();
      el.removeEventListener('wheel', onWheel);
    };
  }, []);
  const v = s.view.value;
  const total = v.duration * v.pxPerSec;
  const extra = plugins.tracks();
  return (
    <section class="ed-timeline" aria-label={t('timeline.label')} onPointerEnter={a.pointerOnTimeline} onPointerMove={a.pointerOnTimeline}>
      <div class="tl-tools">
        <IconButton icon={ZoomOut} label={t('timeline.zoomOut')} shortcut="-" onClick={() => a.zoomTimeline(0.8)} data-ui-id="timeline.zoomOut" />
        <IconButton icon={ZoomIn} label={t('timeline.zoomIn')} shortcut="+" onClick={() => a.zoomTimeline(1.25)} data-ui-id="timeline.zoomIn" />
        <IconButton icon={Maximize2} label={t('timeline.fit')} shortcut="Ctrl+0" onClick={() => a.fitTimeline()} data-ui-id="timeline.fit" />
      </div>
      <div class="tl-body">
        <div class="tl-heads" style={{ width: `${HEAD}px` }}>
          <div class="tl-head tl-head-ruler" />
          <div class="tl-head tl-head-video">{t('timeline.video')}</div>
          <div class="tl-head tl-head-zoom">{t('timeline.zoom')}</div>
          {extra.map((p) => (
            <div key={p.id} class="tl-head tl-head-extra">{t(p.trackLabel || p.id)}</div>
          ))}
          <div class="tl-head tl-head-marks">{t('timeline.markers')}</div>
        </div>
        <div class="tl-lanes" ref={lanes}>
          {ready ? (
            <>
              <Ruler />
              <VideoTrack />
              <ZoomTrack />
              {extra.map((p) => (
                <div key={p.id} class="tl-lane tl-extra">
                  <p.Track view={v} store={editor} />
                </div>
              ))}
              <MarkerTrack />
              <Playhead />
            </>
          ) : null}
        </div>
      </div>
      <div class="tl-scroll" data-ui-id="timeline.scroll">
        <div
          class="tl-thumb"
          style={{ left: `${total > 0 ? (v.scroll * v.pxPerSec * v.width) / total : 0}px`, width: `${total > 0 ? Math.max(24, (v.width * v.width) / total) : v.width}px` }}
          onPointerDown={(e) => {
            const start = s.view.value.scroll;
            drag(e, { move: (dx) => a.setView({ ...s.view.value, scroll: start + (dx * s.view.value.duration) / s.view.value.width }), up: () => {} });
          }}
        />
      </div>
    </section>
  );
}
