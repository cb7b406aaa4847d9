// The day browser: the all-day recorder (on/off, health, room left, its settings), the
// recorded days, a day's line of activity with its story, search, labels, steps and
// skills, and cutting a stretch into a project that opens in the editor.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CalendarDays, Circle, Square, Scissors, Save, ListChecks, Tag, X, Search } from 'lucide-preact';
import { Button, IconButton, Field, Select, EmptyState, ErrorNote, toast, toastError } from '../../kit/ui.jsx';
import { t, language, formatSpan, formatNumber } from '../../kit/i18n.js';
import { settings, saveSettings } from '../../kit/settings.js';
import * as daily from '../../kit/commands/daily.js';
import { openProjectFile } from '../../kit/commands/library.js';
import { dayBounds, layoutDay, hourTicks, searchItems, clipName, clipFileName, pickedIndex } from '../../lib/daily/timeline.js';
import { addRecording } from '../../lib/recording/state.js';
import { dayErrorKey } from '../../lib/daily/day_errors.js';
import { errorText } from '../../kit/bridge.js';

const LINE_W = 820;
const ROW_H = 14;
const clock = (ms) => new Date(ms).toLocaleTimeString(language.value === 'zh' ? 'zh-CN' : 'en-GB', { hour: '2-digit', minute: '2-digit' });
const lang = () => (language.value === 'zh' ? 'zh' : 'en');
// A day whose input logs hold nothing yet (all-day recording has just begun) is an empty
// day, shown as one, not an error.
const noInputYet = (e) => String((e && e.message) || e).includes('no input log');
// A day command's error in the interface's language (worded when shown, so a switch of
// language rewords it); one this page does not know is shown as it came.
const worded = (e) => {
  const known = e === null || e === undefined ? null : dayErrorKey(errorText(e));
  return known ? t(known.key, known.params) : e;
};

// The recorder's own settings, kept under one page-owned settings key.
const recorderOptions = () => ({ fidelity: 1, segmentMinutes: 10, maxHeight: 1080, ...(settings.value.dailyRecorder || {}) });

// When this page started the run that records now (survives a reload of the page).
const STARTED_KEY = 'velkaro.daily.startedAt';
const startedAt = () => Number(localStorage.getItem(STARTED_KEY)) || 0;

function Recorder({ onChange }) {
  const [status, setStatus] = useState(null);
  const [now, setNow] = useState(Date.now());
  const [plan, setPlan] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const opts = recorderOptions();
  const poll = () =>
    daily.dailyRecordStatus().then(
      (s) => {
        setStatus(s);
        setNow(Date.now());
        if (!s?.running && !s?.gave_up) localStorage.removeItem(STARTED_KEY);
      },
      () => setStatus(null),
    );
  useEffect(() => {
    poll();
    daily.dailyRecordPlan().then(setPlan, (e) => setError(e));
    const id = setInterval(poll, 1000);
    return () => clearInterval(id);
  }, []);
  const running = !!status?.running;
  // While it records, the day in the browser grows: read it again now and then.
  useEffect(() => {
    if (!running) return undefined;
    const id = setInterval(onChange, 10000);
    return () => clearInterval(id);
  }, [running]);
  const flip = async () => {
    setBusy(true);
    setError(null);
    try {
      if (running) {
        await daily.dailyRecordStop();
        localStorage.removeItem(STARTED_KEY);
      } else {
        await daily.dailyRecordStart({ segmentSecs: Math.round(opts.segmentMinutes * 60), maxHeight: opts.maxHeight, fidelity: opts.fidelity });
        localStorage.setItem(STARTED_KEY, String(Date.now()));
      }
      await poll();
    } catch (e) {
      setError(e);
    }
    setBusy(false);
    onChange();
  };
  const set = (patch) => saveSettings({ dailyRecorder: { ...opts, ...patch } }).catch(toastError);
  // What is being typed into the segment length, kept until it is committed: the status,
  // read every second, draws the field again, which would put the stored length back.
  const [segmentDraft, setSegmentDraft] = useState(null);
  const noDir = error && /^no folder (to record the day in|of recorded days)/.test(String(error.message || error));
  return (
    <section class="dm-rec" data-ui-id="daily.recorder">
      <div class="dm-rec-head">
        <span class={`dm-dot${running ? ' on' : ''}`} />
        <strong>{running ? t('daily.rec.on') : status?.gave_up ? t('daily.rec.gaveUp') : t('daily.rec.off')}</strong>
        <span class="hint" data-ui-id="daily.rec.health">
          {running && startedAt() ? t('daily.rec.running', { elapsed: formatSpan(Math.max(0, now - startedAt()) / 1000) }) : ''}
          {running && startedAt() && status?.segments ? ' · ' : ''}
          {status?.segments ? t(status.segments === 1 ? 'daily.rec.health1' : 'daily.rec.health', { segments: formatNumber(status.segments), recorded: formatSpan(status.recorded_ms / 1000), gap: formatSpan(status.gap_ms / 1000) }) : ''}
        </span>
        <Button icon={running ? Square : Circle} kind={running ? 'default' : 'primary'} disabled={busy} data-ui-id="daily.rec.toggle" onClick={flip}>
          {running ? t('daily.rec.stop') : t('daily.rec.start')}
        </Button>
      </div>
      {plan ? (
        <p class="hint">
          {t('daily.rec.plan', { dir: plan.dir, free: formatNumber(plan.free_gb, { maximumFractionDigits: 1 }), hours: formatNumber(plan.hours_left, { maximumFractionDigits: 1 }), rate: plan.gb_per_hour, fps: plan.fps })}
          {plan.enough_for_workday === false ? ` · ${t('daily.rec.short')}` : ''}
        </p>
      ) : null}
      {status?.last_error ? <ErrorNote error={worded(status.last_error)} /> : null}
      {error ? <ErrorNote error={worded(error)} /> : null}
      {noDir ? <p class="hint">{t('daily.rec.setPath')}</p> : null}
      <details class="dm-settings">
        <summary>{t('daily.set.title')}</summary>
        <div class="dm-row">
          <Field label={t('daily.set.fidelity')}>
            <Select value={String(opts.fidelity)} options={[0, 1, 2].map((f) => ({ value: String(f), label: t(`daily.set.fid${f}`) }))} onChange={(v) => set({ fidelity: Number(v) })} />
          </Field>
          <Field label={t('daily.set.segment')}>
            <input
              type="number"
              min="1"
              max="60"
              value={segmentDraft ?? opts.segmentMinutes}
              onInput={(e) => setSegmentDraft(e.currentTarget.value)}
              onChange={(e) => {
                setSegmentDraft(null);
                set({ segmentMinutes: Math.max(1, Math.min(60, Number(e.currentTarget.value) || 10)) });
              }}
            />
          </Field>
          <Field label={t('daily.set.height')}>
            <Select value={String(opts.maxHeight)} options={[720, 1080, 1440].map((h) => ({ value: String(h), label: String(h) }))} onChange={(v) => set({ maxHeight: Number(v) })} />
          </Field>
        </div>
      </details>
    </section>
  );
}

function DayLine({ beats, story, segments, shown, selected, onPick }) {
  const span = useMemo(() => dayBounds([...beats, ...segments]), [beats, segments]);
  if (!span) return null;
  const geo = { width: LINE_W, ...span };
  const blocks = layoutDay(beats, geo);
  const rows = beats.length ? Math.max(1, ...blocks.map((b) => b.row + 1)) : 0;
  const recTop = rows * ROW_H + 2;
  const bottom = recTop + (segments.length ? 8 : 0);
  const hit = new Set(shown);
  const storyStarts = new Set(story.map((s) => s.start_ms));
  const picked = (kind, item) => selected?.kind === kind && selected.start_ms === item.start_ms;
  return (
    <svg class="dm-line" width={LINE_W} height={bottom + 22} role="img" data-ui-id="daily.timeline">
      {hourTicks(span).map((tk) => {
        const x = ((tk - span.startMs) / (span.endMs - span.startMs)) * LINE_W;
        return (
          <g key={tk}>
            <line x1={x} x2={x} y1={0} y2={bottom} class="dm-tick" />
            <text x={x + 2} y={bottom + 14} class="dm-ticklabel">{clock(tk)}</text>
          </g>
        );
      })}
      {blocks.map((b) => (
        <rect
          key={b.index}
          x={b.x}
          y={b.row * ROW_H + 1}
          width={b.width}
          height={ROW_H - 2}
          rx="2"
          class={`dm-block${hit.has(b.index) ? '' : ' dim'}${b.item.label ? ' labelled' : ''}${storyStarts.has(b.item.start_ms) ? ' story' : ''}${picked('beat', b.item) ? ' sel' : ''}`}
          onClick={() => onPick({ kind: 'beat', start_ms: b.item.start_ms })}
        >
          <title>{`${clock(b.item.start_ms)} ${b.item.text || b.item.app || ''}`}</title>
        </rect>
      ))}
      {layoutDay(segments, geo).map((b) => (
        <rect key={`s${b.index}`} x={b.x} y={recTop} width={b.width} height={6} rx="2" class={`dm-recblock${picked('segment', b.item) ? ' sel' : ''}`} onClick={() => onPick({ kind: 'segment', start_ms: b.item.start_ms })}>
          <title>{b.item.text}</title>
        </rect>
      ))}
    </svg>
  );
}

function Detail({ date, beat, onLabel, onClose }) {
  const [frame, setFrame] = useState('');
  const [frameError, setFrameError] = useState(null);
  const [label, setLabel] = useState(beat.label || '');
  const [steps, setSteps] = useState(null);
  const [skill, setSkill] = useState('');
  const [busy, setBusy] = useState('');
  // The picture of the moment's middle, asked once when it is picked: a running moment's
  // end grows with every reading of the day, and asking again each time would clear the
  // picture before a slow grab could answer. An answer for a moment no longer shown is
  // dropped.
  useEffect(() => {
    let shown = true;
    setFrame('');
    setFrameError(null);
    setLabel(beat.label || '');
    setSteps(null);
    setSkill(clipName(beat, clock(beat.start_ms)));
    daily.dailyFrame(date, Math.round((beat.start_ms + beat.end_ms) / 2), 480).then(
      (f) => shown && setFrame(f),
      (e) => shown && setFrameError(e),
    );
    return () => {
      shown = false;
    };
  }, [date, beat.start_ms]);
  const run = (what, fn) => async () => {
    setBusy(what);
    try {
      await fn();
    } catch (e) {
      toastError(worded(e));
    }
    setBusy('');
  };
  const saveLabel = run('label', async () => {
    await daily.dailySetLabel(date, beat.start_ms, beat.end_ms, label.trim());
    toast(t('daily.labelSaved'));
    onLabel();
  });
  const getSteps = run('steps', async () => setSteps(await daily.dailySteps(date, beat.start_ms, beat.end_ms, lang())));
  const saveSkill = run('skill', async () => {
    const md = `# ${skill}\n\n${steps.map((s, i) => `${i + 1}. ${s}`).join('\n')}\n`;
    const path = await daily.dailySaveSkill(skill, md, steps);
    toast(t('daily.skillSaved', { path }));
  });
  const extract = run('extract', async () => {
    const path = await daily.dailyExtract(date, beat.start_ms, beat.end_ms, clipFileName(beat, beat.start_ms));
    // The clip is a recording of its own (its video with the input log beside it, in the
    // recordings folder): the library lists it with the others.
    const video = typeof path === 'string' ? path.replace(/_quickedit\.velkaro$/, '.mp4') : '';
    if (video && video !== path) {
      try {
        addRecording(window.localStorage, { path: video, mouseLog: video.replace(/\.mp4$/, '_mouse.json'), at: new Date().toISOString() });
      } catch {
        // no shared storage: the clip is still in its folder
      }
    }
    await openProjectFile(path);
    // The browser makes way for the editor; the presenter window itself stays, its tools
    // at hand once the editor closes.
    onClose();
  });
  return (
    <div class="dm-detail" data-ui-id="daily.detail">
      <div class="dm-frame">{frame ? <img alt="" src={frame} /> : frameError ? <ErrorNote error={worded(frameError)} /> : <span class="hint">{t('daily.loading')}</span>}</div>
      <div class="dm-detail-side">
        <strong>{`${clock(beat.start_ms)} – ${clock(beat.end_ms)}`}</strong>
        <p>{beat.text || beat.app}</p>
        <div class="dm-row">
          <input class="dm-label" value={label} placeholder={t('daily.label')} aria-label={t('daily.label')} onInput={(e) => setLabel(e.currentTarget.value)} />
          <Button icon={Tag} disabled={!!busy} onClick={saveLabel}>{t('daily.saveLabel')}</Button>
        </div>
        <div class="dm-row">
          <Button icon={Scissors} kind="primary" disabled={!!busy} data-ui-id="daily.extract" onClick={extract}>{busy === 'extract' ? t('daily.extracting') : t('daily.extract')}</Button>
          <Button icon={ListChecks} disabled={!!busy} onClick={getSteps}>{t('daily.getSteps')}</Button>
        </div>
        {steps ? (
          <>
            <ol class="dm-steps">{steps.map((s, i) => <li key={i}>{s}</li>)}</ol>
            <div class="dm-row">
              <input value={skill} aria-label={t('daily.skillName')} placeholder={t('daily.skillName')} onInput={(e) => setSkill(e.currentTarget.value)} />
              <Button icon={Save} disabled={!!busy || !skill.trim() || !steps.length} onClick={saveSkill}>{t('daily.saveSkill')}</Button>
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}

// One row of the segment or beat list: its start time, then what it holds; picking it
// shows it in the detail panel.
function PickRow({ kind, start, picked, onPick, children }) {
  const on = picked?.kind === kind && picked.start_ms === start;
  return (
    <li>
      <button type="button" class={`dm-beat${on ? ' on' : ''}`} data-start={start} onClick={() => onPick({ kind, start_ms: start })}>
        <span class="dm-when">{clock(start)}</span>
        {children}
      </button>
    </li>
  );
}

// The day's recordings, each a row to pick.
function Segments({ segments, noActivity, picked, onPick }) {
  const recorded = segments.reduce((sum, sg) => sum + sg.dur_ms, 0);
  return (
    <section class="dm-segments" data-ui-id="daily.segments">
      <h3>{`${t('daily.segments')} · ${t(segments.length === 1 ? 'daily.segmentsSum1' : 'daily.segmentsSum', { count: formatNumber(segments.length), recorded: formatSpan(recorded / 1000) })}`}</h3>
      {noActivity ? <p class="hint">{t('daily.noActivity')}</p> : null}
      <ul>
        {segments.map((sg) => (
          <PickRow key={sg.start_ms} kind="segment" start={sg.start_ms} picked={picked} onPick={onPick}>
            <span>{`${sg.text} · ${formatSpan(sg.dur_ms / 1000)}`}</span>
          </PickRow>
        ))}
      </ul>
    </section>
  );
}

// The window lets the keyboard through to the desktop's windows: once one of the browser's
// fields is clicked it takes the keyboard, so that what is typed lands in the field, and
// gives it back to the window that had it when the browser closes. Opening the browser
// alone leaves the keyboard (and the window manager's look of the focused window, which is
// in the day's frames) where it was. Returns the browser's focus-in handler.
function useKeysForFields() {
  const typing = useRef(false);
  useEffect(() => () => void (typing.current && daily.setKeyboardFocus(false).catch(() => {})), []);
  return (e) => {
    if (typing.current || !e.target.matches?.('input, textarea')) return;
    typing.current = true;
    daily.setKeyboardFocus(true).catch(() => {});
  };
}

export function DayBrowser({ onClose }) {
  const takeKeys = useKeysForFields();
  const [dates, setDates] = useState(null);
  const [date, setDate] = useState('');
  // The day's beats and story are worded by the back end in the language they were asked
  // in: each is kept with its day and language, and shown only while both are the ones
  // on screen (until the answer in the new language comes, the browser is loading).
  const [beatsRead, setBeatsRead] = useState(null); // {date, lang, items}
  const [recordingsRead, setRecordingsRead] = useState(null); // {date, lang, items: [{start_ms, end_ms, dur_ms}]}
  const [storyRead, setStoryRead] = useState(null); // {date, lang, items}
  const lastAsked = useRef(null);
  // The day on screen, for a refresh asked for by a timer set up before it was chosen.
  const shownDate = useRef(date);
  shownDate.current = date;
  const [stats, setStats] = useState([]);
  const [query, setQuery] = useState('');
  // The picked stretch, by its start: the running day's lists are read again every few
  // seconds and in each language, and the pick holds across those readings.
  const [picked, setPicked] = useState(null); // {kind: 'beat' | 'segment', start_ms}
  const [error, setError] = useState(null);
  const loadDates = () =>
    daily.dailyDates().then(
      (d) => {
        setDates(d || []);
        if (!date && d && d.length) setDate(d[0]);
      },
      (e) => (setDates([]), setError(e)),
    );
  const loadDay = () => {
    if (!shownDate.current) return;
    const asked = { date: shownDate.current, lang: lang() };
    lastAsked.current = asked;
    // An answer to an earlier question (another day or language) is not the day shown.
    const keep = (set) => (items) => lastAsked.current === asked && set({ ...asked, items });
    setError(null);
    daily.dailySegments(asked.date).then(
      (list) =>
        keep(setRecordingsRead)(
          (Array.isArray(list) ? list : []).map((sg) => ({ start_ms: sg.start_unix_ms, end_ms: sg.start_unix_ms + sg.dur_ms, dur_ms: sg.dur_ms })),
        ),
      () => keep(setRecordingsRead)([]),
    );
    daily.dailyBeats(asked.date, asked.lang).then(
      (b) => keep(setBeatsRead)(b || []),
      (e) => (keep(setBeatsRead)([]), noInputYet(e) || lastAsked.current !== asked ? null : setError(e)),
    );
    daily.dailyStory(asked.date, asked.lang).then((s) => keep(setStoryRead)(s || []), () => keep(setStoryRead)([]));
    daily.dailyLabelStats().then((s) => setStats(Array.isArray(s) ? s : []), () => setStats([]));
  };
  useEffect(() => {
    loadDates();
    const id = setInterval(loadDates, 30000);
    return () => clearInterval(id);
  }, []);
  useEffect(() => {
    setPicked(null);
  }, [date]);
  useEffect(() => {
    loadDay();
  }, [date, language.value]);
  const current = (read) => (read && read.date === date && read.lang === lang() ? read.items : null);
  const beats = current(beatsRead);
  const story = current(storyRead) || [];
  // The recordings' own line, worded as it is drawn.
  const recordings = current(recordingsRead);
  const segments = recordings
    ? recordings.map((sg) => ({ ...sg, text: t('daily.segment', { from: clock(sg.start_ms), to: clock(sg.end_ms) }) }))
    : null;
  const refresh = () => {
    loadDates();
    loadDay();
  };
  const shown = useMemo(() => (beats ? searchItems(beats, query) : []), [beats, query]);
  useEffect(() => {
    const onKey = (e) => e.key === 'Escape' && onClose();
    addEventListener('keydown', onKey);
    return () => removeEventListener('keydown', onKey);
  }, []);
  const pickAt = (ms) => setPicked({ kind: 'beat', start_ms: ms });
  const item = beats?.[pickedIndex(beats, picked, 'beat')] || segments?.[pickedIndex(segments, picked, 'segment')] || null;
  // The day is drawn once all of its reading has come (the running segment's length is
  // probed, which can take a while): a list drawn first and pushed down when the rest
  // arrives moves a row from under the pointer as it is clicked.
  const loading = beats === null || segments === null || current(storyRead) === null;
  const nothing = !loading && !beats.length && !segments.length;

  return (
    <div class="dm-browser" role="dialog" aria-label={t('daily.browser')} data-ui-id="daily.browser" onFocusIn={takeKeys}>
      <header class="dm-bhead">
        <CalendarDays size={18} />
        <h2>{t('daily.browser')}</h2>
        <IconButton icon={X} label={t('daily.close')} shortcut="Esc" data-ui-id="daily.browser.close" onClick={onClose} />
      </header>
      <Recorder onChange={refresh} />
      {dates && !dates.length ? (
        <EmptyState icon={CalendarDays} title={t('daily.noDays')}>{t('daily.noDaysHint')}</EmptyState>
      ) : (
        <div class="dm-day">
          <nav class="dm-dates" aria-label={t('daily.dates')}>
            {(dates || []).map((d) => (
              <button key={d} type="button" class={d === date ? 'on' : ''} aria-current={d === date} data-date={d} onClick={() => setDate(d)}>{d}</button>
            ))}
          </nav>
          <div class="dm-daymain">
            {error ? <ErrorNote error={worded(error)} /> : null}
            <label class="dm-search">
              <Search size={14} />
              <input type="search" value={query} placeholder={t('daily.search')} aria-label={t('daily.search')} data-ui-id="daily.search" onInput={(e) => setQuery(e.currentTarget.value)} />
            </label>
            {loading ? <p class="hint">{t('daily.loading')}</p> : null}
            {nothing ? <p class="hint" data-ui-id="daily.nothing">{t('daily.noBeats')}</p> : null}
            {!loading && !nothing ? <DayLine beats={beats} story={story} segments={segments} shown={shown} selected={picked} onPick={setPicked} /> : null}
            {!loading && segments.length ? <Segments segments={segments} noActivity={beats && !beats.length} picked={picked} onPick={setPicked} /> : null}
            {!loading && story.length ? (
              <section class="dm-story">
                <h3>{t('daily.story')}</h3>
                <ul>{story.map((s) => <li key={s.start_ms}><button type="button" class="link" onClick={() => pickAt(s.start_ms)}>{`${clock(s.start_ms)} ${s.label ? `[${s.label}] ` : ''}${s.text}`}</button></li>)}</ul>
              </section>
            ) : null}
            {item ? <Detail key={`${picked.kind}:${item.start_ms}`} date={date} beat={item} onLabel={loadDay} onClose={onClose} /> : null}
            {!loading && beats.length ? (
              <section class="dm-beats">
                <h3>{t('daily.beats')}</h3>
                {!shown.length ? <p class="hint">{t('daily.nothingFound')}</p> : null}
                <ul>
                  {shown.map((i) => (
                    <PickRow key={i} kind="beat" start={beats[i].start_ms} picked={picked} onPick={setPicked}>
                      {beats[i].label ? <span class="dm-tag">{beats[i].label}</span> : null}
                      <span>{beats[i].text || beats[i].app}</span>
                    </PickRow>
                  ))}
                </ul>
              </section>
            ) : null}
            {stats.length ? (
              <section class="dm-stats">
                <h3>{t('daily.labels')}</h3>
                <ul>{stats.map((s) => <li key={s.text}><span class="dm-tag">{s.text}</span> {t('daily.labelStat', { count: s.count ?? 0, total: formatSpan((s.total_ms ?? 0) / 1000), days: s.days ?? 0 })}</li>)}</ul>
              </section>
            ) : null}
          </div>
        </div>
      )}
    </div>
  );
}
