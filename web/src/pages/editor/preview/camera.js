// The camera of the preview: the export's camera sample at a source time (the automatic
// plan with the person's own blocks laid in, the manual blocks as keyframes, or a still
// camera) and the export's frame geometry for it (lib/film/geometry.js): the crop, and the
// card it fills on the output.
// The pictures keep one box (the unzoomed view filling the frame) and the camera is their
// transform: a change of box costs the engine a whole new picture.
import { cameraKeyframes, keyframeCameraAt, viewRect, cameraBlocks, keyframedCamera, smartCamera, ownZoomRows, ownZoomCameraAt } from '../../../lib/edit-model/zoom.js';
import { aspectRatio } from '../../../lib/edit-model/export-args.js';
import { exportGeometry } from '../../../lib/film/geometry.js';

export const sourceSize = (media) => ({ w: media.srcW || 1920, h: media.srcH || 1080 });

// The shape of the automatic camera's view for a film of `out` {W, H}: the output's, or,
// for a source much wider than the output, the card's it is planned in (as the export's
// camera choice plans it).
function autoViewRatio(doc, src, out) {
  const ratio = aspectRatio(doc.exportOptions.aspect, src);
  if (!out) return ratio;
  const bg = doc.exportOptions.background;
  const letterbox = bg !== 'color' && bg !== 'gradient' && (src.w / Math.max(src.h, 1)) * 0.95 > out.W / Math.max(out.H, 1);
  return letterbox ? (out.W * 0.92) / Math.max(out.H * 0.7, 1) : ratio;
}

// The camera at source time t: {cx, cy, zoom}, centre in source pixels; `out` {W, H} the
// film's size where known.
export function cameraSample(doc, media, t, out = null) {
  const src = sourceSize(media);
  const cam = doc.camera;
  if (keyframedCamera(cam)) {
    const ratio = aspectRatio(doc.exportOptions.aspect, src);
    const k = keyframeCameraAt(cameraKeyframes(cameraBlocks(cam, media.plan.segments), { ...src, ratio }), t);
    const v = viewRect(k, { ...src, ratio });
    return { cx: v.x + v.w / 2, cy: v.y + v.h / 2, zoom: k.zoom };
  }
  const plan = media.plan.preview;
  let sample = { cx: src.w / 2, cy: src.h / 2, zoom: 1 };
  let clipEnd = Infinity;
  if (cam.mode === 'auto' && plan && plan.frames && plan.frames.length && !media.fxonly) {
    const fps = plan.fps || 60;
    const f = plan.frames[Math.min(plan.frames.length - 1, Math.max(0, Math.round(t * fps)))];
    sample = { cx: Number(f.cx), cy: Number(f.cy), zoom: Math.max(1, Number(f.zoom) || 1) };
    clipEnd = plan.frames.length / fps;
  }
  // The person's own blocks hold their view inside their spans, as the export lays them in.
  const own = ownZoomRows(cam);
  if (own.length) return ownZoomCameraAt(sample, t, own, { ...src, ratio: autoViewRatio(doc, src, out) }, clipEnd);
  return sample;
}

// The export's geometry of the frame at source time t for the film `film`.
export function geometryAt(doc, media, film, t) {
  const opts = doc.exportOptions;
  const canvas = opts.background === 'color' || opts.background === 'gradient' ? { scale: (opts.padding || 90) / 100, follow: 1 } : null;
  return exportGeometry(cameraSample(doc, media, t, film.out), { src: sourceSize(media), out: film.out, smart: smartCamera(doc.camera), canvas });
}

// The pictures' box and transform (CSS) and the card's place for geometry `geo` in a frame
// `box` pixels wide: the card's part of the recording fills the card.
export function pictureLayout(geo, film, box, base) {
  const s = box.w / film.out.W;
  const k = (geo.panel.w * s) / geo.crop.w;
  const k0 = box.w / base.w;
  const src = film.src;
  return {
    w: `${src.w * k0}px`,
    h: `${src.h * k0}px`,
    transform: `translate(${-geo.crop.x * k}px, ${-geo.crop.y * k}px) scale(${k / k0})`,
    view: geo.crop,
    geo,
    panel: { x: geo.panel.x * s, y: geo.panel.y * s, w: geo.panel.w * s, h: geo.panel.h * s, r: geo.radius * s },
  };
}

// The point of the recording (shares of its frame) under a point of the frame (shares).
export function sourcePointAt(geo, film, fx, fy) {
  const ox = fx * film.out.W;
  const oy = fy * film.out.H;
  return {
    x: (geo.crop.x + ((ox - geo.panel.x) / geo.panel.w) * geo.crop.w) / film.src.w,
    y: (geo.crop.y + ((oy - geo.panel.y) / geo.panel.h) * geo.crop.h) / film.src.h,
  };
}
