// Home · Workshop: caption-style packs (import, export, delete, list), the animated
// cursor effect as a package, item manifests made from a scheme; the online store,
// which this build does not have, is said to be unavailable once and not offered.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Store, Upload, Download, Trash2, Package, FileCheck } from 'lucide-preact';
import { invoke, errorText } from '../../../../kit/bridge.js';
import { registerStrings, t, language } from '../../../../kit/i18n.js';
import { settings } from '../../../../kit/settings.js';
import { Button, IconButton, Field, Select, Section, EmptyState, ErrorNote, confirm, toast, toastError } from '../../../../kit/ui.jsx';
import * as ws from '../../../../kit/commands/workshop.js';
import { getCursorSchemes } from '../../../../kit/commands/cursor.js';
import strings from './strings.js';

registerStrings('workshop', strings);

// The store: asked once; its lists and actions appear only where it is available.
function StoreSection() {
  const [store, setStore] = useState(null);
  const [items, setItems] = useState([]);
  const [error, setError] = useState(null);
  useEffect(() => {
    (async () => {
      try {
        const available = await ws.workshopIsAvailable();
        const user = await ws.workshopGetCurrentUser();
        const subscribed = await ws.workshopGetSubscribedItems().catch(() => []);
        setStore({ available: available === true && user && user.available !== false, user });
        if (available === true) {
          const [mine, subs, page] = await Promise.all([ws.workshopGetUserItems(), ws.workshopGetSubscribedWorkshopItems(), ws.workshopBrowse('', 'all', 'popular', 1)]);
          setItems([...(page || []), ...(mine || []), ...(subs || []), ...(subscribed || [])]);
        }
      } catch (e) {
        setError(errorText(e));
        setStore({ available: false });
      }
    })();
  }, []);
  if (!store) return null;
  if (!store.available)
    return (
      <Section title={t('ws.store')}>
        <p class="hint" id="store-unavailable">
          {t('ws.store.unavailable')}
        </p>
      </Section>
    );
  const act = (work) => work().then(() => toast(t('ws.done'), { kind: 'ok' }), (e) => toastError(e));
  // Publishing sends the animated-effect package packed below.
  const publish = () =>
    act(async () => {
      const s = settings.value;
      const packed = await ws.workshopPackAnimationEffect(s.cursorEffectName || 'Cursor effect', '', { customImage: s.cursorEffectImage || '' });
      await ws.workshopCreateItem({ title: s.cursorEffectName || 'Cursor effect', description: '', tags: ['cursor'], previewPath: packed.previewPath, contentFolder: packed.contentFolder });
    });
  return (
    <Section title={t('ws.store')} actions={<Button onClick={publish}>{t('ws.publish')}</Button>}>
      {error ? <ErrorNote error={error} /> : null}
      {items.map((it) => (
        <div class="row" key={it.publishedFileId}>
          <span>{it.title}</span>
          <Button onClick={() => act(() => ws.workshopSubscribe(it.publishedFileId))}>{t('ws.subscribe')}</Button>
          <Button onClick={() => act(() => ws.workshopUnsubscribe(it.publishedFileId))}>{t('ws.unsubscribe')}</Button>
          <Button onClick={() => act(() => ws.workshopApplyItem(it.publishedFileId, it.layers || []))}>{t('ws.apply')}</Button>
          {it.owned ? <IconButton icon={Trash2} label={t('ws.delete')} onClick={() => act(() => ws.workshopDeleteItem(it.publishedFileId))} /> : null}
          {it.owned ? <Button onClick={() => act(() => ws.workshopUpdateItem({ publishedFileId: it.publishedFileId, changeNote: '' }))}>{t('ws.update')}</Button> : null}
        </div>
      ))}
    </Section>
  );
}

function StylePacks() {
  const [styles, setStyles] = useState(null);
  const [error, setError] = useState(null);
  const input = useRef(null);
  const load = () => ws.getCustomStyles().then((list) => setStyles(Array.isArray(list) ? list : (list && list.styles) || []), (e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, []);
  const importFile = async (file) => {
    try {
      const bytes = Array.from(new Uint8Array(await file.arrayBuffer()));
      const r = await ws.importStylePackBytes(file.name, bytes);
      toast(t('ws.styles.imported', { name: (r && r.name) || file.name }), { kind: 'ok' });
      load();
    } catch (e) {
      toastError(e);
    }
  };
  // A pack chosen in the file dialog is read by the back end from its path; where the
  // dialog cannot open (outside the program), the browser's file picker sends the bytes.
  const importPack = async () => {
    let picked;
    try {
      picked = await invoke('plugin:dialog|open', { options: { title: t('ws.styles.import'), filters: [{ name: t('ws.styles.packs'), extensions: ['zip'] }] } });
    } catch {
      input.current.click();
      return;
    }
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    try {
      const r = await ws.importStylePack(String(path));
      toast(t('ws.styles.imported', { name: (r && r.name) || String(path).split(/[\\/]/).pop() }), { kind: 'ok' });
      setError(null);
      load();
    } catch (e) {
      setError(errorText(e));
    }
  };
  const exportIt = async (style) => {
    try {
      // The back end wants the templates under "templates", as the list gives them.
      const r = await ws.exportStylePack(style.id, JSON.stringify({ templates: style.templates || {} }));
      toast(t('ws.exported', { path: r.path }), { kind: 'ok' });
    } catch (e) {
      toastError(e);
    }
  };
  const remove = async (style) => {
    if (!(await confirm({ title: t('ws.delete'), message: t('ws.styles.delete', { name: style.name || style.id }), danger: true, confirmLabel: t('ws.delete') }))) return;
    try {
      await ws.deleteCustomStyle(style.id);
      load();
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <Section
      title={t('ws.styles')}
      actions={
        <>
          <input ref={input} type="file" hidden accept=".zip" onChange={(e) => e.currentTarget.files[0] && importFile(e.currentTarget.files[0])} />
          <Button icon={Upload} id="import-style-pack" onClick={importPack}>
            {t('ws.styles.import')}
          </Button>
        </>
      }
    >
      {error ? <ErrorNote error={error} /> : null}
      {styles && styles.length === 0 ? <EmptyState icon={Package} title={t('ws.styles.empty')} /> : null}
      {(styles || []).map((s) => (
        <div class="row" key={s.id} data-style={s.id}>
          <span>{s.name || s.id}</span>
          <IconButton icon={Download} label={t('ws.export')} class="export" onClick={() => exportIt(s)} />
          <IconButton icon={Trash2} label={t('ws.delete')} onClick={() => remove(s)} />
        </div>
      ))}
    </Section>
  );
}

function Packaging() {
  const [schemes, setSchemes] = useState([]);
  const [schemeId, setSchemeId] = useState('');
  const [manifest, setManifest] = useState('');
  const [check, setCheck] = useState(null);
  const [title, setTitle] = useState('');
  const [packed, setPacked] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    getCursorSchemes({}).then((l) => {
      setSchemes(l || []);
      if (l && l[0]) setSchemeId(l[0].id);
    }, () => {});
  }, []);
  const makeManifest = async () => {
    setError(null);
    const s = schemes.find((x) => x.id === schemeId);
    if (!s) return;
    try {
      const text = await ws.workshopCreateManifestFromScheme(s.name, s.designer || '', s.nameZh);
      setManifest(typeof text === 'string' ? text : JSON.stringify(text, null, 2));
      setCheck(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const validate = async () => {
    try {
      await ws.workshopValidateManifest(manifest);
      setCheck({ ok: true });
    } catch (e) {
      setCheck({ ok: false, error: errorText(e) });
    }
  };
  const pack = async () => {
    setError(null);
    try {
      const s = settings.value;
      setPacked(await ws.workshopPackAnimationEffect(title, '', { customImage: s.cursorEffectImage || '', name: title }));
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Section title={t('ws.packaging')}>
      {error ? <ErrorNote error={error} /> : null}
      <div class="row">
        <Select value={schemeId} options={schemes.map((s) => ({ value: s.id, label: language.value?.startsWith('zh') && s.nameZh ? s.nameZh : s.name }))} onChange={setSchemeId} aria-label={t('ws.scheme')} />
        <Button icon={FileCheck} onClick={makeManifest}>
          {t('ws.manifest.make')}
        </Button>
      </div>
      {manifest ? (
        <>
          <textarea class="input manifest" rows="8" value={manifest} onInput={(e) => setManifest(e.currentTarget.value)} />
          <div class="row">
            <Button onClick={validate}>{t('ws.manifest.check')}</Button>
            {check ? check.ok ? <span class="status ok">{t('ws.manifest.ok')}</span> : <ErrorNote error={check.error} /> : null}
          </div>
        </>
      ) : null}
      <Field label={t('ws.effect.title')} hint={t('ws.effect.hint')}>
        <span class="row">
          <input class="input" value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
          <Button icon={Package} onClick={pack}>
            {t('ws.effect.pack')}
          </Button>
        </span>
      </Field>
      {packed ? <p class="small">{t('ws.effect.packed', { folder: packed.contentFolder })}</p> : null}
    </Section>
  );
}

function Panel() {
  return (
    <>
      <StoreSection />
      <StylePacks />
      <Packaging />
    </>
  );
}

export default { id: 'workshop', order: 80, label: 'tab.workshop', icon: Store, keys: ['workshop'], Panel };
