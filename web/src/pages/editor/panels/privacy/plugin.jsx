// The privacy panel: the scan for private data over the kept footage, its findings on
// the timeline, and one click to cover a finding (solid for keys, passwords and e-mail
// addresses, mosaic otherwise) or to cut its stretch. `privacy_scan` for agents runs the
// same scan and shows its findings here.
import { signal } from '@preact/signals';
import { ShieldCheck, EyeOff, Scissors } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { Button, Progress } from '../../../../kit/ui.jsx';
import { privacyScan } from '../../../../kit/commands/privacy.js';
import { keptOf } from '../../../../lib/edit-model/core.js';
import { redactOp, cutOp, withCover } from '../../../../lib/privacy/findings.js';
import { registerPlugin } from '../../plugins.js';
import * as tool from '../../../../kit/mcp-tools.js';
import { useModel, createJob, Marks } from '../common.jsx';
import strings from './strings.js';
import { toastRefused } from '../../refused.js';

const scan = createJob();
const found = signal(null); // {source, findings}

async function runScan(m) {
  return scan.start(async () => {
    const list = await privacyScan(m.doc.sourcePath, keptOf(m.doc));
    const findings = (Array.isArray(list) ? list : []).filter((f) => f && Number.isFinite(Number(f.time)));
    found.value = { source: m.doc.sourcePath, findings };
    return findings;
  });
}

const srcOf = (store) => ({ w: store.state.media.value.srcW, h: store.state.media.value.srcH });

function PrivacyPanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const job = scan.signal.value;
  const f = found.value && found.value.source === m.doc.sourcePath ? withCover(found.value.findings, m.doc.stickers) : null;
  const cover = (list) => {
    const ops = list.filter((x) => !x.covered).map((x) => redactOp(x, { src: srcOf(store), duration: m.doc.duration })).filter(Boolean);
    if (ops.length) store.actions.apply(ops, { label: 'Cover private data' });
  };
  const cut = (x) => {
    const r = store.actions.apply([cutOp(x, { duration: m.doc.duration })], { label: 'Cut private data' });
    if (r.rejected.length) toastRefused(r);
  };
  return (
    <div class="pn" data-ui-id="privacy.panel">
      <Button kind="primary" icon={ShieldCheck} busy={job.state === 'running'} onClick={() => runScan(m).catch(() => {})} data-ui-id="privacy.scan">{t('prv.scan')}</Button>
      {job.state === 'running' ? <Progress value={50} label={t('prv.scanning')} onCancel={() => scan.cancel()} /> : null}
      {job.state === 'failed' ? <p class="err" role="alert">{job.error}</p> : null}
      {f && !f.length ? <p class="muted">{t('prv.none')}</p> : null}
      {f && f.length ? (
        <>
          <p class="muted">{t('prv.found', { n: f.length })} · {t('prv.hint')}</p>
          <ul class="pn-list" data-ui-id="privacy.findings">
            {f.map((x, i) => (
              <li key={x.id} class="pn-item" data-ui-id={`privacy.finding.${i}`}>
                <span class="mono" onClick={() => store.actions.seek(Number(x.time))}>{formatSpan(Number(x.time))}</span>
                <span title={x.kind}>{x.kind}: <span class="mono">{x.preview ?? x.masked ?? ''}</span></span>
                <span class="acts">
                  {x.covered ? <span class="muted">{t('prv.covered')}</span> : (
                    <button type="button" class="btn btn-icon" title={t('prv.cover')} aria-label={t('prv.cover')} disabled={!redactOp(x)} onClick={() => cover([x])} data-ui-id={`privacy.cover.${i}`}><EyeOff size={14} aria-hidden="true" /></button>
                  )}
                  <button type="button" class="btn btn-icon" title={t('prv.cut')} aria-label={t('prv.cut')} onClick={() => cut(x)} data-ui-id={`privacy.cut.${i}`}><Scissors size={14} aria-hidden="true" /></button>
                </span>
              </li>
            ))}
          </ul>
          <Button icon={EyeOff} disabled={f.every((x) => x.covered)} onClick={() => cover(f)} data-ui-id="privacy.coverAll">{t('prv.coverAll')}</Button>
        </>
      ) : null}
    </div>
  );
}

function PrivacyTrack({ view, store }) {
  const m = useModel(store);
  if (!m || !found.value || found.value.source !== m.doc.sourcePath) return null;
  const pins = withCover(found.value.findings, m.doc.stickers).map((x, i) => ({ id: `f${i}`, t: Number(x.time), label: `${x.kind} ${x.preview ?? ''}`, color: x.covered ? '#30a46c' : '#e5484d' }));
  return <Marks view={view} pins={pins} uiPrefix="timeline.privacy" onPick={(p) => store.actions.seek(p.t)} />;
}

registerPlugin({
  id: 'privacy',
  order: 50,
  tools(table, { getModel }) {
    table.define(tool.privacy_scan, async () => {
      const m = getModel();
      if (!m) throw new Error('No recording is open in the Velkaro editor.');
      const findings = await runScan(m);
      return {
        findings,
        count: findings.length,
        note: 'Times are source seconds and boxes are on the recording; cover a finding with apply_ops add_redact (fill "solid" for keys, passwords and e-mail) or cut it with del_range. The findings are listed in the editor\'s privacy panel.',
      };
    });
  },
  Track: PrivacyTrack,
  trackLabel: 'prv.track',
  Panel: PrivacyPanel,
  panelLabel: 'prv.panel',
  strings,
});
