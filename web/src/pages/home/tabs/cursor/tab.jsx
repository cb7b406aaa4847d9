// Home · Cursor: the built-in and imported schemes with their previews; apply, restore,
// size; import a package (asking for the password of an encrypted one), export, delete,
// rename, tag; keep the current system cursors as a scheme; the game cursor overlay.
import { useEffect, useState } from 'preact/hooks';
import { MousePointer2, Check, RotateCcw, Upload, Download, Trash2, Pencil, Tag, Save, Gamepad2, RefreshCw, PenTool, Palette } from 'lucide-preact';
import { errorText } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t, language } from '../../../../kit/i18n.js';
import { Button, IconButton, Field, Select, Toggle, Section, EmptyState, ErrorNote, Dialog, confirm, toast, toastError } from '../../../../kit/ui.jsx';
import * as cur from '../../../../kit/commands/cursor.js';
import { startGameOverlay, stopGameOverlay, isGameOverlayActive } from '../../../../kit/commands/overlays.js';
import { updateSettings } from '../../../../kit/commands/settings.js';
import { home } from '../../store.js';
import { cursorView } from './view.js';
import { CursorFactory } from './factory.jsx';
import { recolour, parseColour } from '../../../../lib/cursor/recolour.js';
import strings from './strings.js';

registerStrings('cursor', strings);

const SIZES = [32, 48, 64, 96, 128, 256];

function schemeName(s) {
  return language.value && language.value.startsWith('zh') && s.nameZh ? s.nameZh : s.name;
}

// One line of text, asked in a dialog: resolves the text or null.
function Ask({ ask }) {
  const [value, setValue] = useState(ask.value || '');
  const done = (v) => ask.resolve(v);
  return (
    <Dialog
      title={ask.title}
      onClose={() => done(null)}
      actions={
        <>
          <Button onClick={() => done(null)}>{t('kit.cancel')}</Button>
          <Button kind="primary" id="ask-ok" onClick={() => done(value)}>
            {t('kit.ok')}
          </Button>
        </>
      }
    >
      {ask.message ? <p>{ask.message}</p> : null}
      <input
        id="ask-input"
        class="input"
        type={ask.secret ? 'password' : ask.type || 'text'}
        value={value}
        autoFocus
        onInput={(e) => setValue(e.currentTarget.value)}
        onKeyDown={(e) => e.key === 'Enter' && done(value)}
      />
    </Dialog>
  );
}

function useAsk() {
  const [ask, setAsk] = useState(null);
  const open = (opts) =>
    new Promise((resolve) =>
      setAsk({
        ...opts,
        resolve: (v) => {
          setAsk(null);
          resolve(v);
        },
      }),
    );
  return [ask ? <Ask ask={ask} /> : null, open];
}

// A picture (data URL) in the chosen colour, as a PNG data URL of its own size.
async function recolourPicture(url, colour) {
  const img = await new Promise((resolve, reject) => {
    const i = new Image();
    i.onload = () => resolve(i);
    i.onerror = () => reject(new Error('the picture could not be read'));
    i.src = url;
  });
  const c = document.createElement('canvas');
  c.width = img.naturalWidth || img.width;
  c.height = img.naturalHeight || img.height;
  const g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  const data = g.getImageData(0, 0, c.width, c.height);
  data.data.set(recolour(data.data, colour));
  g.putImageData(data, 0, 0);
  return c.toDataURL('image/png');
}

function SchemeCard({ scheme, active, onChanged, ask }) {
  const id = scheme.id;
  const run = async (work, okKey) => {
    try {
      const r = await work();
      if (r && r.success === false) {
        if (r.cancelled) return;
        throw new Error(r.error || r.reason || t('cur.failed'));
      }
      if (okKey) toast(t(okKey, { name: schemeName(scheme) }), { kind: 'ok' });
      await cur.schemeUpdated().catch(() => {});
      onChanged();
      return r;
    } catch (e) {
      toastError(e);
    }
  };
  const apply = () =>
    run(async () => {
      const r = await cur.applySavedScheme(id);
      if (r && r.success && r.effects && Object.keys(r.effects).length) {
        const take = await confirm({ title: t('cur.effects.title'), message: t('cur.effects.message'), confirmLabel: t('cur.effects.take') });
        if (take) await updateSettings(r.effects);
      }
      return r;
    }, 'cur.applied');
  const rename = async () => {
    const name = await ask({ title: t('cur.rename'), value: scheme.name });
    if (name && name.trim()) run(() => cur.renameCursorScheme(id, name.trim()), 'cur.renamed');
  };
  const tag = async () => {
    const text = await ask({ title: t('cur.tags'), message: t('cur.tags.hint'), value: (scheme.tags || []).join(', ') });
    if (text === null) return;
    const tags = text.split(/[,，]/).map((x) => x.trim()).filter(Boolean);
    run(() => cur.updateSchemeMeta({ schemeId: id, tags }), 'cur.tagged');
  };
  const exportIt = async () => {
    const password = await ask({ title: t('cur.export'), message: t('cur.export.password'), secret: true });
    if (password === null) return;
    const r = await run(() => cur.exportCursorScheme(id, { name: scheme.name, password: password || undefined }));
    if (r && r.success) toast(t(r.encrypted ? 'cur.exported.encrypted' : 'cur.exported', { path: r.path }), { kind: 'ok' });
  };
  const recolourIt = async () => {
    const text = await ask({ title: t('cur.recolour'), message: t('cur.recolour.hint'), type: 'color', value: '#3b82f6' });
    const colour = parseColour(text);
    if (!colour) return;
    const r = await run(async () => {
      const [entry] = await cur.getCursorSchemes({ schemeId: id, full: true });
      const cursors = [];
      for (const p of (entry && entry.previews) || []) if (p.url) cursors.push({ type: p.type, url: await recolourPicture(p.url, colour) });
      return cur.recolorScheme(id, cursors);
    });
    if (r) toast(t('cur.recoloured', { n: r.updated || 0 }), { kind: 'ok' });
  };
  const remove = async () => {
    if (await confirm({ title: t('cur.delete'), message: t('cur.delete.message', { name: schemeName(scheme) }), confirmLabel: t('cur.delete'), danger: true }))
      run(() => cur.deleteCursorScheme(id), 'cur.deleted');
  };
  const edit = () => {
    cursorView.value = { editing: id };
    home.actions.showTab('cursor-editor');
  };
  return (
    <div class={`card scheme${active ? ' scheme-active' : ''}`} data-scheme={id} data-ui-id={`cursor.scheme.${id}`}>
      <div class="scheme-previews">
        {(scheme.previews || []).slice(0, 6).map((p) => (
          <img key={p.type} src={p.url} alt={p.type} title={p.type} width="32" height="32" />
        ))}
      </div>
      <div class="scheme-name">
        <strong>{schemeName(scheme)}</strong>
        {active ? <span class="badge badge-ok">{t('cur.active')}</span> : null}
        {scheme.builtin ? <span class="badge">{t('cur.builtin')}</span> : null}
      </div>
      <div class="small hint">
        {t('cur.count', { n: scheme.previewCount || 0 })}
        {scheme.designer ? ` · ${scheme.designer}` : ''}
        {(scheme.tags || []).length ? ` · ${scheme.tags.join(', ')}` : ''}
      </div>
      <div class="row">
        <Button kind={active ? 'default' : 'primary'} icon={Check} class="apply" onClick={apply} disabled={active}>
          {t('cur.apply')}
        </Button>
        <IconButton icon={PenTool} label={t('cur.edit')} class="edit" onClick={edit} />
        <IconButton icon={Download} label={t('cur.export')} class="export" onClick={exportIt} />
        {scheme.builtin ? null : (
          <>
            <IconButton icon={Pencil} label={t('cur.rename')} class="rename" onClick={rename} />
            <IconButton icon={Tag} label={t('cur.tags')} class="tag" onClick={tag} />
            <IconButton icon={Palette} label={t('cur.recolour')} class="recolour" onClick={recolourIt} />
            <IconButton icon={Trash2} label={t('cur.delete')} class="delete" onClick={remove} />
          </>
        )}
      </div>
    </div>
  );
}

// A scheme package chosen on disk, asking for its password while the one given is wrong.
async function importPackage(ask, load) {
  try {
    let r = await cur.importCursorScheme();
    if (r && r.needsPassword) {
      for (;;) {
        const password = await ask({ title: t('cur.import.password'), message: t('cur.import.password.hint'), secret: true });
        if (!password) return;
        try {
          r = await cur.importCursorSchemeWithPassword(r.zipPath || r.path, password);
          break;
        } catch (e) {
          toastError(e);
        }
      }
    }
    if (r && r.success === false) {
      if (!r.cancelled) toastError(r.error || t('cur.failed'));
      return;
    }
    toast(t('cur.imported'), { kind: 'ok' });
    await cur.schemeUpdated().catch(() => {});
    load();
  } catch (e) {
    toastError(e);
  }
}

// The system's cursors as they are now, kept as a scheme under the name asked for.
async function keepCurrent(ask, load) {
  const name = await ask({ title: t('cur.keep'), message: t('cur.keep.hint') });
  if (name === null) return;
  try {
    const r = await cur.saveCurrentScheme(name.trim() || undefined);
    if (r && r.success === false) {
      if (r.reason === 'NO_CHANGES') toast(t('cur.keep.nothing'));
      else toastError(r.error || r.reason);
      return;
    }
    toast(t('cur.kept'), { kind: 'ok' });
    load();
  } catch (e) {
    toastError(e);
  }
}

function Panel() {
  const [schemes, setSchemes] = useState(null);
  const [activeId, setActiveId] = useState(null);
  const [size, setSize] = useState(null);
  const [error, setError] = useState(null);
  const [game, setGame] = useState(false);
  const [filter, setFilter] = useState('');
  const [askView, ask] = useAsk();
  const [info, setInfo] = useState(null);
  const load = async () => {
    Promise.all([cur.getSystemCursorPath(), cur.isCursorVisible(), cur.getActiveCursorAsset()]).then(
      ([path, visible, asset]) => setInfo({ path: typeof path === 'string' ? path : path && path.path, visible, asset }),
      () => setInfo(null),
    );
    try {
      const [list, active, base] = await Promise.all([cur.getCursorSchemes({}), cur.getActiveSchemeId(), cur.getCursorBaseSize()]);
      setSchemes(list || []);
      setActiveId(active);
      setSize(base && base.size);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
    isGameOverlayActive().then(setGame, () => {});
  };
  useEffect(() => {
    load();
  }, []);
  useEvent('scheme-updated', load);

  const restore = async () => {
    try {
      const r = await cur.restoreSystemCursor();
      if (r && r.success === false) throw new Error(r.error);
      toast(t('cur.restored'), { kind: 'ok' });
      load();
    } catch (e) {
      toastError(e);
    }
  };
  const resize = async (v) => {
    try {
      const r = await cur.setCursorBaseSize(Number(v));
      if (r && r.success === false) throw new Error(r.error);
      setSize(Number(v));
    } catch (e) {
      toastError(e);
    }
  };
  const toggleGame = async (on) => {
    try {
      if (on) {
        if (!activeId) return toast(t('cur.game.none'));
        const r = await startGameOverlay(activeId);
        if (r && r.success === false) throw new Error(r.error || r.message);
      } else await stopGameOverlay();
      setGame(await isGameOverlayActive());
    } catch (e) {
      toastError(e);
    }
  };
  const shown = (schemes || []).filter((s) => {
    if (!filter) return true;
    const f = filter.toLowerCase();
    return [s.name, s.nameZh, ...(s.tags || []), ...(s.groups || [])].some((x) => x && x.toLowerCase().includes(f));
  });
  return (
    <>
      {askView}
      <Section
        title={t('cur.schemes')}
        actions={
          <>
            <Button id="import-scheme" icon={Upload} data-ui-id="cursor.import" onClick={() => importPackage(ask, load)}>
              {t('cur.import')}
            </Button>
            <Button id="keep-current" icon={Save} onClick={() => keepCurrent(ask, load)}>
              {t('cur.keep')}
            </Button>
            <IconButton icon={RefreshCw} label={t('cur.reload')} onClick={load} />
          </>
        }
      >
        <div class="row">
          <Field label={t('cur.size')}>
            <Select id="cursor-size" value={String(size || 32)} options={SIZES.map((n) => ({ value: String(n), label: `${n} px` }))} onChange={resize} />
          </Field>
          <Button id="restore-cursor" icon={RotateCcw} data-ui-id="cursor.restore" onClick={restore}>
            {t('cur.restore')}
          </Button>
          <input class="input" type="search" placeholder={t('cur.filter')} value={filter} onInput={(e) => setFilter(e.currentTarget.value)} />
        </div>
        {error ? <ErrorNote error={error} /> : null}
        {info ? (
          <p class="small hint" id="cursor-info">
            {info.visible === false ? t('cur.info.hidden') : t('cur.info.visible')}
            {info.path ? ` · ${t('cur.info.path', { path: info.path })}` : ''}
          </p>
        ) : null}
        {schemes && shown.length === 0 ? (
          <EmptyState icon={MousePointer2} title={t('cur.empty')}>
            {t('cur.empty.hint')}
          </EmptyState>
        ) : (
          <div class="scheme-grid" id="schemes">
            {shown.map((s) => (
              <SchemeCard key={s.id} scheme={s} active={s.id === activeId} onChanged={load} ask={ask} />
            ))}
          </div>
        )}
      </Section>
      <CursorFactory onSaved={load} />
      <Section title={t('cur.game')}>
        <Field label={t('cur.game.on')} hint={t('cur.game.hint')}>
          <Toggle id="game-cursor" checked={game} onChange={toggleGame} label={t('cur.game.on')} />
        </Field>
      </Section>
    </>
  );
}

export default { id: 'cursor', order: 30, label: 'tab.cursor', icon: MousePointer2, keys: ['cursors', 'scheme'], Panel };
