// Home · Effects · Broadcast overlay: switches the local feed of the pointer, clicks and
// keys on or off and shows the address to paste into a broadcasting program.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Copy, RefreshCw } from 'lucide-preact';
import { registerStrings, t } from '../../../../../kit/i18n.js';
import { Button, Field, Toggle, Section, ErrorNote, toast } from '../../../../../kit/ui.jsx';
import * as feed from '../../../../../kit/commands/overlay-feed.js';
import strings from './strings.js';

registerStrings('effects-feed', strings);

export function BroadcastFeed() {
  const [status, setStatus] = useState(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const field = useRef(null);

  const refresh = () => feed.getOverlayFeed().then(setStatus, (e) => setError(e));
  useEffect(() => {
    refresh();
    const timer = setInterval(refresh, 3000);
    return () => clearInterval(timer);
  }, []);

  const run = async (job) => {
    setBusy(true);
    setError(null);
    try {
      setStatus(await job());
    } catch (e) {
      setError(e);
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(status.url);
    } catch {
      field.current?.select();
      if (!document.execCommand('copy')) return; // left selected for the person to copy
    }
    toast(t('feed.copied'));
  };

  const on = status?.enabled === true;
  return (
    <Section title={t('feed.title')}>
      <Field label={t('feed.on')} hint={t('feed.hint')}>
        <Toggle data-ui-id="effects.feed.toggle" checked={on} disabled={busy || !status} onChange={(v) => run(() => feed.setOverlayFeed(v))} label={t('feed.on')} />
      </Field>
      {on && status?.url ? (
        <>
          <Field label={t('feed.url')} hint={t('feed.offsets')}>
            <span class="row">
              <input ref={field} data-ui-id="effects.feed.url" readOnly style={{ flex: 1, minWidth: 0 }} value={status.url} onFocus={(e) => e.currentTarget.select()} />
              <Button icon={Copy} onClick={copy}>{t('feed.copy')}</Button>
              <Button icon={RefreshCw} disabled={busy} onClick={() => run(async () => {
                const s = await feed.renewOverlayFeedToken();
                toast(t('feed.renewed'));
                return s;
              })}>{t('feed.renew')}</Button>
            </span>
          </Field>
          <p class="hint" data-ui-id="effects.feed.guard">{status.passwordGuard ? t('feed.guard') : t('feed.noGuard')}</p>
          {status.running ? <p class="hint">{t('feed.clients', { n: status.clients })}</p> : null}
        </>
      ) : null}
      {status?.error ? <ErrorNote error={status.error} /> : null}
      {error ? <ErrorNote error={error} /> : null}
    </Section>
  );
}
