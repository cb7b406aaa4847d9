// Home · Cursor editor: the 17 roles of a scheme; draw, import a picture or a .cur/.ani
// file or frames of a video, set the hotspot, frames and timing, tilt; preview; try a
// cursor live; save as a new scheme or into the scheme opened; export GIF or ANI.
import { useEffect, useRef, useState } from 'preact/hooks';
import { PenTool, Eraser, Crosshair, Upload, Film, Plus, Copy, Trash2, Save, Play, Download, FolderOpen, Video, Replace, FilePlus } from 'lucide-preact';
import { registerStrings, t } from '../../../../kit/i18n.js';
import { Button, IconButton, Field, Select, Slider, Section, ErrorNote, Dialog, confirm } from '../../../../kit/ui.jsx';
import * as cur from '../../../../kit/commands/cursor.js';
import { ROLES } from '../../../../lib/cursor/roles.js';
import { SIZES, clampHotspot, renderedFrames, isEmptyRole } from '../../../../lib/cursor/editor-model.js';
import { cursorView } from '../cursor/view.js';
import { rgbaToCanvas } from './pixels.js';
import { freshRoles, openScheme, schemeActions, drawingActions, outputActions } from './actions.js';
import strings from './strings.js';

registerStrings('cursor-editor', strings);

const ZOOM = 256;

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

// The roles down the side: the one being drawn marked, a badge for its frames, a dot
// when it is changed and not saved.
function RoleList({ roles, current, onPick }) {
  return (
    <ul class="role-list" id="roles">
      {ROLES.map((r) => (
        <li key={r.type}>
          <button class={`role${r.type === current ? ' role-current' : ''}`} data-role={r.type} onClick={() => onPick(r.type)}>
            {t(`ced.role.${r.type}`)}
            {roles[r.type].frames.length > 1 ? <span class="badge">{roles[r.type].frames.length}</span> : null}
            {roles[r.type].dirty ? ' •' : ''}
          </button>
        </li>
      ))}
    </ul>
  );
}

// The drawing: tools, colour and size, the canvas, hotspot and tilt, the drawing's
// sources and the role taken from another scheme.
function EditorMain({ s, drawing, takeRole }) {
  const { role, setRole, tool, colour, fi } = s;
  const fileInput = useRef(null);
  const tools = [
    ['pen', PenTool, t('ced.pen')],
    ['erase', Eraser, t('ced.erase')],
    ['hotspot', Crosshair, t('ced.hotspot')],
  ];
  return (
    <div class="editor-main">
      <div class="row">
        {tools.map(([id, Icon, label]) => (
          <Button key={id} class={`tool-${id}`} kind={tool === id ? 'primary' : 'default'} icon={Icon} onClick={() => s.setTool(id)}>
            {label}
          </Button>
        ))}
        <input type="color" aria-label={t('ced.colour')} value={colour} onInput={(e) => s.setColour(e.currentTarget.value)} />
        <Select value={String(s.size)} options={SIZES.map((n) => ({ value: String(n), label: `${n} px` }))} onChange={drawing.resize} aria-label={t('ced.size')} />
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
        <input ref={fileInput} type="file" hidden accept="image/*,.cur,.ani" onChange={(e) => e.currentTarget.files[0] && drawing.importFile(e.currentTarget.files[0])} />
        <Button icon={Upload} onClick={() => fileInput.current.click()}>
          {t('ced.import')}
        </Button>
        <Button icon={Film} onClick={drawing.fromVideo}>
          {t('ced.fromVideo')}
        </Button>
        <Button icon={FilePlus} id="keep-file" onClick={drawing.keepFile}>
          {t('ced.keepFile')}
        </Button>
      </div>
      {s.scheme && s.others.length ? (
        <div class="row" id="take-role">
          <Select value={s.source} options={s.others.map((x) => ({ value: x.id, label: x.name }))} id="take-from" onChange={s.setSource} aria-label={t('ced.takeFrom')} />
          <Button icon={Replace} id="take-role-button" onClick={takeRole}>
            {t('ced.take', { role: t(`ced.role.${s.current}`) })}
          </Button>
        </div>
      ) : null}
    </div>
  );
}

// The side: the preview, the frames and their timing, trying the cursor, the exports.
function EditorSide({ s, drawing, output }) {
  const { role, fi } = s;
  const { frameOp, setDelay } = drawing;
  const { tryLive, exportAs } = output;
  return (
    <div class="editor-side">
      <h4>{t('ced.preview')}</h4>
      <Preview role={role} />
      <h4>{t('ced.frames')}</h4>
      <div class="row frame-strip">
        {role.frames.map((f, i) => (
          <button key={i} class={`frame${i === fi ? ' frame-current' : ''}`} onClick={() => s.setFrameIndex(i)} title={`${f.delayMs} ms`}>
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
  );
}

// Saving: as a new scheme, and with a scheme open, into it and its project file.
function SchemeButtons({ scheme, onSaveAs, schemes }) {
  return (
    <>
      <Button id="save-as-scheme" kind="primary" icon={Save} data-ui-id="cursor_editor.save" onClick={onSaveAs}>
        {t('ced.saveAs')}
      </Button>
      {scheme ? (
        <>
          <Button id="save-into-scheme" icon={Save} onClick={schemes.saveIntoScheme}>
            {t('ced.saveInto')}
          </Button>
          <IconButton icon={Save} label={t('ced.saveProject')} onClick={schemes.saveProject} />
          <IconButton icon={FolderOpen} label={t('ced.loadProject')} onClick={schemes.loadProject} />
        </>
      ) : null}
    </>
  );
}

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
  const [others, setOthers] = useState([]);
  const [source, setSource] = useKept('source', '');
  const role = roles[current];
  const setRole = (r) => setRoles((all) => ({ ...all, [current]: r }));
  const fi = Math.min(frameIndex, role.frames.length - 1);
  const s = {
    size, setSize, roles, setRoles, current, setFrameIndex, tool, setTool, colour, setColour, scheme, setScheme,
    setSaving, setBusy, setError, others, source, setSource, role, setRole, fi,
  };

  // A scheme asked for from the Cursor tab; the one already open is not read again, and a
  // drawing not saved yet is not thrown away without asking.
  useEffect(() => {
    const id = cursorView.value.editing;
    if (!id || (scheme && scheme.id === id)) return;
    (async () => {
      const unsaved = Object.values(roles).some((r) => r.dirty && !isEmptyRole(r));
      if (unsaved && !(await confirm({ title: t('ced.openOther'), message: t('ced.discardDrawing'), confirmLabel: t('ced.open'), danger: true }))) return;
      openScheme(s, id);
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

  const schemes = schemeActions(s);
  const drawing = drawingActions(s);
  const output = outputActions(s);
  const pickRole = (type) => {
    setCurrent(type);
    setFrameIndex(0);
  };
  return (
    <>
      {saving ? <SaveDialog onSave={schemes.saveAsScheme} onClose={() => setSaving(false)} /> : null}
      <Section
        title={scheme ? t('ced.titleScheme', { name: scheme.name }) : t('ced.title')}
        actions={<SchemeButtons scheme={scheme} onSaveAs={() => setSaving(true)} schemes={schemes} />}
      >
        {busy ? <p class="hint">{busy}</p> : null}
        {error ? <ErrorNote error={error} /> : null}
        <div class="cursor-editor">
          <RoleList roles={roles} current={current} onPick={pickRole} />
          <EditorMain s={s} drawing={drawing} takeRole={schemes.takeRole} />
          <EditorSide s={s} drawing={drawing} output={output} />
        </div>
      </Section>
    </>
  );
}

export default { id: 'cursor-editor', order: 40, label: 'tab.cursorEditor', icon: PenTool, keys: ['cursor-editor', 'editor-cursor'], Panel };
