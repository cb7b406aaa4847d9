// Home · Cursor editor: the 17 roles of a scheme; draw, import a picture or a .cur/.ani
// file or frames of a video, set the hotspot, frames and timing, tilt; preview; try a
// cursor live; save as a new scheme or into the scheme opened; export GIF or ANI.
import { useEffect, useRef, useState } from 'preact/hooks';
import { PenTool, Eraser, Crosshair, Upload, Film, Plus, Copy, Trash2, Save, Play, Download, FolderOpen, Video, Replace, FilePlus } from 'lucide-preact';
import { invoke, errorText } from '../../../../kit/bridge.js';
import { registerStrings, t } from '../../../../kit/i18n.js';
import { Button, IconButton, Field, Select, Slider, Section, ErrorNote, Dialog, confirm, toast, toastError } from '../../../../kit/ui.jsx';
import * as cur from '../../../../kit/commands/cursor.js';
import { ROLES, toBase64 } from '../../../../lib/cursor/roles.js';
import { SIZES, blankRole, blankFrame, clampHotspot, roleFromCursorFile, renderedFrames, roleFile, isEmptyRole, fitPicture } from '../../../../lib/cursor/editor-model.js';
import { encodeGif } from '../../../../lib/cursor/gif.js';
import { cursorView } from '../cursor/view.js';
import { rgbaToCanvas, rgbaToPngDataUrl, imageToRgba, asBytes, bytesDataUrl, recordAnimation } from './pixels.js';
import strings from './strings.js';

registerStrings('cursor-editor', strings);

const ZOOM = 256;

function freshRoles(size) {
  return Object.fromEntries(ROLES.map((r) => [r.type, blankRole(size)]));
}

function Canvas({ role, frameIndex, tool, colour, onChange }) {
  const ref = useRef(null);
  const drawing = useRef(false);
  useEffect(() => {
    const c = ref.current;
    const g = c.getContext('2d');
    g.clearRect(0, 0, c.width, c.height);
    g.drawImage(rgbaToCanvas(role.frames[frameIndex].rgba, role.size), 0, 0);
  });
  const at = (e) => {
    const r = ref.current.getBoundingClientRect();
    return { x: Math.floor(((e.clientX - r.left) / r.width) * role.size), y: Math.floor(((e.clientY - r.top) / r.height) * role.size) };
  };
  const last = useRef(null); // the cell the stroke reached, so a quick stroke stays one line
  // The role as last changed: moves that come before the next drawing build on it.
  const latest = useRef(role);
  latest.current = role;
  const paint = (e) => {
    const role = latest.current;
    const { x, y } = at(e);
    if (x < 0 || y < 0 || x >= role.size || y >= role.size) return;
    if (tool === 'hotspot') return onChange({ ...role, hotspot: clampHotspot(role, x, y), dirty: true });
    const frames = role.frames.slice();
    const rgba = frames[frameIndex].rgba.slice();
    const rgb = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
    const from = last.current || { x, y };
    const steps = Math.max(Math.abs(x - from.x), Math.abs(y - from.y), 1);
    for (let i = 0; i <= steps; i++) {
      const px = Math.round(from.x + ((x - from.x) * i) / steps);
      const py = Math.round(from.y + ((y - from.y) * i) / steps);
      rgba.set(tool === 'erase' ? [0, 0, 0, 0] : [...rgb, 255], (py * role.size + px) * 4);
    }
    last.current = { x, y };
    frames[frameIndex] = { ...frames[frameIndex], rgba };
    latest.current = { ...role, frames, dirty: true };
    onChange(latest.current);
  };
  return (
    <div class="cursor-canvas" style={{ width: `${ZOOM}px`, height: `${ZOOM}px` }}>
      <canvas
        ref={ref}
        id="editor-canvas"
        width={role.size}
        height={role.size}
        style={{ width: `${ZOOM}px`, height: `${ZOOM}px` }}
        onPointerDown={(e) => {
          drawing.current = true;
          last.current = null;
          try {
            e.currentTarget.setPointerCapture(e.pointerId);
          } catch {
            /* a pointer the page does not own */
          }
          paint(e);
        }}
        onPointerMove={(e) => drawing.current && tool !== 'hotspot' && paint(e)}
        onPointerUp={() => {
          drawing.current = false;
          last.current = null;
        }}
      />
      <span
        class="hotspot-mark"
        style={{ left: `${((role.hotspot.x + 0.5) * ZOOM) / role.size}px`, top: `${((role.hotspot.y + 0.5) * ZOOM) / role.size}px` }}
      />
    </div>
  );
}

function Preview({ role }) {
  const ref = useRef(null);
  useEffect(() => {
    const frames = renderedFrames(role);
    let i = 0;
    let timer;
    const draw = () => {
      const c = ref.current;
      if (!c) return;
      const g = c.getContext('2d');
      g.clearRect(0, 0, c.width, c.height);
      g.drawImage(rgbaToCanvas(frames[i].rgba, role.size), 0, 0);
      const delay = frames[i].delayMs;
      i = (i + 1) % frames.length;
      if (frames.length > 1) timer = setTimeout(draw, delay);
    };
    draw();
    return () => clearTimeout(timer);
  }, [role]);
  return <canvas ref={ref} id="editor-preview" class="cursor-preview" width={role.size} height={role.size} />;
}

function SaveDialog({ onSave, onClose }) {
  const [name, setName] = useState('');
  const [tags, setTags] = useState('');
  return (
    <Dialog
      title={t('ced.saveAs')}
      onClose={onClose}
      actions={
        <>
          <Button onClick={onClose}>{t('kit.cancel')}</Button>
          <Button kind="primary" id="save-scheme-ok" disabled={!name.trim()} onClick={() => onSave(name.trim(), tags.split(/[,，]/).map((x) => x.trim()).filter(Boolean))}>
            {t('ced.save')}
          </Button>
        </>
      }
    >
      <Field label={t('ced.name')}>
        <input id="scheme-name" class="input" value={name} autoFocus onInput={(e) => setName(e.currentTarget.value)} />
      </Field>
      <Field label={t('ced.tags')}>
        <input class="input" value={tags} onInput={(e) => setTags(e.currentTarget.value)} />
      </Field>
    </Dialog>
  );
}

// What the editor holds outlives its panel: switching to another tab and back (the panel
// is made anew each time it is shown) finds the drawing as it was left.
const kept = new Map();
function useKept(key, initial) {
  const [value, setValue] = useState(() => {
    if (!kept.has(key)) kept.set(key, typeof initial === 'function' ? initial() : initial);
    return kept.get(key);
  });
  const set = (next) =>
    setValue((prev) => {
      const v = typeof next === 'function' ? next(prev) : next;
      kept.set(key, v);
      return v;
    });
  return [value, set];
}

// A pen that shows on the canvas's ground: light on a dark page, dark on a light one.
const visiblePen = () => (document.documentElement.dataset.theme === 'dark' ? '#ffffff' : '#000000');

function Panel() {
  const [size, setSize] = useKept('size', 32);
  const [roles, setRoles] = useKept('roles', () => freshRoles(32));
  const [current, setCurrent] = useKept('current', 'Normal');
  const [frameIndex, setFrameIndex] = useKept('frameIndex', 0);
  const [tool, setTool] = useKept('tool', 'pen');
  const [colour, setColour] = useKept('colour', visiblePen);
  const [scheme, setScheme] = useKept('scheme', null); // {id, name} of the scheme opened
  const [saving, setSaving] = useState(false);
  const [busy, setBusy] = useState(null);
  const [error, setError] = useState(null);
  const fileInput = useRef(null);
  const [others, setOthers] = useState([]);
  const [source, setSource] = useKept('source', '');
  const role = roles[current];
  const setRole = (r) => setRoles((all) => ({ ...all, [current]: r }));
  const fi = Math.min(frameIndex, role.frames.length - 1);

  // Opening a scheme from the Cursor tab: each role's .ani or .cur file.
  const openScheme = async (id) => {
    setBusy(t('ced.opening'));
    setError(null);
    try {
      const [entry] = await cur.getCursorSchemes({ schemeId: id, full: true });
      const loaded = freshRoles(size);
      for (const { type } of ROLES) {
        for (const ext of ['ani', 'cur']) {
          try {
            const bytes = asBytes(await cur.readSchemeFile(id, `${type}.${ext}`));
            if (bytes.length) {
              loaded[type] = { ...roleFromCursorFile(bytes, size), dirty: false };
              break;
            }
          } catch {
            /* the role has no file of this kind */
          }
        }
      }
      setRoles(loaded);
      setScheme({ id, name: entry ? entry.name : id });
      setFrameIndex(0);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(null);
  };
  // A scheme asked for from the Cursor tab; the one already open is not read again, and a
  // drawing not saved yet is not thrown away without asking.
  useEffect(() => {
    const id = cursorView.value.editing;
    if (!id || (scheme && scheme.id === id)) return;
    (async () => {
      const unsaved = Object.values(roles).some((r) => r.dirty && !isEmptyRole(r));
      if (unsaved && !(await confirm({ title: t('ced.openOther'), message: t('ced.discardDrawing'), confirmLabel: t('ced.open'), danger: true }))) return;
      openScheme(id);
    })();
  }, [cursorView.value.editing]);
  // The other schemes a role can be taken from.
  useEffect(() => {
    if (!scheme) return;
    cur.getCursorSchemes({}).then(
      (list) => {
        const rest = (list || []).filter((x) => x.id !== scheme.id);
        setOthers(rest);
        setSource((v) => (rest.some((x) => x.id === v) ? v : rest[0] ? rest[0].id : ''));
      },
      () => setOthers([]),
    );
  }, [scheme && scheme.id]);

  // The opened scheme's role replaced by the same role of another scheme, then read back.
  const takeRole = async () => {
    if (!scheme || !source) return;
    try {
      const r = await cur.replaceSchemeCursor(scheme.id, source, current);
      if (r && r.success === false) throw new Error(r.error || t('ced.failed'));
      await cur.schemeUpdated().catch(() => {});
      let taken = null;
      for (const ext of ['ani', 'cur']) {
        try {
          const bytes = asBytes(await cur.readSchemeFile(scheme.id, `${current}.${ext}`));
          if (bytes.length) {
            taken = { ...roleFromCursorFile(bytes, size), dirty: false };
            break;
          }
        } catch {
          /* the role has no file of this kind */
        }
      }
      if (taken) setRole(taken);
      setFrameIndex(0);
      const from = others.find((x) => x.id === source);
      toast(t('ced.taken', { role: t(`ced.role.${current}`), name: from ? from.name : source }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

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
        setFrameIndex(0);
      }
      toast(t('ced.kept', { path: keptPath }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const resize = (v) => {
    const n = Number(v);
    setSize(n);
    setRoles((all) =>
      Object.fromEntries(
        Object.entries(all).map(([k, r]) => {
          const frames = r.frames.map((f) => ({ ...f, rgba: fitPicture({ width: r.size, height: r.size, rgba: f.rgba }, n).rgba }));
          return [k, { ...r, size: n, frames, hotspot: clampHotspot({ size: n }, (r.hotspot.x * n) / r.size, (r.hotspot.y * n) / r.size) }];
        }),
      ),
    );
  };

  const importFile = async (file) => {
    setError(null);
    try {
      if (/\.(cur|ani)$/i.test(file.name)) {
        setRole(roleFromCursorFile(new Uint8Array(await file.arrayBuffer()), size));
      } else {
        const rgba = await imageToRgba(file, size);
        const frames = role.frames.slice();
        frames[fi] = { ...frames[fi], rgba };
        setRole({ ...role, frames, dirty: true });
      }
      setFrameIndex(0);
    } catch (e) {
      setError(t('ced.importFailed', { error: errorText(e) }));
    }
  };

  const fromVideo = async () => {
    try {
      const path = await cur.pickVideoFile();
      if (!path || path === 'cancelled') return;
      setBusy(t('ced.extracting'));
      const r = await cur.extractVideoFrames(path, 10);
      const list = (r && (r.frames || r)) || [];
      const frames = [];
      for (const f of list.slice(0, 60)) {
        const url = typeof f === 'string' ? f : f.data || f.url;
        frames.push({ rgba: await imageToRgba(url, size), delayMs: (r && r.delay) || f.delay || 100 });
      }
      if (frames.length) setRole({ ...role, frames, dirty: true });
      setFrameIndex(0);
    } catch (e) {
      setError(errorText(e));
    }
    setBusy(null);
  };

  const frameOp = (op) => {
    const frames = role.frames.slice();
    if (op === 'add') frames.splice(fi + 1, 0, blankFrame(size, frames[fi].delayMs));
    if (op === 'copy') frames.splice(fi + 1, 0, { ...frames[fi], rgba: frames[fi].rgba.slice() });
    if (op === 'delete' && frames.length > 1) frames.splice(fi, 1);
    setRole({ ...role, frames, dirty: true });
    setFrameIndex(op === 'delete' ? Math.max(0, fi - 1) : fi + 1);
  };
  const setDelay = (ms) => {
    const frames = role.frames.slice();
    frames[fi] = { ...frames[fi], delayMs: Math.max(17, Number(ms) || 100) };
    setRole({ ...role, frames, dirty: true });
  };

  const iconOf = (type, r) => {
    const file = roleFile(r);
    return { type, buffer: toBase64(file.bytes), pngDataUrl: rgbaToPngDataUrl(renderedFrames(r)[0].rgba, r.size) };
  };

  const saveAsScheme = async (name, tags) => {
    setSaving(false);
    try {
      const icons = Object.entries(roles).filter(([, r]) => !isEmptyRole(r)).map(([type, r]) => iconOf(type, r));
      if (!icons.length) return toast(t('ced.nothing'));
      const r = await cur.saveSchemeFromEditor({ name, icons, effects: {}, utilityStyle: 'Classic', source: 'editor', designer: '', designerUrl: '', tags });
      if (r && r.success === false) throw new Error(r.error || t('ced.failed'));
      await cur.schemeUpdated().catch(() => {});
      setScheme({ id: r.id, name });
      toast(t('ced.saved', { name }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const saveIntoScheme = async () => {
    try {
      const changed = Object.entries(roles).filter(([, r]) => r.dirty && !isEmptyRole(r));
      for (const [type, r] of changed) {
        const icon = iconOf(type, r);
        await cur.updateSchemeIcon(scheme.id, type, { buffer: icon.buffer, pngDataUrl: icon.pngDataUrl, hotspot: { x: r.hotspot.x, y: r.hotspot.y, width: r.size, height: r.size } });
      }
      await cur.schemeUpdated().catch(() => {});
      setRoles((all) => Object.fromEntries(Object.entries(all).map(([k, r]) => [k, { ...r, dirty: false }])));
      toast(t('ced.updated', { n: changed.length }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };

  const saveProject = async () => {
    try {
      const manifest = { size, roles: Object.fromEntries(Object.entries(roles).map(([k, r]) => [k, { hotspot: r.hotspot, tilt: r.tilt, delays: r.frames.map((f) => f.delayMs) }])) };
      const frames = Object.fromEntries(Object.entries(roles).filter(([, r]) => !isEmptyRole(r)).map(([k, r]) => [k, r.frames.map((f) => rgbaToPngDataUrl(f.rgba, r.size))]));
      await cur.saveProjectFile(scheme.id, { manifest, frames, layerImages: {}, mask: null });
      toast(t('ced.projectSaved'), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  const loadProject = async () => {
    try {
      const p = await cur.loadProjectFile(scheme.id);
      if (!p || !p.exists) return toast(t('ced.noProject'));
      const n = (p.manifest && p.manifest.size) || size;
      const loaded = freshRoles(n);
      for (const [type, urls] of Object.entries(p.frames || {})) {
        const m = (p.manifest.roles || {})[type] || {};
        const frames = [];
        for (const [i, url] of urls.entries()) frames.push({ rgba: await imageToRgba(url, n), delayMs: (m.delays || [])[i] || 100 });
        if (frames.length) loaded[type] = { size: n, frames, hotspot: m.hotspot || { x: 0, y: 0 }, tilt: m.tilt || 0, dirty: true };
      }
      setSize(n);
      setRoles(loaded);
      setFrameIndex(0);
    } catch (e) {
      toastError(e);
    }
  };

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

  const tools = [
    ['pen', PenTool, t('ced.pen')],
    ['erase', Eraser, t('ced.erase')],
    ['hotspot', Crosshair, t('ced.hotspot')],
  ];
  return (
    <>
      {saving ? <SaveDialog onSave={saveAsScheme} onClose={() => setSaving(false)} /> : null}
      <Section
        title={scheme ? t('ced.titleScheme', { name: scheme.name }) : t('ced.title')}
        actions={
          <>
            <Button id="save-as-scheme" kind="primary" icon={Save} data-ui-id="cursor_editor.save" onClick={() => setSaving(true)}>
              {t('ced.saveAs')}
            </Button>
            {scheme ? (
              <>
                <Button id="save-into-scheme" icon={Save} onClick={saveIntoScheme}>
                  {t('ced.saveInto')}
                </Button>
                <IconButton icon={Save} label={t('ced.saveProject')} onClick={saveProject} />
                <IconButton icon={FolderOpen} label={t('ced.loadProject')} onClick={loadProject} />
              </>
            ) : null}
          </>
        }
      >
        {busy ? <p class="hint">{busy}</p> : null}
        {error ? <ErrorNote error={error} /> : null}
        <div class="cursor-editor">
          <ul class="role-list" id="roles">
            {ROLES.map((r) => (
              <li key={r.type}>
                <button
                  class={`role${r.type === current ? ' role-current' : ''}`}
                  data-role={r.type}
                  onClick={() => {
                    setCurrent(r.type);
                    setFrameIndex(0);
                  }}
                >
                  {t(`ced.role.${r.type}`)}
                  {roles[r.type].frames.length > 1 ? <span class="badge">{roles[r.type].frames.length}</span> : null}
                  {roles[r.type].dirty ? ' •' : ''}
                </button>
              </li>
            ))}
          </ul>
          <div class="editor-main">
            <div class="row">
              {tools.map(([id, Icon, label]) => (
                <Button key={id} class={`tool-${id}`} kind={tool === id ? 'primary' : 'default'} icon={Icon} onClick={() => setTool(id)}>
                  {label}
                </Button>
              ))}
              <input type="color" aria-label={t('ced.colour')} value={colour} onInput={(e) => setColour(e.currentTarget.value)} />
              <Select value={String(size)} options={SIZES.map((n) => ({ value: String(n), label: `${n} px` }))} onChange={resize} aria-label={t('ced.size')} />
            </div>
            <Canvas role={role} frameIndex={fi} tool={tool} colour={colour} onChange={setRole} />
            <div class="row small">
              <span id="hotspot-value">{t('ced.hotspotAt', { x: role.hotspot.x, y: role.hotspot.y })}</span>
              <label class="tilt">
                <span class="field-label">{t('ced.tilt')}</span>
                <Slider value={role.tilt} min={-45} max={45} onChange={(v) => setRole({ ...role, tilt: v, dirty: true })} format={(v) => `${v}°`} aria-label={t('ced.tilt')} data-ui-id="ced.tilt" />
              </label>
            </div>
            <div class="row">
              <input ref={fileInput} type="file" hidden accept="image/*,.cur,.ani" onChange={(e) => e.currentTarget.files[0] && importFile(e.currentTarget.files[0])} />
              <Button icon={Upload} onClick={() => fileInput.current.click()}>
                {t('ced.import')}
              </Button>
              <Button icon={Film} onClick={fromVideo}>
                {t('ced.fromVideo')}
              </Button>
              <Button icon={FilePlus} id="keep-file" onClick={keepFile}>
                {t('ced.keepFile')}
              </Button>
            </div>
            {scheme && others.length ? (
              <div class="row" id="take-role">
                <Select value={source} options={others.map((x) => ({ value: x.id, label: x.name }))} id="take-from" onChange={setSource} aria-label={t('ced.takeFrom')} />
                <Button icon={Replace} id="take-role-button" onClick={takeRole}>
                  {t('ced.take', { role: t(`ced.role.${current}`) })}
                </Button>
              </div>
            ) : null}
          </div>
          <div class="editor-side">
            <h4>{t('ced.preview')}</h4>
            <Preview role={role} />
            <h4>{t('ced.frames')}</h4>
            <div class="row frame-strip">
              {role.frames.map((f, i) => (
                <button key={i} class={`frame${i === fi ? ' frame-current' : ''}`} onClick={() => setFrameIndex(i)} title={`${f.delayMs} ms`}>
                  {i + 1}
                </button>
              ))}
            </div>
            <div class="row">
              <IconButton icon={Plus} label={t('ced.addFrame')} onClick={() => frameOp('add')} />
              <IconButton icon={Copy} label={t('ced.copyFrame')} onClick={() => frameOp('copy')} />
              <IconButton icon={Trash2} label={t('ced.deleteFrame')} disabled={role.frames.length < 2} onClick={() => frameOp('delete')} />
            </div>
            <Field label={t('ced.delay')}>
              <input class="input" type="number" min="17" step="10" value={role.frames[fi].delayMs} onChange={(e) => setDelay(e.currentTarget.value)} />
            </Field>
            <div class="row">
              <Button icon={Play} onClick={tryLive}>
                {t('ced.try')}
              </Button>
            </div>
            <div class="row">
              <Button icon={Download} onClick={() => exportAs('gif')}>GIF</Button>
              <Button icon={Download} onClick={() => exportAs(role.frames.length > 1 ? 'ani' : 'cur')}>{role.frames.length > 1 ? 'ANI' : 'CUR'}</Button>
              <Button icon={Download} onClick={() => exportAs('png')}>PNG</Button>
              <Button icon={Video} id="export-video" onClick={() => exportAs('video')}>{t('ced.video')}</Button>
              <Button onClick={() => exportAs('custom')}>{t('ced.custom')}</Button>
            </div>
          </div>
        </div>
      </Section>
    </>
  );
}

export default { id: 'cursor-editor', order: 40, label: 'tab.cursorEditor', icon: PenTool, keys: ['cursor-editor', 'editor-cursor'], Panel };
