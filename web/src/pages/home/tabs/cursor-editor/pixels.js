// Canvas helpers of the cursor editor: pictures to RGBA and back.
import { toBase64 } from '../../../../lib/cursor/roles.js';

export function rgbaToCanvas(rgba, size) {
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba), size, size), 0, 0);
  return c;
}

export const rgbaToPngDataUrl = (rgba, size) => rgbaToCanvas(rgba, size).toDataURL('image/png');

export async function imageToRgba(source, size) {
  const img = typeof source === 'string' ? await loadImage(source) : await createImageBitmap(source);
  const c = document.createElement('canvas');
  c.width = size;
  c.height = size;
  const g = c.getContext('2d');
  const scale = Math.min(size / img.width, size / img.height);
  const w = img.width * scale;
  const h = img.height * scale;
  g.imageSmoothingQuality = 'high';
  g.drawImage(img, (size - w) / 2, (size - h) / 2, w, h);
  return new Uint8Array(g.getImageData(0, 0, size, size).data.buffer);
}

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('the picture could not be read'));
    img.src = url;
  });
}

// Replies holding bytes come as arrays of numbers, base64 text or buffers.
export function asBytes(v) {
  if (v instanceof Uint8Array) return v;
  if (v instanceof ArrayBuffer) return new Uint8Array(v);
  if (Array.isArray(v)) return Uint8Array.from(v);
  if (typeof v === 'string') return Uint8Array.from(atob(v.replace(/^data:[^,]*,/, '')), (c) => c.charCodeAt(0));
  if (v && v.data) return asBytes(v.data);
  return new Uint8Array(0);
}

export const bytesDataUrl = (bytes, type) => `data:${type};base64,${toBase64(bytes)}`;

// The frames played on a canvas and recorded as a WebM video: the animation repeated
// until it has run at least `minMs` (a still cursor is held that long).
export async function recordAnimation(frames, size, { scale = 4, minMs = 2000 } = {}) {
  if (typeof MediaRecorder === 'undefined') throw new Error('this window cannot record video');
  const c = document.createElement('canvas');
  c.width = size * scale;
  c.height = size * scale;
  const g = c.getContext('2d');
  g.imageSmoothingEnabled = false;
  const stream = c.captureStream(30);
  const type = ['video/webm;codecs=vp9', 'video/webm;codecs=vp8', 'video/webm'].find((m) => MediaRecorder.isTypeSupported(m));
  if (!type) throw new Error('this window cannot record WebM video');
  const recorder = new MediaRecorder(stream, { mimeType: type });
  const parts = [];
  recorder.ondataavailable = (e) => e.data && e.data.size && parts.push(e.data);
  const stopped = new Promise((resolve, reject) => {
    recorder.onstop = resolve;
    recorder.onerror = (e) => reject(e.error || new Error('the recording failed'));
  });
  const loop = frames.reduce((n, f) => n + f.delayMs, 0) || 100;
  const rounds = Math.max(1, Math.ceil(minMs / loop));
  recorder.start();
  for (let r = 0; r < rounds; r++) {
    for (const f of frames) {
      g.clearRect(0, 0, c.width, c.height);
      g.drawImage(rgbaToCanvas(f.rgba, size), 0, 0, c.width, c.height);
      await new Promise((resolve) => setTimeout(resolve, f.delayMs));
    }
  }
  recorder.stop();
  await stopped;
  stream.getTracks().forEach((tr) => tr.stop());
  return new Uint8Array(await new Blob(parts, { type: 'video/webm' }).arrayBuffer());
}
