// The cards panel: insert cards (a picture or a clip, fit, length, fades, texts on the
// card), motion cards rendered here and baked by the back end, cards composed from
// pictures, the cover and the outro, transitions at the cuts' joins, chapters and the
// chapter bar. Agents' `add_motion_card` and `auto_chapters` are answered here.
import { signal } from '@preact/signals';
import { ImagePlus, Trash2, Sparkles, Layers, Flag, Type, Hash } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { errorText } from '../../../../kit/bridge.js';
import { settings } from '../../../../kit/settings.js';
import { Button, Field, Select, Slider, Toggle, Progress, toastError } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/cards.js';
import { installEnds, COVER_TRANSITIONS } from '../../../../lib/cards/ends.js';
import { installBadges, nextBadgeNum } from '../../../../lib/cards/badges.js';
import { checkRecipe, LOOKS, LIMITS, sameMotionCardAt, missingMotionCards } from '../../../../lib/cards/motion.js';
import { fileExists } from '../../../../kit/commands/editor.js';
import { setBeforeExport } from '../../jobs.js';
import { suggestChapters } from '../../../../lib/cards/chapters.js';
import { nameChapters } from '../../../../lib/cards/chapter-names.js';
import { designCard } from '../../../../lib/cards/motion-design.js';
import { INSERT_EXTENSIONS, keptOf } from '../../../../lib/edit-model/core.js';
import { baseName, dirName, stem } from '../../../../lib/edit-model/document.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { cardStartOf } from '../../../../lib/timeline/playback.js';
import { cardBar, draggedCardTime } from '../../../../lib/timeline/card-drag.js';
import { thresholdSeconds } from '../../../../lib/timeline/snap.js';
import { useModel, createJob, Marks, pickFile, sec, num, keepForProject } from '../common.jsx';
import { bakeCard } from './render.js';
import { panelModel, parseJson, writingLang } from '../model.js';
import { readModelSettings, missingModelSettings } from '../../../../lib/ai/index.js';
import strings from './strings.js';
import { toastRefused } from '../../refused.js';

const bake = createJob();
const compose = createJob();
const chaptering = createJob();
const designing = createJob();
const freshUi = (fit = 'contain') => ({ fit, recipe: { style: 'riseTitle', title: '', subtitle: '', label: '' }, prompt: '', layers: [], selected: null, note: '' });
const ui = signal(freshUi());

async function insertFile(store) {
  const path = await pickFile({ title: t('card.insert'), filters: [{ name: t('card.panel'), extensions: INSERT_EXTENSIONS }] });
  if (!path) return;
  const r = store.actions.apply([{ op: 'add_insert', t: store.state.playhead.value, path, duration: 3, fit: ui.value.fit }], { label: 'Insert card' });
  if (r.rejected.length) toastRefused(r);
}

// A picked card shown in the preview: the film at the card's first frame (its source time
// alone is the frame after it).
function showCard(store, card) {
  const m = store.actions.model();
  const at = m ? cardStartOf(m.map(), card.id) : null;
  if (at === null) store.actions.seek(card.t);
  else store.actions.seekFilm(at + 0.001);
}

// A card picked on the track or in the list: shown, and the editor's selection (Delete
// removes it).
function pickCard(store, card) {
  ui.value = { ...ui.value, selected: card.id };
  store.actions.select({ kind: 'card', id: card.id });
  showCard(store, card);
}

// What the button below the fold says: brought into view.
const inView = (el) => el && el.scrollIntoView({ block: 'nearest' });

// "Add motion card": the card made at the playhead and said so, or, pressed again for the
// card that is already there, that card picked instead of a second one on top of it.
function addMotionCard(store, m, recipe) {
  const at = store.state.playhead.value;
  const there = sameMotionCardAt(m.doc.inserts, at, recipe);
  if (there) {
    ui.value = { ...ui.value, selected: there.id, made: t('card.alreadyThere', { time: formatSpan(there.t) }) };
    return;
  }
  ui.value = { ...ui.value, made: '' };
  bake
    .start(() => makeMotionCard(m, recipe, { t: at, onProgress: (p) => bake.progress(p) }))
    .then((r) => (ui.value = { ...ui.value, selected: r.id, made: t('card.made', { time: formatSpan(r.t) }) }))
    .catch(() => {});
}

// Renders, bakes and inserts a motion card; with `id`, replaces that card's clip.
async function makeMotionCard(m, recipe, { t: at, id, aspect, onProgress } = {}) {
  const problems = checkRecipe(recipe);
  if (problems.length) {
    const e = new Error(`The motion card cannot be made: ${problems.join('; ')}.`);
    e.problems = problems;
    throw e;
  }
  const cardId = id || `mc${Date.now().toString(36)}`;
  // The back end keeps the clip in its own card area, so nothing is left beside the recording.
  const baked = await bakeCard(recipe, { aspect: aspect || m.doc.exportOptions.aspect, onProgress });
  const motion = { ...recipe };
  if (id) {
    const old = m.doc.inserts.find((c) => c.id === id);
    if (!old) throw new Error(`No card with id "${id}".`);
    const r = m.apply([{ op: 'del_insert', id }, { op: 'add_insert', id, t: old.t, path: baked.path, duration: baked.duration, fade: old.fade, motion }], { label: 'Edit motion card' });
    if (r.rejected.length) throw new Error(r.rejected[0].error);
    return { id, path: baked.path, t: old.t, duration: baked.duration };
  }
  const r = m.apply([{ op: 'add_insert', id: cardId, t: at, path: baked.path, duration: baked.duration, motion }], { label: 'Motion card' });
  if (r.rejected.length) throw new Error(r.rejected[0].error);
  return { id: cardId, path: baked.path, t: r.applied[0].t, duration: baked.duration };
}

// Before an export: a motion card whose clip was removed is baked again from its recipe.
async function rebakeMissingCards(m) {
  const moved = {};
  for (const c of await missingMotionCards(m.doc.inserts, fileExists)) {
    const made = await makeMotionCard(m, c.motion, { id: c.id });
    moved[c.path] = made.path;
  }
  return moved;
}
setBeforeExport(rebakeMissingCards);

async function composeLayers(store) {
  const layers = ui.value.layers;
  await compose.start(async () => {
    const id = `cc${Date.now().toString(36)}`;
    const duration = 3 + 0.4 * (layers.length - 1);
    // No path named: the clip goes to the program's own card area, not beside the recording.
    const path = await cmd.composeCardClip({ layers: layers.map((l, i) => ({ path: l.path, delay: i * 0.4, fade: 0.4, rise: 0.05 })), duration, fps: 30, cleanup: false });
    if (typeof path !== 'string' || !path) throw new Error('The card could not be composed.');
    store.actions.apply([{ op: 'add_insert', id, t: store.state.playhead.value, path, duration }], { label: 'Card from pictures' });
    ui.value = { ...ui.value, layers: [] };
  }).catch(() => {});
}

async function addLayer() {
  const path = await pickFile({ title: t('card.addLayer'), filters: [{ name: t('card.layers'), extensions: ['png', 'jpg', 'jpeg', 'webp'] }] });
  if (!path) return;
  let preview = '';
  try {
    preview = await cmd.readImageDataUrl(path);
  } catch (e) {
    toastError(e);
    return;
  }
  ui.value = { ...ui.value, layers: [...ui.value.layers, { path, preview }] };
}

async function chooseEnd(store, which) {
  const pictures = ['png', 'jpg', 'jpeg', 'webp'];
  const path = await pickFile({ title: t(which === 'cover' ? 'card.pickCover' : 'card.pickOutro'), filters: [{ name: t(`card.${which}`), extensions: which === 'cover' ? pictures : [...pictures, 'mp4', 'mov', 'webm'] }] });
  if (!path) return;
  try {
    const video = /\.(mp4|mov|webm)$/i.test(path);
    const data = video ? path : await cmd.readImageDataUrl(path);
    if (which === 'cover') store.actions.apply([{ op: 'set_ends', coverData: data }], { label: 'Cover' });
    else store.actions.apply([{ op: 'set_ends', outroType: video ? 'video' : 'graphic', outroData: data }], { label: 'Outro' });
  } catch (e) {
    toastError(e);
  }
}

function chapterSuggestions(m) {
  return suggestChapters({ kept: keptOf(m.doc), duration: m.doc.duration }).map((c) => ({ op: 'add_chapter', t: c.t, label: t('card.chapterN', { n: c.n }) }));
}

// Chapters where the film resumes after a cut, named by the text model from what is said
// and marked in each (the new and the existing ones, in one undo step); without a model
// they stay numbered and the note says so.
async function autoChapters(m, store, { signal } = {}) {
  const doc = m.doc;
  const fresh = chapterSuggestions(m).filter((o) => !doc.chapters.some((c) => Math.abs(c.t - o.t) < 0.05));
  const NEW = '\u0000new';
  const model = panelModel();
  let named = 0;
  let ops = fresh;
  if (model && doc.chapters.length + fresh.length) {
    const away = (store.state.media.value && Array.isArray(store.state.media.value.awaySpans) ? store.state.media.value.awaySpans : []).filter((a) => Array.isArray(a) && a.length >= 2);
    const all = [...doc.chapters.map((c) => ({ id: c.id, t: c.t, label: c.label })), ...fresh.map((o, i) => ({ id: NEW + i, t: o.t, label: o.label }))].sort((x, y) => x.t - y.t);
    const r = await nameChapters({
      chapters: all,
      cues: doc.subtitles.filter((c) => !c.insertId).map((c) => ({ start: c.start, end: c.end, text: c.text })),
      steps: (doc.marks || []).filter((k) => k.label).map((k) => ({ t: k.t, text: k.label })),
      away,
      end: doc.duration,
      lang: writingLang(),
      model,
      parseJson,
      signal,
    });
    named = r.named;
    const label = new Map(r.ops.map((o) => [o.id, o.label]));
    ops = [...fresh.map((o, i) => ({ ...o, label: label.get(NEW + i) ?? o.label })), ...r.ops.filter((o) => !String(o.id).startsWith(NEW))];
  }
  if (m !== store.actions.model()) throw new Error('The project changed while the chapters were named.');
  const added = ops.length ? m.apply(ops, { label: model ? 'Chapters named by AI' : 'Suggested chapters' }).applied.filter((x) => x.op === 'add_chapter').length : 0;
  return { added, named, note: model ? '' : 'no-model', chapters: m.doc.chapters.map((c) => ({ id: c.id, t: c.t, label: c.label })) };
}

const hasTextModel = () => missingModelSettings(readModelSettings(settings.value || {})).length === 0;

// A design from the prompt (the text model picks the look and writes the texts), then the
// usual bake; with `id`, the model edits that card.
async function designedRecipe(m, { prompt, id, texts }) {
  const model = panelModel();
  if (!model) return null;
  const old = id ? m.doc.inserts.find((c) => c.id === id) : null;
  if (id && !old) throw new Error(`No card with id "${id}".`);
  const r = await designCard({ prompt, current: old && old.motion ? old.motion : null, texts, lang: writingLang(), model, parseJson });
  if (r.problems.length) {
    const e = new Error(`The designed card cannot be made: ${r.problems.join('; ')}.`);
    e.problems = r.problems;
    throw e;
  }
  return r.recipe;
}

// The step badges of the selected card: number, place (fractions of the card) and colour.
function BadgeEditor({ card, apply }) {
  const badges = card.badges || [];
  const set = (list) => apply([{ op: 'set_card_badges', id: card.id, badges: list }], { label: 'Step badges' });
  const change = (i, patch) => set(badges.map((b, k) => (k === i ? { ...b, ...patch } : b)));
  const frac = (e, v) => {
    const n = Number(e.currentTarget.value) / 100;
    return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : v;
  };
  return (
    <div class="pn-badges" data-ui-id="cards.badges">
      <div class="pn-sub">{t('card.badges', { name: card.motion ? card.motion.title || card.motion.style : baseName(card.path) })}</div>
      {badges.length ? (
        <ul class="pn-list">
          {badges.map((b, i) => (
            <li key={i} class="pn-item">
              <span class="mono">#{b.num}</span>
              <span class="pn-times">
                <input type="number" min="1" max="999" step="1" value={b.num} aria-label={t('card.badgeNum')} title={t('card.badgeNum')} onChange={(e) => change(i, { num: Math.max(0, Math.round(Number(e.currentTarget.value) || b.num)) })} />
                <input type="number" min="0" max="100" step="1" value={Math.round(b.x * 100)} aria-label={t('card.badgeX')} title={t('card.badgeX')} onChange={(e) => change(i, { x: frac(e, b.x) })} />
                <input type="number" min="0" max="100" step="1" value={Math.round(b.y * 100)} aria-label={t('card.badgeY')} title={t('card.badgeY')} onChange={(e) => change(i, { y: frac(e, b.y) })} />
                <input type="color" value={b.color} aria-label={t('card.badgeColor')} title={t('card.badgeColor')} onChange={(e) => change(i, { color: e.currentTarget.value })} />
              </span>
              <span class="acts">
                <button type="button" class="btn btn-icon" title={t('card.badgeDelete')} aria-label={t('card.badgeDelete')} onClick={() => set(badges.filter((_, k) => k !== i))}><Trash2 size={14} aria-hidden="true" /></button>
              </span>
            </li>
          ))}
        </ul>
      ) : null}
      <Button icon={Hash} disabled={badges.length >= 20} onClick={() => { const n = nextBadgeNum(badges); set([...badges, { x: Math.min(0.9, 0.1 + 0.12 * (n - 1)), y: 0.15, num: n }]); }} data-ui-id="cards.badges.add">{t('card.badgeAdd')}</Button>
    </div>
  );
}

function CardsPanel({ store }) {
  const m = useModel(store);
  // Another project: its own card to make and no word of the last one's (the fit chosen stays).
  keepForProject(ui, m, (held) => freshUi(held.fit));
  if (!m) return null;
  const doc = m.doc;
  const u = ui.value;
  const apply = (ops, opts) => store.actions.apply(ops, opts);
  const b = bake.signal.value;
  const c = compose.signal.value;
  const ch = chaptering.signal.value;
  const d = designing.signal.value;
  const aiReady = hasTextModel();
  const seams = m.map().seams();
  const recipe = u.recipe;
  const selCard = doc.inserts.find((x) => x.id === u.selected) || null;
  const setRecipe = (patch) => (ui.value = { ...ui.value, recipe: { ...ui.value.recipe, ...patch } });
  return (
    <div class="pn" data-ui-id="cards.panel">
      <div class="row">
        <Select value={u.fit} options={[{ value: 'contain', label: t('card.fit.contain') }, { value: 'cover', label: t('card.fit.cover') }]} onChange={(v) => (ui.value = { ...u, fit: v })} aria-label={t('card.fit')} data-ui-id="cards.fit" />
        <Button icon={ImagePlus} onClick={() => insertFile(store)} data-ui-id="cards.insert">{t('card.insert')}</Button>
      </div>
      {doc.inserts.length ? (
        <ul class="pn-list" data-ui-id="cards.list">
          {doc.inserts.map((card) => (
            <li key={card.id} class={`pn-item${u.selected === card.id ? ' sel' : ''}`} data-ui-id={`cards.card.${card.id}`}>
              <span class="mono" onClick={() => pickCard(store, card)}>{formatSpan(card.t)}</span>
              <span title={card.path}>{card.motion ? card.motion.title || card.motion.style : baseName(card.path)}</span>
              <span class="acts">
                <input type="number" step="0.5" min="0.1" value={sec(card.duration)} aria-label={t('card.duration')} title={t('card.duration')} onChange={(e) => apply([{ op: 'set_insert', id: card.id, duration: num(e, card.duration) }])} />
                <input type="number" step="0.1" min="0" value={sec(card.fade || 0)} aria-label={t('card.fade')} title={t('card.fade')} onChange={(e) => apply([{ op: 'set_insert', id: card.id, fade: num(e, 0) }])} />
                <button type="button" class="btn btn-icon" title={t('card.addText')} aria-label={t('card.addText')} onClick={() => apply([{ op: 'add_text', insertId: card.id, t: 0.3, dur: Math.max(0.5, card.duration - 0.6), en: recipe.title || t('card.text'), y: 0.5 }])}><Type size={14} aria-hidden="true" /></button>
                <button type="button" class="btn btn-icon" title={t('card.delete')} aria-label={t('card.delete')} onClick={() => apply([{ op: 'del_insert', id: card.id }])}><Trash2 size={14} aria-hidden="true" /></button>
              </span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="muted">{t('card.none')}</p>
      )}
      {selCard ? <BadgeEditor card={selCard} apply={apply} /> : null}

      <div class="pn-sub">{t('card.motion')}</div>
      <Field label={t('card.look')}>
        <Select value={recipe.style} options={LOOKS.map((l) => ({ value: l, label: t(`card.look.${l}`) }))} onChange={(v) => setRecipe({ style: v })} data-ui-id="cards.motion.look" />
      </Field>
      {['title', 'subtitle', 'label'].map((k) => (
        <Field key={k} label={t(`card.${k}`)}>
          <input type="text" maxLength={LIMITS[k]} value={recipe[k]} onInput={(e) => setRecipe({ [k]: e.currentTarget.value })} data-ui-id={`cards.motion.${k}`} />
        </Field>
      ))}
      <Button kind="primary" icon={Sparkles} disabled={!recipe.title.trim() || b.state === 'running'} onClick={() => addMotionCard(store, m, recipe)} data-ui-id="cards.motion.add">{t('card.make')}</Button>
      {b.state === 'running' ? <div ref={inView}><Progress value={b.pct} label={t('card.baking')} /></div> : null}
      {u.made && b.state !== 'running' ? <p class="muted" ref={inView} data-ui-id="cards.motion.made">{u.made}</p> : null}
      {b.state === 'failed' ? <p class="err" role="alert">{b.error}</p> : null}
      <Field label={t('card.prompt')}>
        <input type="text" maxLength={400} value={u.prompt} placeholder={t('card.promptHint')} onInput={(e) => (ui.value = { ...ui.value, prompt: e.currentTarget.value })} data-ui-id="cards.motion.prompt" />
      </Field>
      <Button icon={Sparkles} disabled={!aiReady || !u.prompt.trim() || d.state === 'running' || b.state === 'running'} title={aiReady ? '' : t('card.needsModel')} onClick={() => designing.start(async () => {
        const texts = { title: recipe.title, subtitle: recipe.subtitle, label: recipe.label };
        const designed = await designedRecipe(m, { prompt: u.prompt, texts });
        ui.value = { ...ui.value, recipe: { ...ui.value.recipe, ...designed } };
        return bake.start(() => makeMotionCard(m, designed, { t: store.state.playhead.value, onProgress: (p) => bake.progress(p) }));
      }).catch(() => {})} data-ui-id="cards.motion.design">{t('card.design')}</Button>
      {!aiReady ? <p class="muted">{t('card.needsModel')}</p> : null}
      {d.state === 'running' ? <Progress value={50} label={t('card.designing')} /> : null}
      {d.state === 'failed' ? <p class="err" role="alert">{d.error}</p> : null}

      <div class="pn-sub">{t('card.layers')}</div>
      <div class="row">
        {u.layers.map((l, i) => <img key={i} class="pn-preview" style={{ maxHeight: '48px' }} src={l.preview} alt={baseName(l.path)} />)}
      </div>
      <div class="row">
        <Button icon={ImagePlus} onClick={addLayer} data-ui-id="cards.layers.add">{t('card.addLayer')}</Button>
        <Button icon={Layers} disabled={!u.layers.length || c.state === 'running'} onClick={() => composeLayers(store)} data-ui-id="cards.layers.compose">{t('card.compose')}</Button>
      </div>
      {c.state === 'failed' ? <p class="err" role="alert">{c.error}</p> : null}

      <div class="pn-sub">{t('card.cover')}</div>
      {doc.ends.coverData ? <img class="pn-preview" src={doc.ends.coverData.startsWith('data:') ? doc.ends.coverData : ''} alt={t('card.cover')} /> : null}
      <div class="row">
        <Button icon={ImagePlus} onClick={() => chooseEnd(store, 'cover')} data-ui-id="cards.cover.pick">{t('card.pickCover')}</Button>
        {doc.ends.coverData ? <Button icon={Trash2} onClick={() => apply([{ op: 'set_ends', coverData: '' }])} data-ui-id="cards.cover.remove">{t('card.removeEnd')}</Button> : null}
      </div>
      {doc.ends.coverData ? (
        <>
          <Field label={t('card.coverLen')}>
            <Slider min={0.5} max={10} step={0.5} value={doc.ends.coverDuration} format={(v) => `${v} s`} onChange={(v) => apply([{ op: 'set_ends', coverDuration: v }], { coalesce: 'cover-len' })} onPointerUp={store.actions.seal} data-ui-id="cards.cover.duration" />
          </Field>
          <Field label={t('card.coverTr')}>
            <Select value={doc.ends.coverTransition} options={COVER_TRANSITIONS.map((v) => ({ value: v, label: t(`card.tr.${v}`) }))} onChange={(v) => apply([{ op: 'set_ends', coverTransition: v }])} data-ui-id="cards.cover.transition" />
          </Field>
        </>
      ) : null}
      <div class="pn-sub">{t('card.outro')}</div>
      <div class="row">
        {doc.ends.outroType !== 'none' ? <span class="mono">{doc.ends.outroType === 'video' ? baseName(doc.ends.outroData) : t('card.outro')}</span> : null}
        <Button icon={ImagePlus} onClick={() => chooseEnd(store, 'outro')} data-ui-id="cards.outro.pick">{t('card.pickOutro')}</Button>
        {doc.ends.outroType !== 'none' ? <Button icon={Trash2} onClick={() => apply([{ op: 'set_ends', outroType: 'none', outroData: '' }])} data-ui-id="cards.outro.remove">{t('card.removeEnd')}</Button> : null}
      </div>

      <div class="pn-sub">{t('card.seams')}</div>
      {seams.length ? (
        <ul class="pn-list">
          {seams.map((s) => {
            const tr = doc.transitions.find((x) => Math.abs(x.t - s.after) < 1e-6);
            return (
              <li key={s.after} class="pn-item">
                <span class="mono" onClick={() => store.actions.seek(s.after)}>{formatSpan(s.after)}</span>
                <Select value={tr ? tr.style : 'none'} options={COVER_TRANSITIONS.map((v) => ({ value: v, label: t(`card.tr.${v}`) }))} onChange={(v) => apply([{ op: 'set_transition', t: s.after, style: v }])} data-ui-id={`cards.seam.${s.after.toFixed(2)}`} />
                <span />
              </li>
            );
          })}
        </ul>
      ) : (
        <p class="muted">{t('card.noSeams')}</p>
      )}

      <div class="pn-sub">{t('card.chapters')}</div>
      <Field label={t('card.chapterBar')}>
        <Toggle checked={doc.exportOptions.chapterBar} onChange={(v) => apply([{ op: 'set_export', chapterBar: v }])} data-ui-id="cards.chapterBar" />
      </Field>
      <Button icon={Flag} busy={ch.state === 'running'} onClick={() => chaptering.start(() => autoChapters(m, store)).then((r) => (ui.value = { ...ui.value, note: r.note === 'no-model' ? t('card.chaptersNote') : t('card.chaptersNamed', { n: r.named }) })).catch(() => {})} data-ui-id="cards.autoChapters">{t('card.autoChapters')}</Button>
      {ch.state === 'running' ? <Progress value={50} label={t('card.naming')} /> : null}
      {ch.state === 'failed' ? <p class="err" role="alert">{ch.error}</p> : null}
      {u.note && ch.state !== 'running' ? <p class="muted" data-ui-id="cards.chapters.note">{u.note}</p> : null}
    </div>
  );
}

function CardsTrack({ view, store }) {
  const m = useModel(store);
  if (!m) return null;
  const bars = m.doc.inserts.map((c) => ({ ...cardBar(c), label: c.motion ? c.motion.title || c.motion.style : baseName(c.path), color: '#d6409f' }));
  const pins = m.doc.transitions.map((x) => ({ id: x.id, t: x.t, label: x.style, color: '#ffffff' }));
  const pick = (id) => {
    const card = m.doc.inserts.find((c) => c.id === id);
    if (card) pickCard(store, card);
    else ui.value = { ...ui.value, selected: id };
  };
  // A card dragged along the track moves its place in the film: one undo step, snapping
  // like the zoom blocks.
  const onDrag = (bar) => {
    const card = m.doc.inserts.find((c) => c.id === bar.id);
    if (!card) return null;
    const key = `card-move:${card.id}`;
    return {
      move: (dx) => {
        const pxPerSec = store.state.view.value.pxPerSec;
        const { t: at } = draggedCardTime(card, dx / pxPerSec, { points: store.actions.snapCandidates(card.id), threshold: thresholdSeconds(pxPerSec), duration: m.doc.duration });
        store.actions.apply([{ op: 'set_insert', id: card.id, t: at }], { coalesce: key });
      },
      up: (moved) => {
        if (!moved) return;
        store.actions.seal();
        pick(card.id);
      },
    };
  };
  return <Marks view={view} bars={bars} pins={pins} selected={ui.value.selected} uiPrefix="timeline.card" onDrag={onDrag} onPick={(x) => (x.start != null ? pick(x.id) : (ui.value = { ...ui.value, selected: x.id }, showCard(store, { id: x.id, t: x.t })))} />;
}

registerPlugin({
  id: 'cards',
  order: 30,
  install(r) {
    installEnds(r);
    installBadges(r);
  },
  tools(table, { getModel, store }) {
    table.define(tool.add_motion_card, async (args) => {
      const m = getModel();
      const id = args.id ? String(args.id) : undefined;
      const old = id ? m.doc.inserts.find((c) => c.id === id) : null;
      if (id && !old) return { ok: false, problems: [`no card with id "${id}"`] };
      if (id && !old.motion) return { ok: false, problems: [`card "${id}" is not a motion card`] };
      // Text fields left out keep the card's current text.
      const cur = old ? old.motion : {};
      const texts = {};
      for (const k of ['title', 'subtitle', 'label']) if (args[k] != null) texts[k] = String(args[k]);
      let recipe = { style: args.style || cur.style || (args.spec ? undefined : 'vibeParticle'), title: texts.title ?? cur.title ?? '', subtitle: texts.subtitle ?? cur.subtitle ?? '', label: texts.label ?? cur.label ?? '' };
      if (cur.accent) recipe.accent = cur.accent;
      if (args.spec) recipe.spec = args.spec;
      else if (cur.spec && !args.style) recipe.spec = cur.spec;
      if (args.name) recipe.name = String(args.name);
      let note;
      if (args.prompt && !args.spec) {
        const problems = [];
        for (const [k, max] of Object.entries(LIMITS)) if (texts[k] && [...texts[k]].length > max) problems.push(`${k} is ${[...texts[k]].length} characters; at most ${max}`);
        if (problems.length) return { ok: false, problems };
        let designed = null;
        try {
          designed = await designedRecipe(m, { prompt: String(args.prompt), id, texts });
        } catch (e) {
          if (e.problems) return { ok: false, problems: e.problems };
          return { ok: false, problems: [`the text model could not design the card: ${errorText(e)}`] };
        }
        if (designed) recipe = { ...designed, ...(recipe.name ? { name: recipe.name } : {}) };
        else {
          recipe.prompt = String(args.prompt);
          note = 'No text model is configured (Settings ▸ AI): the card uses the built-in look.';
        }
      }
      const problems = checkRecipe(recipe);
      if (problems.length) return { ok: false, problems };
      const at = args.t != null ? Number(args.t) : store.state.playhead.value;
      const r = await bake.start(() => makeMotionCard(m, recipe, { t: at, id, onProgress: (p) => bake.progress(p) }));
      return { ok: true, ...r, style: recipe.style, title: recipe.title, subtitle: recipe.subtitle, label: recipe.label, ...(recipe.designed ? { designed: true } : {}), ...(note ? { note } : {}), projectToken: m.token };
    }, { writes: true });
    table.define(tool.auto_chapters, async () => {
      const m = getModel();
      const r = await chaptering.start(() => autoChapters(m, store));
      return {
        chapters: r.chapters,
        added: r.added,
        named: r.named,
        note: r.note === 'no-model'
          ? 'No text model is configured: the chapters are numbered. Rename them with apply_ops set_chapter, or configure AI in Settings.'
          : `Chapters start where the film resumes after a cut; the text model named ${r.named}.`,
        projectToken: m.token,
      };
    }, { writes: true });
  },
  Track: CardsTrack,
  trackLabel: 'card.track',
  Panel: CardsPanel,
  panelLabel: 'card.panel',
  strings,
});
