// The preview: plays the edit as the export draws it. The pictures (pictures.js) show the
// source under the camera (camera.js); the film's layers (layers.js) are painted over them
// from the export request: cards, the drawn cursor, annotations and redactions, captions.
// Playing runs the play clock (playback.js) on the film's time: cuts skipped, speed
// ranges at their rate, cards held for their length.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useSignalEffect } from '@preact/signals';
import { t } from '../../../kit/i18n.js';
import { aspectRatio } from '../../../lib/edit-model/export-args.js';
import { filmTimeAt } from '../../../lib/timeline/playback.js';
import { editor, mediaPart, mediaView } from '../store.js';
import { attachPreview, previewReady } from './handle.js';
import { createPictures } from './pictures.js';
import { createLayers } from './layers.js';
import { sourceSize } from './camera.js';
import { usePlayback, videoSurface } from './playback.js';
import { Pictures } from './Pictures.jsx';
import { Transport } from './Transport.jsx';
import { Annotate } from './Annotate.jsx';
import { parseShadows, drawFrameShadow } from './frame-shadow.js';

const { state: s, actions: a } = editor;

// The frame's box: the largest of the output's aspect inside the area.
function useFrameBox(area, ratio) {
  const [box, setBox] = useState({ w: 640, h: 360 });
  useEffect(() => {
    const el = area.current;
    if (!el) return undefined;
    const fit = () => {
      const W = Math.max(1, el.clientWidth - 16);
      const H = Math.max(1, el.clientHeight - 16);
      const w = Math.min(W, H * ratio);
      setBox({ w: Math.floor(w), h: Math.floor(w / ratio) });
    };
    fit();
    const ro = new ResizeObserver(fit);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ratio]);
  return box;
}

function useControllers() {
  const ref = useRef(null);
  if (!ref.current) {
    const pictures = createPictures();
    const layers = createLayers();
    const surface = videoSurface(pictures);
    // The film's frame at output time o: the pictures under its camera, the layers over them.
    const paint = (o) => {
      const m = a.model();
      if (!m) return;
      const cam = pictures.place(m.map().toSource(o));
      layers.paint(o, cam && cam.geo, pictures.source());
    };
    ref.current = { pictures, layers, surface, paint };
  }
  return ref.current;
}

const PAINTED_MEDIA = ['plan', 'srcW', 'srcH', 'fxonly', 'cursorLog', 'clicks'];

function usePaused({ pictures, paint }) {
  useSignalEffect(() => {
    s.view.value;
    pictures.pokeView();
  });
  useSignalEffect(() => {
    const time = s.playhead.value;
    let o = s.filmTime.value;
    s.rev.value;
    // What the paused frame is painted from (the camera's plan, the cursor, the source's
    // size): not the preview's file, whose own picture paints when it has loaded.
    for (const k of PAINTED_MEDIA) mediaPart(k).value;
    s.scrubbing.value;
    pictures.follow(time);
    // While playing, the play clock paints each frame (playback.js), once.
    if (s.playing.value) return;
    // An edit that moves the film under the playhead (a card taken out before it) keeps
    // the playhead's frame in view.
    const m = a.model();
    if (m) {
      const kept = filmTimeAt(m.map(), time, o);
      if (kept !== o) o = s.filmTime.value = kept;
    }
    paint(o);
  });
}

function useHandle({ pictures, layers, paint }, frame) {
  useEffect(
    () =>
      attachPreview({
        // Asked by someone about to use the preview: a full picture let go at rest loads again.
        ready: () => (a.inUse(), !!(pictures.el.video && pictures.el.video.readyState >= 1)),
        pending: () => pictures.pending() || layers.loading(),
        // Let go at rest, it shows the playhead's frame as a still.
        currentTime: () => (pictures.el.video ? (pictures.el.video.readyState >= 1 ? pictures.el.video.currentTime : s.playhead.value) : 0),
        rect: () => {
          const r = frame.current ? frame.current.getBoundingClientRect() : { left: 0, top: 0, width: 0, height: 0 };
          return { x: r.left, y: r.top, w: r.width, h: r.height };
        },
        showFrame: async (time) => {
          s.playing.value = false;
          s.scrubbing.value = false;
          paint(s.filmTime.value);
          // One let go at rest has its file again first.
          if (pictures.el.video && pictures.el.video.readyState < 1) await previewReady();
          // Painted again on the landed picture (a mosaic reads it).
          await pictures.showFrame(time);
          paint(s.filmTime.value);
        },
        play: () => (s.playing.value = true),
        pause: () => (s.playing.value = false),
      }),
    [],
  );
}

// The frame's shadow (see frame-shadow.js): drawn again when the frame's size changes, and
// when the theme (its shadow) or the screen's pixel ratio does.
function useFrameShadow(canvas, frame, box) {
  useEffect(() => {
    const draw = () => {
      const f = frame.current;
      if (!f || !canvas.current) return;
      const cs = getComputedStyle(f);
      drawFrameShadow(canvas.current, {
        w: box.w,
        h: box.h,
        r: parseFloat(cs.borderTopLeftRadius) || 0,
        layers: parseShadows(cs.getPropertyValue('--shadow')),
        dpr: window.devicePixelRatio || 1,
      });
    };
    draw();
    const themed = new MutationObserver(draw);
    themed.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme', 'class', 'style'] });
    window.addEventListener('resize', draw);
    return () => {
      themed.disconnect();
      window.removeEventListener('resize', draw);
    };
  }, [box.w, box.h]);
}

export function Preview() {
  const area = useRef(null);
  const frame = useRef(null);
  const shadow = useRef(null);
  s.rev.value; // redraw on edits (aspect, background)
  const m = a.model();
  const doc = m ? m.doc : null;
  const ratio = doc ? aspectRatio(doc.exportOptions.aspect, sourceSize({ srcW: mediaPart('srcW').value, srcH: mediaPart('srcH').value })) : 16 / 9;
  const box = useFrameBox(area, ratio);
  const ctl = useControllers();
  const opts = doc ? doc.exportOptions : {};
  ctl.pictures.setBox(box);
  ctl.layers.setBox(box);
  usePlayback(ctl.pictures, ctl.surface, ctl.paint);
  usePaused(ctl);
  useHandle(ctl, frame);
  useFrameShadow(shadow, frame, box);
  useEffect(() => ctl.paint(s.filmTime.value));

  const bg =
    opts.background === 'gradient'
      ? `linear-gradient(135deg, ${opts.backgroundColor}, ${opts.backgroundColor2})`
      : opts.background === 'color'
        ? opts.backgroundColor
        : '#000';
  return (
    <section class="ed-preview" aria-label={t('editor.preview')}>
      <div class="ed-stage" ref={area}>
        <canvas class="ed-frame-shadow" ref={shadow} aria-hidden="true" />
        <div class="ed-frame" ref={frame} style={{ width: `${box.w}px`, height: `${box.h}px`, background: bg }} data-ui-id="player.frame">
          <canvas class="ed-backdrop" ref={(c) => (ctl.pictures.el.backdrop = c)} width="64" height={Math.max(8, Math.round((64 * box.h) / box.w))} aria-hidden="true" />
          <div class="ed-frame-inner" ref={(d) => (ctl.pictures.el.inner = d)}>
            <Pictures pictures={ctl.pictures} surface={ctl.surface} onReady={() => ctl.paint(s.filmTime.value)} />
          </div>
          <canvas class="ed-layers" ref={(c) => ctl.layers.attach(c)} style={{ width: `${box.w}px`, height: `${box.h}px` }} aria-hidden="true" />
          <Annotate box={box} pictures={ctl.pictures} />
        </div>
      </div>
      <Transport video={() => ctl.pictures.el.video} playable={mediaView.playable.value} />
    </section>
  );
}
