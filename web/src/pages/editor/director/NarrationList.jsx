// The narration lines as a list: the words edited in place (the text rules run again on
// them), the take played, one line written again, moved by half a second or deleted; the
// checks that changed or dropped a line shown beside it.
import { useRef, useState } from 'preact/hooks';
import { Volume2, RefreshCw, ChevronLeft, ChevronRight, Trash2, Mic } from 'lucide-preact';
import { invoke, assetUrl } from '../../../kit/bridge.js';
import { t, formatClock, language } from '../../../kit/i18n.js';
import { Button, IconButton, EmptyState, toast, toastError, errorMessage } from '../../../kit/ui.jsx';
import { editLine, regenerateLine } from '../../../lib/director/actions.js';
import { speechRate, NO_TAKE, checkReason } from '../../../lib/director/narration.js';
import { inCut } from '../../../lib/director/narration-model.js';
import { TARGET_LUFS } from '../../../lib/sound/mix.js';
import { withoutLineCount } from '../../../lib/speech/errors.js';
import { briefOf, takeReport } from '../../../lib/director/session.js';
import { clockOfMap, linesOnFilm } from '../../../lib/director/film-clock.js';
import { currentSession, busyLine } from './state.js';
import { lineNoteItems } from './words.js';

// The lines on the film's clock, as the director's commands and prompts read them.
const asSegments = (lines, map) => linesOnFilm(clockOfMap(map), lines).map((l) => ({ tStart: l.tStart, tEnd: l.tEnd, narration: l.text, keep: true }));

// Voices the lines again with the project's voice; a line that fails keeps its reason.
async function voiceAgain(ids) {
  const session = currentSession();
  if (!session) return;
  busyLine.value = ids.length === 1 ? ids[0] : '*';
  try {
    const failure = await session.voiceLines(ids);
    if (failure) toastError(failure);
  } catch (e) {
    toastError(e);
  } finally {
    busyLine.value = null;
  }
}

function Line({ line, index, lines, store, onPlay, overlap }) {
  const [text, setText] = useState(line.text);
  const working = busyLine.value === line.id;
  const doc = store.actions.model().doc;
  const map = store.actions.model().map?.();
  const b = briefOf(doc, language.value);
  const notes = lineNoteItems(line);

  const commit = async () => {
    const words = text.trim();
    if (!words || words === line.text) return setText(line.text);
    busyLine.value = line.id;
    try {
      const r = await editLine(invoke, {
        segments: asSegments(lines, store.actions.model().map?.()),
        index,
        text: words,
        style: b.style,
        lang: b.language,
        persona: doc.narration?.persona?.text ?? '',
        brief: b.goal,
        outDur: store.actions.model().map?.().outputDuration ?? doc.duration,
      });
      if (!r.segment) {
        // Worded when shown, the reason with it, so a change of language rewords both.
        const reason = checkReason(r.log.slice(-1)[0]);
        toast(() => t('director.line.droppedNow', { why: t(reason) }), { kind: 'warning' });
        setText(line.text);
        return;
      }
      const checks = r.segment.narration !== words ? r.log : [];
      store.actions.apply([{ op: 'edit_narration', id: line.id, text: r.segment.narration, checks }], { label: 'Narration text' });
      setText(r.segment.narration);
      toast(t('director.line.edited'));
    } catch (e) {
      toastError(e);
      setText(line.text);
    } finally {
      busyLine.value = null;
    }
  };

  const regenerate = async () => {
    const session = currentSession();
    busyLine.value = line.id;
    try {
      const prep = session?.run?.output('prepare');
      const projected = prep?.projected ?? { video: { duration: doc.duration }, events: [], scenes: [], gameEvents: [] };
      const ask = async (prompt) => {
        const client = session?.modelClient?.();
        if (!client) throw new Error(t('director.noModel'));
        return (await client.complete({ prompt })).text;
      };
      const seg = await regenerateLine(invoke, ask, {
        projected,
        segments: asSegments(lines, store.actions.model().map?.()),
        index,
        lang: b.language,
        style: b.style,
        brief: b.goal,
        audience: b.audience,
        feel: b.feel,
        // The rate the director measured of the voice, else the language's usual one.
        cps: (session?.run?.snapshot().steps.find((x) => x.id === 'rate')?.output?.perSecond) || speechRate(b.language),
        outDur: store.actions.model().map?.().outputDuration ?? doc.duration,
        opener: session?.run?.output('hook')?.opener ?? '',
        storyPlan: session?.run?.output('story')?.plan ?? '',
      });
      store.actions.apply([{ op: 'edit_narration', id: line.id, text: seg.narration, checks: [] }], { label: 'Narration line again' });
      setText(seg.narration);
    } catch (e) {
      toastError(e);
    } finally {
      busyLine.value = null;
    }
  };

  const move = (dt) => store.actions.apply([{ op: 'move_narration', id: line.id, t: line.tStart + dt }], { label: 'Move narration', coalesce: `move-${line.id}` });

  return (
    <li class={working ? 'dir-line working' : 'dir-line'} data-line={line.id}>
      <div class="dir-line-head">
        <span class="dir-line-time" data-ui-id={`director.line.${line.id}.time`}>{formatClock(clockOfMap(map).toFilm(line.tStart))}</span>
        {line.take ? (
          <IconButton icon={Volume2} label={t('director.line.play')} data-ui-id={`director.line.${line.id}.play`} onClick={() => onPlay(line)} />
        ) : (
          <>
            <span class="dir-line-unvoiced">{t('director.line.unvoiced')}</span>
            <IconButton icon={Mic} label={t('director.line.voiceAgain')} data-ui-id={`director.line.${line.id}.voice`} disabled={working} onClick={() => voiceAgain([line.id])} />
          </>
        )}
        <IconButton icon={RefreshCw} label={t('director.line.regenerate')} data-ui-id={`director.line.${line.id}.regenerate`} disabled={working} onClick={regenerate} />
        <IconButton icon={ChevronLeft} label={t('director.line.earlier')} onClick={() => move(-0.5)} />
        <IconButton icon={ChevronRight} label={t('director.line.later')} onClick={() => move(0.5)} />
        <IconButton icon={Trash2} label={t('director.line.delete')} onClick={() => store.actions.apply([{ op: 'del_narration', id: line.id }], { label: 'Delete narration' })} />
      </div>
      <textarea
        class="input dir-line-text"
        rows={2}
        value={text}
        disabled={working}
        data-ui-id={`director.line.${line.id}.text`}
        onInput={(e) => setText(e.currentTarget.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            e.currentTarget.blur();
          }
          if (e.key === 'Escape') setText(line.text);
        }}
      />
      {inCut(line, map) ? (
        <p class="dir-line-error" data-ui-id={`director.line.${line.id}.inCut`}>
          {t('director.line.inCut', { at: formatClock(map.toOutput(line.tStart)) })}
        </p>
      ) : null}
      {overlap ? (
        <p class="dir-line-error" data-ui-id={`director.line.${line.id}.overlap`}>
          {t('director.line.overlap', { sec: overlap.overlapSec })}
        </p>
      ) : null}
      {line.take && line.take.lufs != null && Math.abs(line.take.lufs - TARGET_LUFS) > 2 ? (
        <p class="dir-line-error" data-ui-id={`director.line.${line.id}.level`}>
          {t('director.line.offLevel', { lufs: line.take.lufs.toFixed(1), target: TARGET_LUFS })}
        </p>
      ) : null}
      {!line.take && line.voiceError ? (
        <p class="dir-line-error" data-ui-id={`director.line.${line.id}.why`}>
          {line.voiceError === NO_TAKE ? t('director.line.noTake') : errorMessage(withoutLineCount(line.voiceError)).text}
        </p>
      ) : null}
      {line.from || notes.length ? (
        <div class="dir-line-checks">
          {line.from ? <p>{t('director.line.changed', { from: line.from })}</p> : null}
          {/* In plain words; the check's own note for those who want it. */}
          {notes.map((n, i) => (
            <p key={i} class={n.key.startsWith('director.note.') ? 'dir-check dir-note' : 'dir-check'} title={n.detail || undefined} data-ui-id={`director.line.${line.id}.note`}>
              {n.text}
            </p>
          ))}
        </div>
      ) : null}
    </li>
  );
}

export function NarrationList({ store }) {
  const m = store.actions.model();
  void store.state.rev.value;
  const audio = useRef(null);
  if (!m) return null;
  const lines = m.doc.narration?.lines ?? [];
  const dropped = m.doc.narration?.dropped ?? [];
  const unvoiced = lines.filter((l) => !l.take);
  // The takes that start before the one before them ends on the film.
  const overlaps = new Map(takeReport(lines, m.map?.()).overlaps.map((o) => [o.id, o]));
  const play = (line) => {
    const url = assetUrl(line.take.path);
    if (!url || !audio.current) return;
    audio.current.src = url;
    audio.current.currentTime = line.take.inOffset || 0;
    audio.current.play().catch(toastError);
  };
  return (
    <section class="dir-lines" aria-label={t('director.lines')}>
      <h4>{t('director.lines')}</h4>
      {unvoiced.length ? (
        <div class="row dir-unvoiced">
          <span>{t('director.lines.unvoiced', { n: unvoiced.length })}</span>
          <Button icon={Mic} data-ui-id="director.voiceAgain" disabled={busyLine.value != null} onClick={() => voiceAgain(unvoiced.map((l) => l.id))}>
            {t('director.line.voiceAgain')}
          </Button>
        </div>
      ) : null}
      <audio ref={audio} preload="none" />
      {lines.length === 0 ? <EmptyState title={t('director.lines.empty')} /> : null}
      <ol>
        {lines.map((l, i) => (
          <Line key={`${l.id}:${l.text}`} line={l} index={i} lines={lines} store={store} onPlay={play} overlap={overlaps.get(l.id)} />
        ))}
      </ol>
      {dropped.length ? (
        <details class="dir-dropped">
          <summary>{t('director.line.dropped')} ({dropped.length})</summary>
          <ul>
            {dropped.map((d, i) => (
              <li key={i} data-ui-id="director.dropped">
                <span class="dir-line-time">{formatClock(clockOfMap(m.map?.()).toFilm(d.t))}</span> <s>{d.text}</s>
                {/* The reason in plain words; the check's own note for those who want it. */}
                {[...new Set((d.checks?.length ? d.checks : ['']).map(checkReason))].map((key) => (
                  <p key={key} class="dir-check" title={(d.checks ?? []).join('\n')}>{t(key)}</p>
                ))}
                <Button data-ui-id="director.keepDropped" onClick={() => store.actions.apply([{ op: 'keep_dropped_narration', index: i }], { label: 'Keep dropped line' })}>
                  {t('director.line.keep')}
                </Button>
              </li>
            ))}
          </ul>
        </details>
      ) : null}
    </section>
  );
}
