// Home · General · "Not available in this build": the features the program answers
// without doing them on this platform. Each row says so plainly; "Try" asks the program
// and shows its answer unchanged (its refusal, or that it did nothing).
import { useState } from 'preact/hooks';
import { t } from '../../../../kit/i18n.js';
import { errorText } from '../../../../kit/bridge.js';
import { Button, Section, ErrorNote } from '../../../../kit/ui.jsx';
import * as app from '../../../../kit/commands/app.js';
import { tryFeature } from './answer.js';

export const UNAVAILABLE = [
  { id: 'cursorDot', call: () => app.setSystemCursorToDot() },
  { id: 'liveSubtitles', call: () => app.toggleSubtitleRecording() },
  { id: 'pageRecognizer', call: () => app.packVoskModel({}) },
  { id: 'steam', call: () => app.getSteamAuthTicket() },
  { id: 'oldRegion', call: () => app.openRegionSelector() },
  { id: 'logSink', call: () => app.backendLog({ level: 'info', message: '[Home] log sink check' }) },
];

function Row({ item }) {
  const [answer, setAnswer] = useState(null);
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    setAnswer(await tryFeature(item.call, errorText));
    setBusy(false);
  };
  return (
    <li class="unavailable-row" data-feature={item.id}>
      <div class="row">
        <strong>{t(`gen.na.${item.id}`)}</strong>
        <Button data-ui-id={`settings.na.${item.id}`} disabled={busy} onClick={run}>
          {t('gen.na.try')}
        </Button>
      </div>
      <p class="hint">{t(`gen.na.${item.id}.why`)}</p>
      {answer ? answer.ok ? <p class="hint na-answer">{t('gen.na.nothing')}</p> : <ErrorNote error={answer.text} /> : null}
    </li>
  );
}

export function Unavailable() {
  return (
    <Section title={t('gen.na')}>
      <p class="hint">{t('gen.na.intro')}</p>
      <ul class="unavailable" style="list-style: none; padding: 0; margin: 0; display: flex; flex-direction: column; gap: var(--s2);">
        {UNAVAILABLE.map((item) => (
          <Row key={item.id} item={item} />
        ))}
      </ul>
    </Section>
  );
}
