// Home · General: language, theme, the graphics card, telemetry, updates, the assets
// folder and its move, about.
import { useEffect, useState } from 'preact/hooks';
import { Settings2, RefreshCw, FolderInput, ExternalLink } from 'lucide-preact';
import { errorText } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t, formatBytes, language } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, Field, Select, Toggle, Section, ErrorNote, Progress, toast, toastError } from '../../../../kit/ui.jsx';
import { checkAppUpdate, openExternal, telemetryInternal } from '../../../../kit/commands/app.js';
import { getAssetsLocation, setAssetsLocation } from '../../../../kit/commands/settings.js';
import { pickFolder } from '../../../../kit/commands/dialog.js';
import { Unavailable } from './unavailable.jsx';
import strings from './strings.js';

registerStrings('general', strings);

const save = (patch) => saveSettings(patch).then(() => toast(t('kit.saved'), { kind: 'ok', timeout: 1500 }), (e) => toastError(e));

function Updates() {
  const [state, setState] = useState({ phase: 'idle' });
  const check = async () => {
    setState({ phase: 'checking' });
    try {
      const r = await checkAppUpdate();
      setState(r && r.version ? { phase: 'available', update: r } : { phase: 'none' });
    } catch (e) {
      setState({ phase: 'failed', error: errorText(e) });
    }
  };
  return (
    <Section title={t('gen.updates')}>
      <div class="row">
        <Button id="check-update" icon={RefreshCw} data-ui-id="settings.check_update" disabled={state.phase === 'checking'} onClick={check}>
          {t('gen.update.check')}
        </Button>
        <span id="update-state" data-phase={state.phase}>
          {state.phase === 'checking' ? <span class="hint">{t('gen.update.checking')}</span> : null}
          {state.phase === 'none' ? <span class="status ok">{t('gen.update.none')}</span> : null}
          {state.phase === 'failed' ? <ErrorNote error={t('gen.update.failed', { error: state.error })} /> : null}
          {state.phase === 'available' ? (
            <span class="row">
              <span class="status ok">{t('gen.update.available', { version: state.update.version })}</span>
              <Button icon={ExternalLink} onClick={() => openExternal(state.update.url).catch((e) => toastError(e))}>
                {t('gen.update.download')}
              </Button>
            </span>
          ) : null}
        </span>
      </div>
      {state.phase === 'available' && state.update.notes ? (
        <ul class="small">
          {Object.entries(state.update.notes).map(([k, v]) => (
            <li key={k}>{v}</li>
          ))}
        </ul>
      ) : null}
    </Section>
  );
}

// What the assets folder holds for the program, the speech models among it, and whose
// folder it is.
function storageHint(where) {
  const kept = Number(where.keptBytes ?? where.bytes) || 0;
  const speech = Number(where.bytes) || 0;
  const parts = [t('gen.assets.size', { size: formatBytes(kept) })];
  if (speech > 0 && speech < kept) parts.push(t('gen.assets.speech', { size: formatBytes(speech) }));
  parts.push(where.isCustom ? t('gen.assets.custom') : t('gen.assets.default'));
  return parts.join(' · ');
}

function Storage() {
  const [where, setWhere] = useState(null);
  const [error, setError] = useState(null);
  const [moving, setMoving] = useState(null); // {dir, copied, total}
  const [lastDir, setLastDir] = useState('');
  const load = () => getAssetsLocation().then(setWhere, (e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, []);
  useEvent('assets-migrate-progress', (p) => setMoving((m) => (m ? { ...m, copied: p.copied, total: p.total } : m)));
  const move = async (dir) => {
    setError(null);
    setLastDir(dir);
    setMoving({ dir, copied: 0, total: 0 });
    try {
      await setAssetsLocation(dir);
      toast(t('gen.assets.moved', { dir }), { kind: 'ok' });
      setLastDir('');
    } catch (e) {
      setError(errorText(e));
    } finally {
      setMoving(null);
      load();
    }
  };
  const choose = async () => {
    try {
      const dir = await pickFolder(t('gen.assets.moveTitle'));
      if (dir) move(dir);
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Section title={t('gen.storage')}>
      <Field label={t('gen.assets')} hint={where ? storageHint(where) : null}>
        <input type="text" readOnly value={where ? where.dir : ''} id="assets-dir" />
        <Button icon={FolderInput} disabled={!!moving} onClick={choose}>
          {t('gen.assets.move')}
        </Button>
      </Field>
      {moving ? <Progress label={t('gen.assets.moving')} value={moving.copied} max={moving.total || 1} /> : null}
      {error ? <ErrorNote error={error} /> : null}
      {error && lastDir ? <Button onClick={() => move(lastDir)}>{t('gen.assets.retry')}</Button> : null}
    </Section>
  );
}

function Panel() {
  const s = settings.value;
  const [internal, setInternal] = useState(false);
  useEffect(() => {
    telemetryInternal().then((v) => setInternal(v === true || (v && v.internal === true)), () => {});
  }, []);
  return (
    <>
      <Section title={t('gen.look')}>
        <Field label={t('gen.language')}>
          <Select id="language" data-ui-id="settings.language" value={language.value} options={[{ value: 'en', label: 'English' }, { value: 'zh', label: '中文（简体）' }]} onChange={(v) => save({ language: v === 'zh' ? 'zh-CN' : 'en' })} />
        </Field>
        <Field label={t('gen.theme')}>
          <Select id="theme" value={['light', 'dark'].includes(s.theme) ? s.theme : 'system'} options={['system', 'light', 'dark'].map((v) => ({ value: v, label: t(`gen.theme.${v}`) }))} onChange={(v) => save({ theme: v })} />
        </Field>
      </Section>
      <Section title={t('gen.system')}>
        <Field label={t('gen.gpu')} hint={t('gen.gpu.hint')}>
          <Toggle id="use-gpu" checked={s.disableGpu !== true} onChange={(v) => save({ disableGpu: !v })} label={t('gen.gpu')} />
        </Field>
        <Field label={t('gen.telemetry')}>
          <Toggle id="telemetry" data-ui-id="settings.telemetry" checked={s.telemetryEnabled !== false} onChange={(v) => save({ telemetryEnabled: v })} label={t('gen.telemetry')} />
          {internal ? <span class="badge">{t('gen.internal')}</span> : null}
        </Field>
      </Section>
      <Updates />
      <Storage />
      <Unavailable />
      <Section title={t('gen.about')}>
        <p class="hint">{t('gen.about.text')}</p>
      </Section>
    </>
  );
}

export default { id: 'general', order: 100, label: 'tab.general', icon: Settings2, keys: ['settings'], Panel };
