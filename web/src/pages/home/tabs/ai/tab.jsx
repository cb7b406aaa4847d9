// Home · AI and agents: the text model (provider, base URL, model, key) and the local MCP
// server with the agents registered to it.
import { useEffect, useState } from 'preact/hooks';
import { Bot, Eye, EyeOff, Play, Square, Link } from 'lucide-preact';
import { errorText } from '../../../../kit/bridge.js';
import { registerStrings, t } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, IconButton, Field, Select, Toggle, Section, ErrorNote, toast, toastError } from '../../../../kit/ui.jsx';
import * as mcp from '../../../../kit/commands/mcp.js';
import { PROVIDERS, DEFAULT_BASE_URL, readModelSettings, missingModelSettings, baseUrlAllowed } from '../../../../lib/ai/settings.js';
import strings from './strings.js';

registerStrings('ai', strings);

const save = (patch) => saveSettings(patch).then(() => toast(t('kit.saved'), { kind: 'ok', timeout: 1500 }), (e) => toastError(e));

// The model record as saved, with one change: the whole record goes in one member, so
// every page reads what this tab shows.
const saveModel = (patch) => {
  const { apiKey, ...record } = readModelSettings(settings.value);
  return save({ aiModel: { ...record, ...patch } });
};
const EXAMPLE = { openai: 'gpt-4.1', anthropic: 'claude-sonnet-4-5', local: 'llama3.1' };
// The longest wait for an answer a person may set, in seconds.
const TIME_LIMIT = { min: 10, max: 1800 };

function TextModel() {
  const ai = readModelSettings(settings.value);
  const [shown, setShown] = useState(false);
  const [url, setUrl] = useState(ai.baseUrl);
  useEffect(() => setUrl(ai.baseUrl), [ai.baseUrl]);
  const typed = url.trim();
  const urlOk = !typed || baseUrlAllowed(typed);
  const keyNeeded = ai.provider !== 'local';
  return (
    <Section title={t('ai.model')}>
      <p class="hint small">{t('ai.modelHint')}</p>
      <Field label={t('ai.provider')}>
        <Select id="ai-provider" data-ui-id="ai.provider" value={ai.provider} options={PROVIDERS.map((p) => ({ value: p, label: t(`ai.provider.${p}`) }))} onChange={(p) => saveModel({ provider: p, baseUrl: '' })} />
      </Field>
      <Field label={t('ai.baseUrl')} hint={urlOk ? t('ai.baseUrlHint') : null}>
        <input type="url" id="ai-base-url" data-ui-id="ai.baseUrl" value={url} placeholder={DEFAULT_BASE_URL[ai.provider]} onInput={(e) => setUrl(e.currentTarget.value)} onChange={(e) => {
          const v = e.currentTarget.value.trim();
          if (!v || baseUrlAllowed(v)) saveModel({ baseUrl: v === DEFAULT_BASE_URL[ai.provider] ? '' : v });
        }} />
      </Field>
      {urlOk ? null : <ErrorNote error={t('ai.baseUrlBad')} />}
      <Field label={t('ai.modelName')} hint={ai.model ? null : t('ai.modelMissing')}>
        <input type="text" id="ai-model" data-ui-id="ai.model" value={ai.model} placeholder={EXAMPLE[ai.provider]} onChange={(e) => saveModel({ model: e.currentTarget.value.trim() })} />
      </Field>
      <Field label={t('ai.key')} hint={ai.apiKey ? null : keyNeeded ? t('ai.keyMissing') : t('ai.keyLocal')}>
        <input type={shown ? 'text' : 'password'} id="ai-key" data-ui-id="ai.key" autocomplete="off" spellcheck={false} value={ai.apiKey} onChange={(e) => save({ apiKey: e.currentTarget.value.trim() })} />
        <IconButton icon={shown ? EyeOff : Eye} data-ui-id="ai.keyShow" label={shown ? t('ai.keyHide') : t('ai.keyShow')} onClick={() => setShown(!shown)} />
      </Field>
      <Field label={t('ai.timeLimit')} hint={t('ai.timeLimitHint')}>
        <input type="number" id="ai-time-limit" data-ui-id="ai.timeLimit" min={TIME_LIMIT.min} max={TIME_LIMIT.max} step="5" value={ai.timeoutSec} onChange={(e) => {
          const v = Math.round(Number(e.currentTarget.value));
          if (Number.isFinite(v) && v >= TIME_LIMIT.min && v <= TIME_LIMIT.max) saveModel({ timeoutSec: v });
          else e.currentTarget.value = String(ai.timeoutSec);
        }} />
        <span class="hint small">{t('ai.seconds')}</span>
      </Field>
      <p id="ai-state" class={missingModelSettings(ai).length ? 'hint small' : 'status ok'}>
        {missingModelSettings(ai).length ? t('ai.notReady') : t('ai.ready', { model: ai.model, host: hostOf(ai.baseUrl) })}
      </p>
    </Section>
  );
}

const hostOf = (u) => {
  try {
    return new URL(u).host;
  } catch {
    return u;
  }
};

function McpServer() {
  const [status, setStatus] = useState(null);
  const [error, setError] = useState(null);
  const [rows, setRows] = useState(null);
  const load = () => mcp.mcpServerStatus().then(setStatus, (e) => setError(errorText(e)));
  useEffect(() => {
    load();
  }, []);
  const act = async (fn) => {
    setError(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    }
    load();
  };
  const register = async () => {
    setError(null);
    try {
      const r = await mcp.mcpRegisterClients();
      setRows(r);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const list = rows && (Array.isArray(rows) ? rows : Array.isArray(rows.results) ? rows.results : Array.isArray(rows.clients) ? rows.clients : []);
  return (
    <Section title={t('ai.mcp')}>
      <p class="hint small">{t('ai.mcpHint')}</p>
      <div class="row">
        <span id="mcp-state" class={status && status.running ? 'badge badge-ok' : 'badge'}>
          {status && status.running ? t('ai.mcp.running', { port: status.port }) : t('ai.mcp.stopped')}
        </span>
        {status && status.running ? (
          <Button icon={Square} onClick={() => act(mcp.mcpServerStop)} data-ui-id="mcp.stop">{t('ai.mcp.stop')}</Button>
        ) : (
          <Button icon={Play} kind="primary" onClick={() => act(mcp.mcpServerStart)} data-ui-id="mcp.start">{t('ai.mcp.start')}</Button>
        )}
        <Button icon={Link} onClick={register} data-ui-id="mcp.register">{t('ai.mcp.register')}</Button>
      </div>
      <Field label={t('ai.mcp.atLaunch')}>
        <Toggle id="mcp-at-launch" data-ui-id="mcp.atLaunch" checked={settings.value.mcpServer === true} onChange={(v) => save({ mcpServer: v })} label={t('ai.mcp.atLaunch')} />
      </Field>
      <ErrorNote error={error} />
      {rows && !Array.isArray(rows) && rows.url ? <p class="status ok">{t('ai.mcp.registered', { url: rows.url, added: rows.added ?? 0 })}</p> : null}
      {list && list.length ? (
        <ul class="rows small">
          {list.map((r, i) => (
            <li key={i}>
              <strong>{r.client || r.name || ''}</strong>
              <span>{r.status || ''}</span>
              <span class="hint">{r.detail || r.path || ''}</span>
            </li>
          ))}
        </ul>
      ) : null}
    </Section>
  );
}

function Panel() {
  return (
    <>
      <TextModel />
      <McpServer />
    </>
  );
}

export default { id: 'ai', order: 70, label: 'tab.ai', icon: Bot, keys: ['ai', 'mcp', 'agents'], Panel };
