// Home · Recording: what to record, Record / Stop (the background page records), sound,
// output, the camera helpers, presenter mode, game sync and the recent recordings.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { Video, Circle, Square, RefreshCw, FolderOpen, Play, Trash2, Monitor, AppWindow, Crop, Eye } from 'lucide-preact';
import { errorText } from '../../../../kit/bridge.js';
import { useEvent } from '../../../../kit/events.js';
import { registerStrings, t, formatClock, formatBytes, formatDateTime, formatNumber } from '../../../../kit/i18n.js';
import { settings, saveSettings } from '../../../../kit/settings.js';
import { Button, IconButton, Field, Select, Toggle, Slider, Section, EmptyState, ErrorNote, Collection, toast, toastError, errorMessage } from '../../../../kit/ui.jsx';
import * as rec from '../../../../kit/commands/recording.js';
import { pickFolder } from '../../../../kit/commands/dialog.js';
import { isRemoteSession } from '../../../../kit/commands/app.js';
import { pathsExist, openFileLocation } from '../../../../kit/commands/library.js';
import { stopAndExportZoom } from '../../../../kit/commands/editor.js';
import { baseName } from '../../../../kit/dom.js';
import { FRAME_RATES, QUALITIES, SYSTEM_SOUND_DEFAULT, audioListAdvice, editorDrawsCursor } from '../../../../lib/recording/options.js';
import { runningClock } from '../../../../lib/recording/clock.js';
import { home } from '../../store.js';
import { FlagField } from '../flag-field.jsx';
import strings from './strings.js';

registerStrings('recording', strings);

const save = (patch) => saveSettings(patch).then(() => toast(t('kit.saved'), { kind: 'ok', timeout: 1500 }), (e) => toastError(e, t('kit.notSaved', { error: '' })));

// Asks for a folder, starting at `current`, and saves the one chosen as the setting `key`.
async function chooseFolderOf(key, title, current) {
  try {
    const folder = await pickFolder(title, current || '');
    if (folder) save({ [key]: folder });
  } catch (e) {
    toastError(e);
  }
}

// The page's monotonic clock (ms), read twice a second while `on`.
function useTicker(on) {
  const [now, setNow] = useState(performance.now());
  useEffect(() => {
    if (!on) return undefined;
    const id = setInterval(() => setNow(performance.now()), 500);
    return () => clearInterval(id);
  }, [on]);
  return now;
}

// While a recording runs: whether its HUD was hidden (then the home window offers it back).
function useHudHidden(on) {
  const [hidden, setHidden] = useState(false);
  useEffect(() => {
    setHidden(false);
    if (!on) return undefined;
    const check = () => rec.recordHudShown().then((shown) => setHidden(shown === false), () => {});
    const id = setInterval(check, 1000);
    return () => clearInterval(id);
  }, [on]);
  return [hidden, setHidden];
}

// What a saved take that lost frames lost: how many, and the picture's length against the
// take's when frames never reached the file (the sound is then cut with the picture).
function framesDroppedText(name, d) {
  const cause = d.cause === 'disk' ? 'disk' : 'computer';
  const seconds = (v) => formatNumber(Number(v) || 0, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  const cut = Number.isFinite(d.take) && Number.isFinite(d.picture) && d.take - d.picture >= 0.5;
  return t(`rec.state.${cut ? 'stoppedFramesCut' : 'stoppedFramesRepeated'}.${cause}`, {
    name,
    dropped: formatNumber(d.dropped),
    picture: seconds(d.picture),
    take: seconds(d.take),
  });
}

function StatusLine() {
  const { state } = home;
  const phase = state.phase.value;
  let text;
  let kind = '';
  if (phase === 'error') {
    // A refusal with a code (no room, ...) in the person's words and language.
    text = state.errorKey.value ? t(state.errorKey.value) : t('rec.state.error', { error: state.error.value ? errorMessage(state.error.value).text : '' });
    kind = 'error';
  } else if (phase === 'stopped' && state.lastSaved.value) {
    const name = baseName(state.lastSaved.value.path);
    const lost = state.soundLostAt.value;
    const dropped = state.framesDropped.value;
    if (lost !== null) {
      text = t('rec.state.stoppedSoundLost', { name, at: formatClock(lost) });
      kind = 'warn';
    } else if (dropped) {
      text = framesDroppedText(name, dropped);
      kind = 'warn';
    } else if (state.warning.value) {
      text = t('rec.state.stoppedWarning', { name, warning: state.warning.value });
      kind = 'warn';
    } else {
      text = t('rec.state.stopped', { name });
      kind = 'ok';
    }
  } else if (phase === 'recording' && state.framesLost.value) {
    text = t(`rec.state.framesDropped.${state.framesLost.value}`);
    kind = 'warn';
  } else if (phase === 'recording' && state.soundLostAt.value !== null) {
    text = t('rec.state.soundLost', { at: formatClock(state.soundLostAt.value) });
    kind = 'warn';
  } else if (phase === 'recording' && state.micLost.value) {
    const { device, at } = state.micLost.value;
    text =
      at !== null
        ? t('rec.state.micLost', { device, at: formatClock(at) })
        : device === '__auto__'
          ? t('rec.state.micNone')
          : t('rec.state.micMissing', { device });
    kind = 'warn';
  } else {
    text = t(`rec.state.${phase === 'stopped' ? 'idle' : phase}`);
    if (phase === 'recording') kind = 'live';
  }
  return (
    <p id="status" class={`status ${kind}`} role="status">
      {text}
    </p>
  );
}

function WindowPicker() {
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  const load = () => {
    setList(null);
    setError(null);
    rec.getWindowSources().then((l) => setList(Array.isArray(l) ? l : []), (e) => { setError(errorText(e)); setList([]); });
  };
  useEffect(load, []);
  const chosen = settings.value.recordWindowId || '';
  const options = list === null ? [{ value: '', label: t('rec.window.loading') }] : [{ value: '', label: list.length ? t('rec.window.choose') : t('rec.window.none') }, ...list.map((w) => ({ value: String(w.id), label: w.name || String(w.id) }))];
  if (chosen && list && !list.some((w) => String(w.id) === chosen)) options.push({ value: chosen, label: chosen });
  return (
    <Field label={t('rec.window')}>
      <Select id="window-source" data-ui-id="record.window" value={chosen} options={options} onChange={(v) => save({ recordWindowId: v })} />
      <IconButton icon={RefreshCw} label={t('rec.window.refresh')} onClick={load} />
      {error ? <ErrorNote error={error} /> : null}
    </Field>
  );
}

function RecordCard() {
  const { state } = home;
  const s = settings.value;
  const source = ['screen', 'window', 'region'].includes(s.recordSource) ? s.recordSource : 'screen';
  const recording = state.recording.value;
  const busy = ['starting', 'stopping', 'choosing-region'].includes(state.phase.value);
  const canStop = recording && state.phase.value !== 'stopping';
  const now = useTicker(recording);
  const ran = useMemo(() => runningClock(state.startedAt.value), [state.startedAt.value]);
  const [hudHidden, setHudHidden] = useHudHidden(recording && state.phase.value === 'recording');
  const [remote, setRemote] = useState(false);
  useEffect(() => {
    isRemoteSession().then((v) => setRemote(v === true), () => {});
  }, []);
  const chord = (s.shortcuts && s.shortcuts.toggleScreenRecord) || 'Ctrl+Shift+F9';
  const onRecord = async () => {
    if (source === 'window' && !s.recordWindowId) return home.actions.failed(t('rec.error.chooseWindow'));
    home.actions.requested(source === 'region' ? 'choosing-region' : 'starting');
    try {
      await rec.toggleRecording();
    } catch (e) {
      home.actions.failed(errorText(e));
    }
  };
  const onStop = async () => {
    home.actions.requested('stopping');
    try {
      await rec.toggleRecording();
    } catch (e) {
      home.actions.failed(errorText(e));
    }
  };
  const icons = { screen: Monitor, window: AppWindow, region: Crop };
  return (
    <Section title={t('rec.title')}>
      <div class="record-card">
        <div class="modes" role="radiogroup" aria-label={t('rec.source')}>
          {['screen', 'window', 'region'].map((mode) => {
            const Icon = icons[mode];
            return (
              <label class={source === mode ? 'mode mode-on' : 'mode'} key={mode}>
                <input type="radio" name="mode" value={mode} checked={source === mode} disabled={recording} data-ui-id={`record.mode.${mode}`} onChange={() => save({ recordSource: mode })} />
                <Icon size={16} aria-hidden="true" />
                {t(`rec.source.${mode}`)}
              </label>
            );
          })}
        </div>
        {source === 'window' ? <WindowPicker /> : null}
        {remote && source !== 'screen' ? <ErrorNote error={t('rec.remote')} /> : null}
        <div class="actions">
          <Button id="record" kind="danger" class="record-button" icon={Circle} disabled={recording || busy} data-ui-id="record.start" onClick={onRecord} shortcut={chord} title={t('rec.record')}>
            {t('rec.record')}
          </Button>
          {/* Its tooltip only while it can stop: once pressed, the pointer resting on it
              would bring the tooltip back over the notice of the saved recording. */}
          <Button id="stop" icon={Square} disabled={!canStop} data-ui-id="record.stop" onClick={onStop} title={canStop ? t('rec.stop') : undefined} shortcut={canStop ? chord : undefined}>
            {t('rec.stop')}
          </Button>
          <span id="rec-time" class="timer" hidden={!recording}>
            {formatClock(ran(now))}
          </span>
          {hudHidden ? (
            <Button id="show-hud" icon={Eye} data-ui-id="record.showHud" title={t('rec.showHud')}
              onClick={() => rec.showRecordHud().then((shown) => setHudHidden(shown === false), toastError)}>
              {t('rec.showHud')}
            </Button>
          ) : null}
          {state.phase.value === 'choosing-region' ? (
            <Button onClick={() => rec.closeRegionSelect().then(() => home.actions.requested('idle'), (e) => toastError(e))}>{t('kit.cancel')}</Button>
          ) : null}
          <span class="hint small">{t('rec.shortcut', { chord })}</span>
        </div>
        <StatusLine />
      </div>
    </Section>
  );
}

// A what-you-hear device (a monitor of the sound server, a loopback cable).
export function isLoopback(name) {
  return /\.monitor$|monitor of|loopback|stereo mix/i.test(name);
}

// A test take's loudness: a bar per tenth of a second and the peak in dBFS.
function LevelMeter({ levels, peak }) {
  const db = peak > 0 ? Math.max(-60, 20 * Math.log10(peak)) : -Infinity;
  const silent = !(peak >= 0.003);
  return (
    <div class="level-meter" data-ui-id="rec.audio.meter" role="meter" aria-valuemin={-60} aria-valuemax={0} aria-valuenow={Number.isFinite(db) ? Math.round(db) : -60}>
      <div class="level-bars" aria-hidden="true">
        {levels.map((l, i) => (
          <span key={i} style={{ height: `${Math.max(2, Math.round(Math.sqrt(l) * 100))}%` }} class={l > 0.9 ? 'hot' : ''} />
        ))}
      </div>
      <span class={silent ? 'hint small' : 'small'}>{silent ? t('rec.audio.silent') : t('rec.audio.peak', { db: formatNumber(Math.round(db)) })}</span>
    </div>
  );
}

function AudioSection() {
  const [devices, setDevices] = useState(null);
  const [names, setNames] = useState({});
  const [error, setError] = useState(null);
  const [test, setTest] = useState(null);
  useEffect(() => {
    const load = () => {
      rec.listAudioDevices().then(
        (l) => { setError(null); setDevices(Array.isArray(l) ? l : []); },
        (e) => { setError(errorText(e)); setDevices((had) => had || []); },
      );
      // The sound server's own names ("Monitor of Built-in Audio"), where it gives them.
      rec.describeAudioDevices().then((d) => setNames(d && typeof d === 'object' ? d : {}), () => {});
    };
    load();
    // A headset plugged in or pulled out while the person was in another window is in the
    // lists when they come back.
    window.addEventListener('focus', load);
    return () => window.removeEventListener('focus', load);
  }, []);
  const s = settings.value;
  const base = [{ value: '', label: t('rec.audio.none') }, { value: '__auto__', label: t('rec.audio.auto') }];
  // Microphones first for the microphone, the sound server's monitors (what plays) for
  // system sound; either list still offers every device.
  const all = (devices || []).map(String);
  const ordered = (loopbackFirst) => [...all.filter((d) => isLoopback(d) === loopbackFirst), ...all.filter((d) => isLoopback(d) !== loopbackFirst)];
  const label = (d) => (d === '__loopback__' ? t('rec.audio.loopback') : typeof names[d] === 'string' && names[d] ? names[d] : d);
  const row = (key, text) => {
    const fallback = key === 'systemAudioDevice' ? SYSTEM_SOUND_DEFAULT : '';
    const value = typeof s[key] === 'string' ? s[key] : fallback;
    const options = [...base, ...ordered(key === 'systemAudioDevice').map((d) => ({ value: d, label: label(d) }))];
    const opts = value && !options.some((o) => o.value === value) ? [...options, { value, label: value }] : options;
    return (
      <Field label={text}>
        <Select id={key} value={value} options={opts} title={(opts.find((o) => o.value === value) || {}).label || ''} onChange={(v) => save({ [key]: v })} />
        <Button
          disabled={!value || test?.running}
          data-ui-id={`rec.audio.test.${key}`}
          onClick={async () => {
            setTest({ running: true, key });
            try {
              // "Automatic" is what plays for system sound, the first microphone otherwise.
              const device = value === '__auto__' ? (key === 'systemAudioDevice' ? '__loopback__' : undefined) : value;
              setTest({ ...(await rec.testAudioCapture(device)), key });
            } catch (e) {
              setTest({ success: false, error: errorText(e), key });
            }
          }}
        >
          {test?.running && test.key === key ? t('rec.audio.testing') : t('rec.audio.test')}
        </Button>
      </Field>
    );
  };
  return (
    <Section title={t('rec.audio')}>
      {row('micDevice', t('rec.mic'))}
      {row('systemAudioDevice', t('rec.system'))}
      {error ? <ErrorNote error={audioListAdvice(error) ? t(audioListAdvice(error)) : t('rec.audio.unavailable', { error })} /> : null}
      {test && !test.running ? (
        test.success ? (
          <div class="status ok" data-ui-id="rec.audio.result">
            <p>{t('rec.audio.testOk', { size: formatBytes(test.file_size), device: label(test.device_tested) })}</p>
            {Array.isArray(test.levels) && test.levels.length ? <LevelMeter levels={test.levels} peak={Number(test.peak) || 0} /> : null}
          </div>
        ) : (
          <ErrorNote error={test.error || t('rec.audio.testFailed', { code: test.exit_code ?? -1, stderr: test.stderr || '' })} />
        )
      ) : null}
    </Section>
  );
}

function OutputSection() {
  const s = settings.value;
  const [ffmpeg, setFfmpeg] = useState(null);
  useEffect(() => {
    rec.checkFfmpegAvailable().then(setFfmpeg, (e) => setFfmpeg({ available: false, error: errorText(e) }));
  }, []);
  const chooseFolder = () => chooseFolderOf('recordingSavePath', t('rec.folderTitle'), s.recordingSavePath);
  return (
    <Section title={t('rec.output')}>
      <Field label={t('rec.folder')}>
        <input type="text" id="recording-folder" readOnly value={s.recordingSavePath || ''} placeholder={t('rec.folder.default')} />
        <Button icon={FolderOpen} onClick={chooseFolder}>
          {t('rec.folder.choose')}
        </Button>
      </Field>
      <Field label={t('rec.fps')}>
        <Select id="record-fps" value={String(FRAME_RATES.includes(Number(s.recordFps)) ? Number(s.recordFps) : 30)} options={FRAME_RATES.map((f) => ({ value: String(f), label: t('rec.fps.value', { fps: f }) }))} onChange={(v) => save({ recordFps: Number(v) })} />
      </Field>
      <Field label={t('rec.quality')}>
        <Select id="record-quality" value={QUALITIES.includes(s.recordQuality) ? s.recordQuality : 'high'} options={QUALITIES.map((q) => ({ value: q, label: t(`rec.quality.${q}`) }))} onChange={(v) => save({ recordQuality: v })} />
      </Field>
      <FlagField label={t('rec.countdown')} setting="recordCountdown" values={s} save={save} id="record-countdown" />
      <FlagField label={t('rec.webcam')} setting="recordWebcam" values={s} save={save} id="record-webcam" />
      <FlagField label={t('rec.hideIcons')} setting="recordHideDesktopIcons" values={s} save={save} />
      <FlagField label={t('rec.fullRange')} setting="recordFullColorRange" values={s} save={save} />
      <Field label={t('rec.systemCursor')} hint={editorDrawsCursor(s) ? t('rec.systemCursor.editor') : t('rec.systemCursor.noScheme')}>
        <Toggle
          id="record-system-cursor"
          checked={s.recordSystemCursor === true || !editorDrawsCursor(s)}
          disabled={!editorDrawsCursor(s)}
          onChange={(v) => save({ recordSystemCursor: v })}
          label={t('rec.systemCursor')}
        />
      </Field>
      <Field label={t('rec.audioOnly')}>
        <Toggle checked={s.recordAudioOnly === true} onChange={(v) => save({ recordAudioOnly: v })} label={t('rec.audioOnly')} />
        {s.recordAudioOnly === true ? <Select value={s.recordAudioFormat || 'wav'} options={['wav', 'mp3', 'aac']} onChange={(v) => save({ recordAudioFormat: v })} aria-label={t('rec.audioFormat')} /> : null}
      </Field>
      <Field label={t('rec.ffmpeg')}>
        {ffmpeg === null ? <span class="hint">…</span> : ffmpeg.available ? <span class="status ok">{t('rec.ffmpeg.ok', { path: ffmpeg.path, encoder: ffmpeg.encoder })}</span> : <ErrorNote error={ffmpeg.error || t('rec.ffmpeg.missing')} />}
      </Field>
    </Section>
  );
}

function RecentRecordings() {
  const { state, actions } = home;
  const list = state.recordings.value;
  const [present, setPresent] = useState({});
  useEffect(() => {
    if (!list.length) return;
    pathsExist(list.map((r) => r.path)).then(
      (found) => Array.isArray(found) && setPresent(Object.fromEntries(list.map((r, i) => [r.path, !!found[i]]))),
      () => {},
    );
  }, [list]);
  const open = (r) =>
    stopAndExportZoom({ videoPath: r.path, mouseLogPath: r.mouseLog || '', compositeCursor: true, offsetMs: 0 }).catch((e) => toastError(e));
  return (
    <Section title={t('rec.recent')}>
      {list.length ? null : (
        <EmptyState icon={Video} title={t('rec.recent.empty')}>
          <span id="no-recordings">{t('rec.recent.emptyHint')}</span>
        </EmptyState>
      )}
      <ul id="recordings" class="collection collection-list recordings">
        {list.slice(0, 8).map((r, i) => {
          const here = present[r.path] !== false;
          return (
            <li class={here ? 'recording' : 'recording missing'} data-path={r.path} key={r.path}>
              <span class="name" title={here ? r.path : t('rec.missing')}>
                {baseName(r.path)}
              </span>
              <span class="when">{r.at ? formatDateTime(r.at) : ''}</span>
              <Button class="open" icon={Play} disabled={!here} data-ui-id={`recordings.${i}.open`} onClick={() => open(r)}>
                {t('rec.open')}
              </Button>
              <IconButton class="reveal" icon={FolderOpen} label={t('rec.reveal')} data-ui-id={`recordings.${i}.reveal`} onClick={() => openFileLocation(r.path).catch((e) => toastError(e))} />
              <IconButton class="forget" icon={Trash2} label={t('rec.remove')} data-ui-id={`recordings.${i}.remove`} onClick={() => actions.forget(r.path)} />
            </li>
          );
        })}
      </ul>
    </Section>
  );
}


// A camera setting that is on or off and, while on, has a zoom (the member `zoomKey`
// of the setting `value`); `apply` takes the changed setting.
function ZoomCamera({ id, label, zoomLabel, hint, value, zoomKey, apply }) {
  return (
    <>
      <Field label={label} hint={hint}>
        <Toggle id={id} checked={!!value.enabled} onChange={(v) => apply({ ...value, enabled: v })} label={label} />
      </Field>
      {value.enabled ? (
        <Field label={zoomLabel}>
          <Slider min={1.2} max={4} step={0.1} value={Number(value[zoomKey]) || 2} format={(v) => `${Number(v).toFixed(1)}×`} onChange={(v) => apply({ ...value, [zoomKey]: v })} />
        </Field>
      ) : null}
    </>
  );
}

function CameraSection() {
  const s = settings.value;
  const [dz, setDz] = useState(null);
  const screen = { w: window.screen.width, h: window.screen.height };
  const deadzone = s.deadzoneCamera && typeof s.deadzoneCamera === 'object' ? s.deadzoneCamera : { enabled: false, zoom_level: 2 };
  const viewfinder = s.viewfinder && typeof s.viewfinder === 'object' ? s.viewfinder : { enabled: false, zoom: 2 };
  const applyDeadzone = async (next) => {
    await save({ deadzoneCamera: next });
    try {
      await rec.setDeadzoneConfig({ enabled: !!next.enabled, zoom_level: Number(next.zoom_level) || 2, screen_w: screen.w, screen_h: screen.h });
      setDz(await rec.getDeadzoneState());
    } catch (e) {
      toastError(e);
    }
  };
  const applyViewfinder = async (next) => {
    await save({ viewfinder: next });
    rec.setViewfinderConfig({ enabled: !!next.enabled, zoom: Number(next.zoom) || 2, screenW: screen.w, screenH: screen.h }).catch((e) => toastError(e));
  };
  useEffect(() => {
    if (deadzone.enabled) rec.getDeadzoneState().then(setDz, () => {});
  }, []);
  return (
    <Section title={t('rec.camera')}>
      <ZoomCamera id="deadzone" label={t('rec.deadzone')} zoomLabel={t('rec.deadzone.zoom')} value={deadzone} zoomKey="zoom_level" apply={applyDeadzone}
        hint={dz && dz.enabled ? t('rec.deadzone.state', { x: Math.round(dz.cam_x), y: Math.round(dz.cam_y), size: Math.round(dz.square_size) }) : null} />
      <ZoomCamera id="viewfinder" label={t('rec.viewfinder')} zoomLabel={t('rec.viewfinder.zoom')} value={viewfinder} zoomKey="zoom" apply={applyViewfinder} />
    </Section>
  );
}

function PresenterSection() {
  const [on, setOn] = useState(null);
  useEffect(() => {
    rec.getDailyModeStatus().then((v) => setOn(v === true || (v && v.enabled === true)), () => {});
  }, []);
  useEvent('daily-mode-changed', (v) => setOn(!!v));
  const s = settings.value;
  return (
    <Section title={t('rec.daily')}>
      <div class="row">
        <span class={on ? 'badge badge-ok' : 'badge'}>{on ? t('rec.daily.on') : t('rec.daily.off')}</span>
        <Button onClick={() => rec.toggleDailyMode().catch((e) => toastError(e))} data-ui-id="daily.toggle">{t('rec.daily.toggle')}</Button>
        <Button disabled={!on} onClick={() => rec.showDailyWindow().catch((e) => toastError(e))} data-ui-id="daily.show">{t('rec.daily.show')}</Button>
      </div>
      <FlagField label={t('rec.liveZoomAutoArm')} setting="liveZoomAutoArm" values={s} save={save} />
    </Section>
  );
}

function GameSection() {
  const s = settings.value;
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState(null);
  const [error, setError] = useState(null);
  const choose = () => chooseFolderOf('gameSyncFolder', t('rec.gameFolderTitle'), s.gameSyncFolder);
  const start = async () => {
    setError(null);
    try {
      await rec.startGameTelemetry(s.gameSyncFolder);
      setRunning(true);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const stop = async () => {
    setError(null);
    try {
      setResult(await rec.stopGameTelemetry());
    } catch (e) {
      setError(errorText(e));
    }
    setRunning(false);
  };
  return (
    <Section title={t('rec.game')}>
      <Field label={t('rec.game.folder')}>
        <input type="text" readOnly value={s.gameSyncFolder || ''} />
        <Button icon={FolderOpen} onClick={choose}>{t('rec.folder.choose')}</Button>
      </Field>
      <div class="row">
        <Button disabled={running || !s.gameSyncFolder} onClick={start}>{t('rec.game.start')}</Button>
        <Button disabled={!running} onClick={stop}>{t('rec.game.stop')}</Button>
        {running ? <span class="badge badge-live">{t('rec.game.running')}</span> : null}
      </div>
      {result && result.log_path ? <p class="status ok">{t('rec.game.saved', { path: result.log_path })}</p> : null}
      <ErrorNote error={error} />
    </Section>
  );
}

function Panel() {
  return (
    <>
      <RecordCard />
      <RecentRecordings />
      <AudioSection />
      <OutputSection />
      <CameraSection />
      <PresenterSection />
      <GameSection />
    </>
  );
}

export default { id: 'recording', order: 10, label: 'tab.recording', icon: Video, keys: ['record', 'home'], Panel };
