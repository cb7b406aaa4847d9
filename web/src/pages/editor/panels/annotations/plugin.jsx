// The annotations panel: redactions, boxes, arrows, underlines, pasted pictures and
// spotlights over a stretch of the recording, with their place on the frame, a tracked
// object to follow and the word an arrow points at. The track shows them in source time.
import { signal } from '@preact/signals';
import { Plus, Trash2, Crosshair, ClipboardPaste, Tag } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { Button, Field, Select, Slider, toast, toastError } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/annotations.js';
import { saveGraphicTemp, readImageDataUrl } from '../../../../kit/commands/cards.js';
import { installAnnotations, REDACT_FILLS, SPOT_MODES } from '../../../../lib/annotations/stickers.js';
import { registerPlugin } from '../../plugins.js';
import { useModel, Marks } from '../common.jsx';
import strings from './strings.js';
import { FrameBoard } from './FrameBoard.jsx';
import { intoView, viewOfCrop, stretchFrom } from '../../../../lib/annotations/place.js';
import { geometryAt, sourceSize } from '../../preview/camera.js';
import { currentFilm } from '../../preview/layers.js';
import { toastRefused } from '../../refused.js';

const KINDS = ['redact', 'box', 'arrow', 'ink', 'spotlight'];
const ui = signal({ kind: 'redact', selected: null, busy: '' });
const COLORS = { redact: '#30a46c', box: '#e5484d', arrow: '#f76b15', ink: '#ffb224', image: '#12a594', spotlight: '#ffffff' };

// The stretch a new annotation covers: the timeline's selection, else 3 s from the playhead
// (the last 3 s at the end of the recording).
function stretch(store) {
  const sel = store.state.selection.value;
  if (sel && sel.kind !== 'zoom' && sel.end > sel.start) return [sel.start, sel.end];
  const m = store.actions.model();
  return stretchFrom(store.state.playhead.value, m ? m.doc.duration : 0);
}

// The part of the recording the preview's frame shows at the playhead (the camera's crop).
function viewNow(store) {
  const m = store.actions.model();
  const film = currentFilm();
  if (!m || !film) return null;
  const media = store.state.media.value;
  const geo = geometryAt(m.doc, media, film, store.state.playhead.value);
  return geo ? viewOfCrop(geo.crop, sourceSize(media)) : null;
}

function addKind(store, kind) {
  const [start, end] = stretch(store);
  const base = { start, end };
  const op =
    kind === 'redact' ? { op: 'add_redact', ...base, x: 0.4, y: 0.45, w: 0.2, h: 0.06, fill: 'mosaic' }
      : kind === 'box' ? { op: 'add_box', ...base, x: 0.4, y: 0.4, w: 0.2, h: 0.2 }
        : kind === 'arrow' ? { op: 'add_arrow', ...base, x: 0.42, y: 0.58, tx: 0.5, ty: 0.5 }
          : kind === 'ink' ? { op: 'add_ink', ...base, pts: [[0.4, 0.6], [0.6, 0.6]], ink: 'line' }
            : { op: 'add_spotlight', ...base, mode: 'follow' };
  const r = store.actions.apply([kind === 'spotlight' ? op : intoView(op, viewNow(store))]);
  if (r.applied.length) {
    ui.value = { ...ui.value, selected: r.applied[0].id };
    if (kind !== 'spotlight') store.actions.select({ kind: 'annotation', id: r.applied[0].id });
  } else if (r.rejected.length) toastRefused(r);
}

async function pastePicture(store) {
  try {
    let blob = null;
    if (navigator.clipboard && navigator.clipboard.read) {
      for (const item of await navigator.clipboard.read()) {
        const type = item.types.find((x) => x.startsWith('image/'));
        if (type) {
          blob = await item.getType(type);
          break;
        }
      }
    }
    if (!blob) {
      toast(t('ann.pasteNone'));
      return;
    }
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    const path = await saveGraphicTemp(btoa(bin));
    const [start, end] = stretch(store);
    const r = store.actions.apply([intoView({ op: 'add_picture', start, end, path, x: 0.7, y: 0.1, w: 0.2, h: 0.2 }, viewNow(store))], { label: 'Picture' });
    if (r.applied.length) ui.value = { ...ui.value, selected: r.applied[0].id };
  } catch (e) {
    toastError(e);
  }
}

async function trackObject(store, s) {
  const m = store.actions.model();
  const media = store.state.media.value;
  ui.value = { ...ui.value, busy: s.id };
  try {
    const r = await cmd.trackRegion({ video: media.video || m.doc.sourcePath, t0: s.start, start: s.start, end: s.end, x: s.x, y: s.y, w: s.w, h: s.h, srcW: media.srcW, srcH: media.srcH });
    const keys = (r && Array.isArray(r.keys) ? r.keys : []).filter((k) => Number.isFinite(k.x) && Number.isFinite(k.y));
    if (!keys.length) throw new Error('the tracker found nothing to follow');
    store.actions.apply([{ op: 'set_sticker', id: s.id, track: { t: keys.map((k) => k.t), x: keys.map((k) => k.x), y: keys.map((k) => k.y), s: keys.map((k) => k.s ?? 1) } }], { label: 'Track object' });
  } catch (e) {
    toastError(e);
  } finally {
    ui.value = { ...ui.value, busy: '' };
  }
}

async function nameTarget(store, s) {
  const m = store.actions.model();
  try {
    const tip = { x: s.tx ?? s.x, y: s.ty ?? s.y };
    const r = await cmd.pointerTargets({ video: store.state.media.value.video || m.doc.sourcePath, items: [{ t: (s.start + s.end) / 2, x: tip.x - 0.05, y: tip.y - 0.03, w: 0.1, h: 0.06 }] });
    const word = Array.isArray(r) ? r[0] : r && (r.words ? r.words[0] : r.word);
    const text = typeof word === 'string' ? word : word && (word.word || word.text);
    if (!text) throw new Error('nothing readable under the arrow');
    store.actions.apply([{ op: 'set_sticker', id: s.id, label: text }]);
    toast(t('ann.named', { word: text }));
  } catch (e) {
    toastError(e);
  }
}

const previews = signal({});
function PicturePreview({ path }) {
  const url = previews.value[path];
  if (url === undefined) {
    previews.value = { ...previews.value, [path]: '' };
    readImageDataUrl(path).then((u) => (previews.value = { ...previews.value, [path]: u }), () => {});
  }
  return url ? <img class="pn-preview" src={url} alt="" /> : null;
}

function Item({ s, store, spot }) {
  const selected = ui.value.selected === s.id;
  const apply = (ops, opts) => store.actions.apply(ops, opts);
  const set = (patch, key) => apply([{ op: 'set_sticker', id: s.id, ...patch }], key ? { coalesce: `ann-${key}-${s.id}` } : {});
  const del = () => apply([{ op: spot ? 'del_spotlight' : 'del_sticker', id: s.id }]);
  const kind = spot ? 'spotlight' : s.kind === 'image' ? 'image' : s.kind;
  // Picked in the list: the preview shows it with its handles and the inspector its fields.
  const pick = () => {
    ui.value = { ...ui.value, selected: s.id };
    if (!spot) store.actions.select({ kind: 'annotation', id: s.id });
  };
  return (
    <li class={`pn-item${selected ? ' sel' : ''}`} data-ui-id={`annotations.item.${s.id}`}>
      <span class="mono" onClick={() => (store.actions.seek(s.start), pick())}>{formatSpan(s.start)}</span>
      <span onClick={() => (store.actions.seek(s.start), pick())}>
        {kind === 'image' ? '🖼' : t(`ann.kind.${kind}`)}{s.label ? ` · ${s.label}` : ''}{s.track ? ` · ${t('ann.tracked', { n: s.track.t.length })}` : ''}
        {selected && s.kind === 'image' ? <PicturePreview path={s.path} /> : null}
        {selected && s.kind === 'redact' ? (
          <Select value={s.fill} options={REDACT_FILLS.map((f) => ({ value: f, label: t(`ann.fill.${f}`) }))} onChange={(v) => set({ fill: v })} aria-label={t('ann.fill')} data-ui-id={`annotations.fill.${s.id}`} />
        ) : null}
      </span>
      <span class="acts">
        {!spot && (s.kind === 'redact' || s.kind === 'box' || s.kind === 'image') ? (
          <button type="button" class="btn btn-icon" title={t('ann.track.run')} aria-label={t('ann.track.run')} disabled={ui.value.busy === s.id} onClick={() => trackObject(store, s)}><Crosshair size={14} aria-hidden="true" /></button>
        ) : null}
        {s.kind === 'arrow' ? (
          <button type="button" class="btn btn-icon" title={t('ann.name')} aria-label={t('ann.name')} onClick={() => nameTarget(store, s)}><Tag size={14} aria-hidden="true" /></button>
        ) : null}
        <button type="button" class="btn btn-icon" title={t('ann.delete')} aria-label={t('ann.delete')} onClick={del} data-ui-id={`annotations.delete.${s.id}`}><Trash2 size={14} aria-hidden="true" /></button>
      </span>
    </li>
  );
}

function AnnotationsPanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const doc = m.doc;
  const u = ui.value;
  const spot = doc.spotlights.find((x) => x.id === u.selected);
  return (
    <div class="pn" data-ui-id="annotations.panel">
      <div class="row">
        <Select value={u.kind} options={KINDS.map((k) => ({ value: k, label: t(`ann.kind.${k}`) }))} onChange={(v) => (ui.value = { ...u, kind: v })} aria-label={t('ann.kind')} data-ui-id="annotations.kind" />
        <Button icon={Plus} onClick={() => addKind(store, u.kind)} title={t('ann.addHint')} data-ui-id="annotations.add">{t('ann.add')}</Button>
        <Button icon={ClipboardPaste} onClick={() => pastePicture(store)} data-ui-id="annotations.paste">{t('ann.paste')}</Button>
      </div>
      {doc.stickers.length || doc.spotlights.length ? (
        <ul class="pn-list" data-ui-id="annotations.list">
          {doc.stickers.map((s) => <Item key={s.id} s={s} store={store} />)}
          {doc.spotlights.map((s) => <Item key={s.id} s={s} store={store} spot />)}
        </ul>
      ) : (
        <p class="muted">{t('ann.none')}</p>
      )}
      <div class="pn-sub">{t('ann.board')}</div>
      <FrameBoard store={store} stretch={stretch} onAdded={(id) => (ui.value = { ...ui.value, selected: id })} />
      {spot ? (
        <>
          <Field label={t('ann.mode')}>
            <Select value={spot.mode} options={SPOT_MODES.map((x) => ({ value: x, label: t(`ann.mode.${x}`) }))} onChange={(v) => store.actions.apply([{ op: 'del_spotlight', id: spot.id }, { op: 'add_spotlight', ...spot, mode: v }])} data-ui-id="annotations.spot.mode" />
          </Field>
        </>
      ) : null}
    </div>
  );
}

function AnnotationsTrack({ view, store }) {
  const m = useModel(store);
  if (!m) return null;
  const bars = [
    ...m.doc.stickers.map((s) => ({ id: s.id, start: s.start, end: s.end, label: s.label || t(`ann.kind.${s.kind === 'image' ? 'box' : s.kind}`), color: COLORS[s.kind] })),
    ...m.doc.spotlights.map((s) => ({ id: s.id, start: s.start, end: s.end, label: t('ann.kind.spotlight'), color: '#6f6e77' })),
  ];
  return <Marks view={view} bars={bars} selected={ui.value.selected} uiPrefix="timeline.annotation" onPick={(b) => { ui.value = { ...ui.value, selected: b.id }; store.actions.seek(b.start); if (m.doc.stickers.some((x) => x.id === b.id)) store.actions.select({ kind: 'annotation', id: b.id }); }} />;
}

registerPlugin({
  id: 'annotations',
  order: 40,
  install: installAnnotations,
  Track: AnnotationsTrack,
  trackLabel: 'ann.track',
  Panel: AnnotationsPanel,
  panelLabel: 'ann.panel',
  strings,
});
