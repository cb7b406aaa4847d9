// The cursor editor's actions: opening a scheme and taking a role from another, the
// drawing's sources (a picture or cursor file, frames of a video, a kept cursor file),
// frames and sizes, saving into schemes and project files, trying a cursor live and
// exporting it. Each takes the panel's state of the moment, `s`: its values and setters.
import { invoke, errorText } from '../../../../kit/bridge.js';
import { t } from '../../../../kit/i18n.js';
import { toast, toastError } from '../../../../kit/ui.jsx';
import * as cur from '../../../../kit/commands/cursor.js';
import { ROLES, toBase64 } from '../../../../lib/cursor/roles.js';
import { blankRole, blankFrame, clampHotspot, roleFromCursorFile, renderedFrames, roleFile, isEmptyRole, fitPicture } from '../../../../lib/cursor/editor-model.js';
import { encodeGif } from '../../../../lib/cursor/gif.js';
import { rgbaToPngDataUrl, imageToRgba, asBytes, bytesDataUrl, recordAnimation } from './pixels.js';

export function freshRoles(size) {
  return Object.fromEntries(ROLES.map((r) => [r.type, blankRole(size)]));
}

// A scheme's role read from its .ani file, else its .cur file; null when it has neither.
async function readSchemeRole(id, type, size) {
  for (const ext of ['ani', 'cur']) {
    try {
      const bytes = asBytes(await cur.readSchemeFile(id, `${type}.${ext}`));
      if (bytes.length) return { ...roleFromCursorFile(bytes, size), dirty: false };
    } catch {
      /* the role has no file of this kind */
    }
  }
  return null;
}

// Opening a scheme from the Cursor tab: each role's .ani or .cur file.
export async function openScheme(s, id) {
  s.setBusy(t('ced.opening'));
  s.setError(null);
  try {
    const [entry] = await cur.getCursorSchemes({ schemeId: id, full: true });
    const loaded = freshRoles(s.size);
    for (const { type } of ROLES) {
      const role = await readSchemeRole(id, type, s.size);
      if (role) loaded[type] = role;
    }
    s.setRoles(loaded);
    s.setScheme({ id, name: entry ? entry.name : id });
    s.setFrameIndex(0);
  } catch (e) {
    s.setError(errorText(e));
  }
  s.setBusy(null);
}

function iconOf(type, r) {
  const file = roleFile(r);
  return { type, buffer: toBase64(file.bytes), pngDataUrl: rgbaToPngDataUrl(renderedFrames(r)[0].rgba, r.size) };
}

export function schemeActions(s) {
  // The opened scheme's role replaced by the same role of another scheme, then read back.
  const takeRole = async () => {
    if (!s.scheme || !s.source) return;
    try {
      const r = await cur.replaceSchemeCursor(s.scheme.id, s.source, s.current);
      if (r && r.success === false) throw new Error(r.error || t('ced.failed'));
      await cur.schemeUpdated().catch(() => {});
      const taken = await readSchemeRole(s.scheme.id, s.current, s.size);
      if (taken) s.setRole(taken);
      s.setFrameIndex(0);
      const from = s.others.find((x) => x.id === s.source);
      toast(t('ced.taken', { role: t(`ced.role.${s.current}`), name: from ? from.name : s.source }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const saveAsScheme = async (name, tags) => {
    s.setSaving(false);
    try {
      const icons = Object.entries(s.roles).filter(([, r]) => !isEmptyRole(r)).map(([type, r]) => iconOf(type, r));
      if (!icons.length) return toast(t('ced.nothing'));
      const r = await cur.saveSchemeFromEditor({ name, icons, effects: {}, utilityStyle: 'Classic', source: 'editor', designer: '', designerUrl: '', tags });
      if (r && r.success === false) throw new Error(r.error || t('ced.failed'));
      await cur.schemeUpdated().catch(() => {});
      s.setScheme({ id: r.id, name });
      toast(t('ced.saved', { name }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const saveIntoScheme = async () => {
    try {
      const changed = Object.entries(s.roles).filter(([, r]) => r.dirty && !isEmptyRole(r));
      for (const [type, r] of changed) {
        const icon = iconOf(type, r);
        await cur.updateSchemeIcon(s.scheme.id, type, { buffer: icon.buffer, pngDataUrl: icon.pngDataUrl, hotspot: { x: r.hotspot.x, y: r.hotspot.y, width: r.size, height: r.size } });
      }
      await cur.schemeUpdated().catch(() => {});
      s.setRoles((all) => Object.fromEntries(Object.entries(all).map(([k, r]) => [k, { ...r, dirty: false }])));
      toast(t('ced.updated', { n: changed.length }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const saveProject = async () => {
    try {
      const manifest = { size: s.size, roles: Object.fromEntries(Object.entries(s.roles).map(([k, r]) => [k, { hotspot: r.hotspot, tilt: r.tilt, delays: r.frames.map((f) => f.delayMs) }])) };
      const frames = Object.fromEntries(Object.entries(s.roles).filter(([, r]) => !isEmptyRole(r)).map(([k, r]) => [k, r.frames.map((f) => rgbaToPngDataUrl(f.rgba, r.size))]));
      await cur.saveProjectFile(s.scheme.id, { manifest, frames, layerImages: {}, mask: null });
      toast(t('ced.projectSaved'), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  const loadProject = async () => {
    try {
      const p = await cur.loadProjectFile(s.scheme.id);
      if (!p || !p.exists) return toast(t('ced.noProject'));
      const n = (p.manifest && p.manifest.size) || s.size;
      const loaded = freshRoles(n);
      for (const [type, urls] of Object.entries(p.frames || {})) {
        const m = (p.manifest.roles || {})[type] || {};
        const frames = [];
        for (const [i, url] of urls.entries()) frames.push({ rgba: await imageToRgba(url, n), delayMs: (m.delays || [])[i] || 100 });
        if (frames.length) loaded[type] = { size: n, frames, hotspot: m.hotspot || { x: 0, y: 0 }, tilt: m.tilt || 0, dirty: true };
      }
      s.setSize(n);
      s.setRoles(loaded);
      s.setFrameIndex(0);
    } catch (e) {
      toastError(e);
    }
  };
  return { takeRole, saveAsScheme, saveIntoScheme, saveProject, loadProject };
}

export function drawingActions(s) {
  const { role, setRole, size, fi } = s;
  // A cursor or picture file on disk, kept in the program's own cursor folder and put
  // into the current role.
  const keepFile = async () => {
    try {
      const picked = await invoke('plugin:dialog|open', {
        options: { title: t('ced.keepFile'), filters: [{ name: t('ced.cursorFiles'), extensions: ['cur', 'ani', 'png', 'gif', 'jpg', 'jpeg', 'webp', 'svg'] }] },
      });
      const filePath = Array.isArray(picked) ? picked[0] : picked;
      if (!filePath) return;
      const kept = await cur.saveCustomCursor(String(filePath));
      const keptPath = (kept && kept.path) || kept;
      // Pictures the cursor reader does not know are kept all the same.
      const r = await cur.getCursorFrames(keptPath).catch(() => null);
      const list = (r && r.frames) || [];
      if (list.length) {
        const frames = [];
        for (const f of list.slice(0, 60)) frames.push({ rgba: await imageToRgba(f.url || f.data, size), delayMs: Math.max(17, f.delay || 100) });
        const f0 = list[0];
        const scale = f0.width ? size / Math.max(f0.width, f0.height || 0) : 1;
        setRole({ ...role, frames, hotspot: clampHotspot({ size }, (f0.hotspot_x || 0) * scale, (f0.hotspot_y || 0) * scale), dirty: true });
        s.setFrameIndex(0);
      }
      toast(t('ced.kept', { path: keptPath }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const resize = (v) => {
    const n = Number(v);
    s.setSize(n);
    s.setRoles((all) =>
      Object.fromEntries(
        Object.entries(all).map(([k, r]) => {
          const frames = r.frames.map((f) => ({ ...f, rgba: fitPicture({ width: r.size, height: r.size, rgba: f.rgba }, n).rgba }));
          return [k, { ...r, size: n, frames, hotspot: clampHotspot({ size: n }, (r.hotspot.x * n) / r.size, (r.hotspot.y * n) / r.size) }];
        }),
      ),
    );
  };

  const importFile = async (file) => {
    s.setError(null);
    try {
      if (/\.(cur|ani)$/i.test(file.name)) {
        setRole(roleFromCursorFile(new Uint8Array(await file.arrayBuffer()), size));
      } else {
        const rgba = await imageToRgba(file, size);
        const frames = role.frames.slice();
        frames[fi] = { ...frames[fi], rgba };
        setRole({ ...role, frames, dirty: true });
      }
      s.setFrameIndex(0);
    } catch (e) {
      s.setError(t('ced.importFailed', { error: errorText(e) }));
    }
  };

  const fromVideo = async () => {
    try {
      const path = await cur.pickVideoFile();
      if (!path || path === 'cancelled') return;
      s.setBusy(t('ced.extracting'));
      const r = await cur.extractVideoFrames(path, 10);
      const list = (r && (r.frames || r)) || [];
      const frames = [];
      for (const f of list.slice(0, 60)) {
        const url = typeof f === 'string' ? f : f.data || f.url;
        frames.push({ rgba: await imageToRgba(url, size), delayMs: (r && r.delay) || f.delay || 100 });
      }
      if (frames.length) setRole({ ...role, frames, dirty: true });
      s.setFrameIndex(0);
    } catch (e) {
      s.setError(errorText(e));
    }
    s.setBusy(null);
  };

  const frameOp = (op) => {
    const frames = role.frames.slice();
    if (op === 'add') frames.splice(fi + 1, 0, blankFrame(size, frames[fi].delayMs));
    if (op === 'copy') frames.splice(fi + 1, 0, { ...frames[fi], rgba: frames[fi].rgba.slice() });
    if (op === 'delete' && frames.length > 1) frames.splice(fi, 1);
    setRole({ ...role, frames, dirty: true });
    s.setFrameIndex(op === 'delete' ? Math.max(0, fi - 1) : fi + 1);
  };
  const setDelay = (ms) => {
    const frames = role.frames.slice();
    frames[fi] = { ...frames[fi], delayMs: Math.max(17, Number(ms) || 100) };
    setRole({ ...role, frames, dirty: true });
  };
  return { keepFile, resize, importFile, fromVideo, frameOp, setDelay };
}

export function outputActions(s) {
  const { role, size, fi, current } = s;
  const tryLive = async () => {
    try {
      const r = await cur.applySystemCursor(toBase64(roleFile(role).bytes), current);
      if (r && r.success === false) throw new Error(r.error);
      toast(t('ced.tried'), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const exportAs = async (kind) => {
    try {
      let dataUrl;
      if (kind === 'gif') dataUrl = bytesDataUrl(encodeGif(renderedFrames(role), size, size), 'image/gif');
      else if (kind === 'ani' || kind === 'cur') {
        const f = roleFile(role);
        dataUrl = bytesDataUrl(f.bytes, 'application/octet-stream');
      }
      if (kind === 'png') {
        const path = await cur.saveImage(rgbaToPngDataUrl(renderedFrames(role)[fi].rgba, size));
        if (path) toast(t('ced.exported', { path }), { kind: 'ok' });
        return;
      }
      if (kind === 'video') {
        // The animation played a few times over, recorded from a canvas as WebM.
        const webm = await recordAnimation(renderedFrames(role), size);
        await cur.saveVideo(toBase64(webm));
        return;
      }
      if (kind === 'custom') {
        const f = roleFile(role);
        const path = await cur.saveCustomCursorBase64(bytesDataUrl(f.bytes, 'application/octet-stream'), `${current}.${f.ext}`);
        toast(t('ced.exported', { path: (path && path.path) || path }), { kind: 'ok' });
        return;
      }
      const path = await cur.pickAnimationSavePath();
      if (!path) return;
      await cur.writeBinaryFile(path, dataUrl);
      toast(t('ced.exported', { path }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  return { tryLive, exportAs };
}
