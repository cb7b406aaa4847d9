// The combat-log review's notes reach the rules that need them: a game run over an edit
// (a 60 s recording with 20-30 s cut out) sends the text rules and the ending callback the
// review's lines among the parsed game events, on the film's clock like the kills and
// deaths beside them; a note inside the cut is left out with the kill it speaks of.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { clockArgs } from '../../src/lib/director/film-clock.js';
import { buildTimeMap } from '../../src/lib/timeline/time-map.js';
import { ZH_REPLIES, fakeBackend, fakeModel } from './fakes.js';

// What the log parser answers for a rogue's recording: its own events and, merged among
// them, the review's moments (the texts the review writes).
const ONE_STAR = '日志复盘:这下 1 星就打出刺骨,打在还有 80% 血的 Foe 身上,还剩 62% 血,没打死(这段终结技平均 3.0 星)';
const PAIR =
  '日志复盘·对照:同一招刺骨打了两回 —— 之前那次1 星打在还有 80% 血的 Foe 身上,打完还剩 62%;这一次5 星打在只剩 30% 血的 Other 身上,直接收掉。这一对差在这一下的伤害:1 星那下只打掉 18%,收不掉还有 30% 血的目标;5 星这下至少打掉了 30%';
const DEATH = '日志复盘·死因:0:52 阵亡：4.0 秒从 95% 血掉到 0;Foe 900;期间没有吃到治疗;这段时间你没放技能';
const SUMMARY = '战斗日志复盘:交战 2 场、击杀 2、阵亡 1、秒伤 210.5、总伤害 9000、承受伤害 4000、打断 0(对手读条 3 次)';
const COACH = '战斗复盘:开局交了爆发;老毛病:控制链断了';
const EVENTS = [
  { t_ms: 0, event_type: 'situation', description: '你的专精:敏锐', score: 40 },
  { t_ms: 12000, event_type: 'situation', description: ONE_STAR, score: 55 },
  { t_ms: 15500, event_type: 'kill', description: 'killed Other', score: 80, is_opponent: false },
  { t_ms: 15500, event_type: 'situation', description: PAIR, score: 58 },
  { t_ms: 24000, event_type: 'kill', description: 'killed Third', score: 80, is_opponent: false },
  { t_ms: 24000, event_type: 'situation', description: '战斗复盘:被剪掉的那一架', score: 60 },
  { t_ms: 40000, event_type: 'situation', description: COACH, score: 60 },
  { t_ms: 52000, event_type: 'death', description: 'Me died', score: 90, is_opponent: false },
  { t_ms: 52000, event_type: 'situation', description: DEATH, score: 85 },
  { t_ms: 55000, event_type: 'situation', description: SUMMARY, score: 70 },
  { t_ms: 56000, event_type: 'situation', description: '对面读条:日志复盘', score: 30 },
];

const INPUT = {
  videoPath: '/rec/rogue.mp4',
  duration: 60,
  style: 'game',
  lang: 'zh',
  brief: 'a rogue in the arena',
  game: { isGame: true, log: { logPath: '/rec/WoWCombatLog.txt', baseSystemTimeMs: 1700000000000, playerName: 'Me', gameType: 'wow', tzOffsetMinutes: 0 } },
  voiced: false,
};

async function runTo(input, events) {
  const be = fakeBackend({ parse_game_combat_log: () => events, ai_director_scan: () => ({ schemaVersion: '0.1', video: { duration: 60 }, events: [], scenes: [], trackers: [], cutscenes: [], keyframes: [], motion: {}, fullFrames: [] }) });
  const run = createDirectorRun({ steps: directorSteps(), invoke: be.invoke, model: fakeModel(ZH_REPLIES), input });
  const end = await run.runAll({ until: 'review' });
  assert.equal(end.status, 'done', JSON.stringify(end.steps.filter((s) => s.error).map((s) => [s.id, s.error])));
  const payload = (name) => be.calls.find((c) => c.cmd === name)?.args.payload;
  return { rules: payload('director_text_rules'), ending: payload('director_ending_callback') };
}

test('the text rules and the ending callback get the review notes on the film, those inside a cut left out like its kills', async () => {
  const edited = { ...INPUT, clock: clockArgs(buildTimeMap({ duration: 60, kept: [[0, 20], [30, 60]] })) };
  const { rules, ending } = await runTo(edited, EVENTS);
  const film = [
    [12, ONE_STAR],
    [15.5, PAIR],
    [30, COACH],
    [42, DEATH],
    [45, SUMMARY],
  ];
  assert.deepEqual(rules.reviewNotes, film);
  // the kills beside them on the same clock: the one inside the cut gone with its note
  assert.deepEqual(rules.killTimes, [15.5]);
  assert.deepEqual(rules.deathTimes, [42]);
  assert.deepEqual(ending.reviewNotes, film);
});

test('without an edit the notes keep the recording’s seconds; a log without review lines sends none', async () => {
  const { rules, ending } = await runTo(INPUT, EVENTS);
  assert.deepEqual(rules.reviewNotes.map(([t]) => t), [12, 15.5, 24, 40, 52, 55]);
  assert.equal(rules.reviewNotes[2][1], '战斗复盘:被剪掉的那一架');
  assert.deepEqual(ending.reviewNotes, rules.reviewNotes);

  const plain = await runTo(INPUT, EVENTS.filter((e) => !/复盘:|复盘·/.test(e.description) || e.description.startsWith('对面')));
  assert.equal('reviewNotes' in plain.rules, false);
  assert.deepEqual(plain.rules.killTimes, [15.5, 24]);
  assert.deepEqual(plain.ending.reviewNotes, []);
});
