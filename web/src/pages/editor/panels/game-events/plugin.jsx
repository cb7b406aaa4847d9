// The game events panel: finds the game's log for the recording (default place, a
// folder, the log matching the recording's time), reads its base time and player, and
// puts the review's kills, deaths, loot and quests on the timeline; crowd-control freeze
// frames and the coach's review for WoW. The events are saved with the project and are
// what `get_timeline` reports as `gameEvents`.
import { signal } from '@preact/signals';
import { Search, FolderOpen, Swords, Snowflake, GraduationCap } from 'lucide-preact';
import { t, formatSpan } from '../../../../kit/i18n.js';
import { Button, Field, Select, Slider, Progress, toast, toastError } from '../../../../kit/ui.jsx';
import * as cmd from '../../../../kit/commands/game.js';
import { OpError } from '../../../../lib/edit-model/registry.js';
import { eventsFromReview, visibleEvents, GAME_TYPES } from '../../../../lib/game-events/events.js';
import { baseName } from '../../../../lib/edit-model/document.js';
import { registerPlugin } from '../../plugins.js';
import { useModel, createJob, Marks, pickFile } from '../common.jsx';
import strings from './strings.js';

const review = createJob();
const ui = signal({ gameType: 'wow', head: '', player: '', minScore: 40, coach: null });
const COLORS = { kill: '#e5484d', death: '#6f6e77', loot: '#ffb224', quest: '#30a46c', cc: '#0090ff', other: '#8e4ec6' };
const isObj = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const pathOf = (r) => (typeof r === 'string' ? r : r && (r.path || r.logPath)) || '';

function install(r) {
  r.defineField('gameLog', { defaults: () => null, normalize: (v) => (isObj(v) && typeof v.path === 'string' ? v : null) });
  r.defineField('gameEvents', { defaults: () => [], normalize: (v) => (Array.isArray(v) ? v.filter((e) => isObj(e) && Number.isFinite(e.t)) : []) });
  r.defineOp('set_game_log', {
    label: 'Game log',
    apply(doc, op) {
      if (op.path === '' || op.path == null) {
        doc.gameLog = null;
        doc.gameEvents = [];
        return { removed: true };
      }
      if (typeof op.path !== 'string') throw new OpError('set_game_log: "path" must be text');
      doc.gameLog = { path: op.path, gameType: GAME_TYPES.includes(op.gameType) ? op.gameType : 'wow', ...(op.player ? { player: String(op.player) } : {}), ...(Number.isFinite(op.baseMs) ? { baseMs: op.baseMs } : {}) };
      return { path: op.path };
    },
  });
  r.defineOp('set_game_events', {
    label: 'Game events',
    apply(doc, op) {
      if (!Array.isArray(op.events)) throw new OpError('set_game_events: "events" must be a list');
      doc.gameEvents = op.events;
      return { events: op.events.length };
    },
  });
  // The editor's own `gameEvents` member reads the same list with the same filter.
  r.defineTimelinePart((doc, { args }) => {
    const min = Number.isFinite(Number(args.gameEventsMinScore)) ? Number(args.gameEventsMinScore) : 40;
    const limit = Number.isFinite(Number(args.gameEventsLimit)) ? Math.max(0, Math.floor(Number(args.gameEventsLimit))) : 300;
    const shown = visibleEvents(doc.gameEvents, min).slice(0, limit);
    return { gameEvents: shown, gameEventsInfo: { total: doc.gameEvents.length, threshold: min, returned: shown.length }, ...(doc.gameLog ? { gameLog: doc.gameLog } : {}) };
  });
}

async function chooseLog(store, how) {
  const m = store.actions.model();
  const u = ui.value;
  try {
    let path = '';
    if (how === 'detect') path = pathOf(await cmd.detectDefaultGameLogPath(u.gameType));
    else if (how === 'dir' || how === 'time') {
      const dir = await pickFile({ title: t('game.pickDir'), directory: true });
      if (!dir) return;
      if (how === 'time') path = pathOf(await cmd.findGameLogByVideoTime(u.gameType, dir, m.doc.sourcePath));
      else if (u.gameType === 'wow') path = pathOf(await cmd.locateWowLatestLogFromDir(dir));
      else path = pathOf(await cmd.locateGameLogFromDir(u.gameType, dir));
    }
    if (!path) throw new Error(t('game.noLog'));
    let player = '';
    try {
      const p = await cmd.extractPlayerNameFromLog(path, u.gameType);
      player = typeof p === 'string' ? p : (p && p.name) || '';
    } catch {
      player = '';
    }
    let head = '';
    try {
      const h = await cmd.readTextFileHead(path, 6);
      head = Array.isArray(h) ? h.join('\n') : String(h || '');
    } catch {
      head = '';
    }
    ui.value = { ...ui.value, head, player };
    store.actions.apply([{ op: 'set_game_log', path, gameType: u.gameType, player }], { label: 'Game log' });
  } catch (e) {
    toastError(e);
  }
}

async function baseTime(m) {
  const log = m.doc.gameLog;
  try {
    return Number(await cmd.getLogBaseTimeByVideo(m.doc.sourcePath));
  } catch {
    return Number(await cmd.getLogBaseTime(log.path));
  }
}

const reviewArgs = async (m) => ({
  logPath: m.doc.gameLog.path,
  baseSystemTimeMs: await baseTime(m),
  videoDurationMs: Math.round(m.doc.duration * 1000),
  tzOffsetMinutes: -new Date().getTimezoneOffset(),
});

async function readEvents(m) {
  return review.start(async () => {
    const r = await cmd.wowLogReview(await reviewArgs(m));
    if (!r) throw new Error(t('game.noReview'));
    const events = eventsFromReview(r, m.doc.duration);
    m.apply([{ op: 'set_game_events', events }], { label: 'Game events' });
    return events.length;
  });
}

async function teach(m) {
  try {
    const args = { ...(await reviewArgs(m)), playerName: m.doc.gameLog.player || ui.value.player || '', knownHasTrinket: false };
    const r = await cmd.wowTeachMoments(args);
    const list = Array.isArray(r) ? r : (r && (r.moments || r.freezes)) || [];
    const ops = list
      .map((x) => Number(x.t ?? x.time ?? x.videoSec ?? (x.videoMs != null ? x.videoMs / 1000 : NaN)))
      .filter((x) => Number.isFinite(x) && x >= 0 && x <= m.doc.duration)
      .map((x) => ({ op: 'add_highlight', t: x, dur: 1.5, zoom: 1.5, freeze: true }));
    if (ops.length) m.apply(ops, { label: 'Crowd-control freeze frames' });
    toast(t('game.teachDone', { n: ops.length }));
  } catch (e) {
    toastError(e);
  }
}

async function coach(m) {
  try {
    const r = await cmd.coachDecisionReview({ ...(await reviewArgs(m)), playerName: m.doc.gameLog.player || '', events: m.doc.gameEvents });
    ui.value = { ...ui.value, coach: r };
  } catch (e) {
    toastError(e);
  }
}

function GamePanel({ store }) {
  const m = useModel(store);
  if (!m) return null;
  const u = ui.value;
  const log = m.doc.gameLog;
  const job = review.signal.value;
  const shown = visibleEvents(m.doc.gameEvents, u.minScore);
  const wow = (log ? log.gameType : u.gameType) === 'wow';
  return (
    <div class="pn" data-ui-id="game.panel">
      <Field label={t('game.type')}>
        <Select value={u.gameType} options={GAME_TYPES} onChange={(v) => (ui.value = { ...u, gameType: v })} data-ui-id="game.type" />
      </Field>
      <p class="mono" title={log ? log.path : ''}>{log ? baseName(log.path) : t('game.noLog')}{log && log.player ? ` · ${log.player}` : ''}</p>
      <div class="row">
        <Button icon={Search} onClick={() => chooseLog(store, 'detect')} data-ui-id="game.detect">{t('game.detect')}</Button>
        <Button icon={FolderOpen} onClick={() => chooseLog(store, 'dir')} data-ui-id="game.dir">{t('game.pickDir')}</Button>
        {u.gameType === 'wow' ? <Button onClick={() => chooseLog(store, 'time')} data-ui-id="game.byTime">{t('game.byTime')}</Button> : null}
      </div>
      {u.head ? <pre class="mono muted" style={{ whiteSpace: 'pre-wrap', maxHeight: '80px', overflow: 'auto' }} title={t('game.peek')}>{u.head}</pre> : null}
      {log && wow ? (
        <div class="row">
          <Button kind="primary" icon={Swords} busy={job.state === 'running'} onClick={() => readEvents(m).catch(() => {})} data-ui-id="game.review">{t('game.review')}</Button>
          <Button icon={Snowflake} onClick={() => teach(m)} data-ui-id="game.teach">{t('game.teach')}</Button>
          <Button icon={GraduationCap} disabled={!m.doc.gameEvents.length} onClick={() => coach(m)} data-ui-id="game.coach">{t('game.coach')}</Button>
        </div>
      ) : null}
      {job.state === 'running' ? <Progress value={50} label={t('game.reviewing')} /> : null}
      {job.state === 'failed' ? <p class="err" role="alert">{job.error}</p> : null}
      {m.doc.gameEvents.length ? (
        <>
          <Field label={t('game.minScore')}>
            <Slider min={0} max={100} step={5} value={u.minScore} onChange={(v) => (ui.value = { ...ui.value, minScore: v })} data-ui-id="game.minScore" />
          </Field>
          <p class="muted">{t('game.events', { n: shown.length })}</p>
          <ul class="pn-list">
            {shown.slice(0, 200).map((e, i) => (
              <li key={i} class="pn-item">
                <span class="mono" onClick={() => store.actions.seek(e.t)}>{formatSpan(e.t)}</span>
                <span>{e.kind} · {e.label}</span>
                <span class="muted">{e.score}</span>
              </li>
            ))}
          </ul>
        </>
      ) : log ? <p class="muted">{t('game.noEvents')}</p> : null}
      {u.coach ? <pre class="mono" style={{ whiteSpace: 'pre-wrap', maxHeight: '160px', overflow: 'auto' }}>{typeof u.coach === 'string' ? u.coach : JSON.stringify(u.coach, null, 1)}</pre> : null}
    </div>
  );
}

function GameTrack({ view, store }) {
  const m = useModel(store);
  if (!m || !m.doc.gameEvents.length) return null;
  const pins = visibleEvents(m.doc.gameEvents, ui.value.minScore).map((e, i) => ({ id: `g${i}`, t: e.t, label: `${e.kind} · ${e.label}`, color: COLORS[e.kind] }));
  return <Marks view={view} pins={pins} uiPrefix="timeline.game" onPick={(p) => store.actions.seek(p.t)} />;
}

registerPlugin({
  id: 'game-events',
  order: 80,
  install,
  Track: GameTrack,
  trackLabel: 'game.track',
  Panel: GamePanel,
  panelLabel: 'game.panel',
  strings,
});
