// The cursor factory of the Cursor tab: a whole character set drawn by the person's text
// model from a theme, one cursor per role, saved as a new scheme.
import { useRef, useState } from 'preact/hooks';
import { Sparkles, Bot } from 'lucide-preact';
import { invoke, errorText } from '../../../../kit/bridge.js';
import { t } from '../../../../kit/i18n.js';
import { settings } from '../../../../kit/settings.js';
import { Button, Field, Section, ErrorNote, Progress, toast } from '../../../../kit/ui.jsx';
import * as cur from '../../../../kit/commands/cursor.js';
import { createModelClient, readModelSettings, missingModelSettings, createShellFetch } from '../../../../lib/ai/index.js';
import { buildCursorSet, SET_ROLES } from '../../../../lib/cursor/factory.js';
import { fromBase64 } from '../../../../lib/cursor/roles.js';
import { imageToRgba, rgbaToPngDataUrl } from '../cursor-editor/pixels.js';
import { home } from '../../store.js';
import { frontendLog } from '../../../../kit/commands/app.js';

// The page draws the model's SVG through an image element (which runs no script and
// loads nothing from outside) onto a canvas.
const rasterise = (svg, size) => imageToRgba(`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`, size);
const toPng = async (rgba, size) => fromBase64(rgbaToPngDataUrl(rgba, size));

// The page's own wording for the factory's faults; other errors (the model's, the back
// end's) are shown as they came.
const faultText = (e) => (e && e.code && e.name === 'FactoryError' ? t(`cur.factory.err.${e.code}`) : errorText(e));

export function CursorFactory({ onSaved }) {
  const [theme, setTheme] = useState('');
  const [name, setName] = useState('');
  const [run, setRun] = useState(null); // {done, total}
  const [result, setResult] = useState(null); // {schemeId, name, states, failed}
  const [error, setError] = useState(null);
  const abort = useRef(null);
  const s = readModelSettings(settings.value || {});
  const missing = missingModelSettings(s);
  if (missing.length)
    return (
      <Section title={t('cur.factory')}>
        <p class="hint" id="factory-no-model">
          {t('cur.factory.noModel')}
        </p>
        <Button icon={Bot} id="factory-open-ai" onClick={() => home.actions.showTab('ai')}>
          {t('cur.factory.openAi')}
        </Button>
      </Section>
    );

  const make = async () => {
    setError(null);
    setResult(null);
    const ac = new AbortController();
    abort.current = ac;
    setRun({ done: 0, total: SET_ROLES.length });
    try {
      const model = createModelClient({
        settings: s,
        fetch: createShellFetch(invoke),
        log: (level, text) => frontendLog(`[CursorFactory] [${level}] ${text}`).catch(() => {}),
      });
      const set = await buildCursorSet({ model, theme, rasterise, toPng, signal: ac.signal, onProgress: (p) => setRun({ done: p.done, total: p.total }) });
      const schemeName = name.trim() || theme.trim();
      const r = await cur.saveCursorSetScheme(schemeName, set.states, set.meta);
      if (!r || r.success === false) throw new Error((r && r.error) || t('cur.failed'));
      await cur.schemeUpdated().catch(() => {});
      setResult({ schemeId: r.schemeId, name: schemeName, states: set.states, failed: set.failed });
      toast(t('cur.factory.saved', { name: schemeName, n: set.states.length }), { kind: 'ok' });
      onSaved && onSaved();
    } catch (e) {
      setError(faultText(e));
    }
    abort.current = null;
    setRun(null);
  };

  return (
    <Section title={t('cur.factory')}>
      <p class="small hint">{t('cur.factory.hint', { model: s.model })}</p>
      <div class="row">
        <Field label={t('cur.factory.theme')}>
          <input id="factory-theme" class="input" value={theme} placeholder={t('cur.factory.themeExample')} onInput={(e) => setTheme(e.currentTarget.value)} />
        </Field>
        <Field label={t('cur.factory.name')}>
          <input id="factory-name" class="input" value={name} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Button id="factory-make" kind="primary" icon={Sparkles} disabled={!theme.trim() || !!run} onClick={make}>
          {t('cur.factory.make')}
        </Button>
      </div>
      {run ? <Progress value={run.done} max={run.total} label={t('cur.factory.progress', { done: run.done, total: run.total })} onCancel={() => abort.current && abort.current.abort()} /> : null}
      {error ? <ErrorNote error={error} /> : null}
      {result ? (
        <div id="factory-result">
          <div class="scheme-previews">
            {result.states.map((st) =>
              st.preview ? <img key={st.file} src={`data:image/png;base64,${st.preview}`} alt={st.file} title={st.file} width="32" height="32" /> : null,
            )}
          </div>
          {result.failed.length ? <p class="small hint">{t('cur.factory.failed', { roles: result.failed.map((f) => f.role).join(', '), error: result.failed[0].code ? t(`cur.factory.err.${result.failed[0].code}`) : result.failed[0].error })}</p> : null}
        </div>
      ) : null}
    </Section>
  );
}
