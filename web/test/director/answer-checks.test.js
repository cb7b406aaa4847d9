// The checks a model's answer passes before the director takes it: the story plan's and
// the hook's shape, the narration's script, a shortening against the budgets it was
// given, slots no shorter than their minimum, and takes that never run over the next line.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  hanShare,
  languageFault,
  storyPlanFault,
  hookFault,
  linesFault,
  checkShortened,
  keepMinimumSlots,
  placeTakes,
  minSlotFor,
} from '../../src/lib/director/answer-checks.js';
import { segmentsFromReply } from '../../src/lib/director/narration.js';
import { faultText } from '../../src/lib/director/faults.js';

test('a narration in another script than its language is refused, names and game words in Latin letters are not', () => {
  const cases = [
    // [texts, lang, refused?, why]
    [['The gates open and both teams spread out.'], 'zh', true, 'English for a Chinese film'],
    [['我们先拉第一波怪。', '治疗跟不上了。'], 'zh', false, 'Chinese'],
    [['我们打 Onyxia 的时候,坦克先开 Shield Wall。'], 'zh', false, 'Chinese with English names'],
    [['用 Shadow Word: Pain 压血'], 'zh', false, 'mostly Latin words, still a Chinese line'],
    [['First line.', '第二句是中文。'], 'zh', false, 'mixed lines: the whole answer counts'],
    [['The boss opens with a cleave.'], 'en', false, 'English'],
    [['首领开场就是一记顺劈。'], 'en', true, 'Chinese for an English film'],
    [['12 / 30'], 'zh', false, 'no words to judge'],
    [['首领开场就是一记顺劈。'], 'ja', false, 'Japanese is not judged'],
  ];
  for (const [texts, lang, refused, why] of cases) assert.equal(Boolean(languageFault(texts, lang)), refused, why);
  assert.equal(hanShare('我们打 Onyxia'), 3 / 4);
  assert.match(faultText(languageFault(['We pull the first pack.'], 'zh')), /not written in Chinese as asked: 0% of its words are Chinese characters/);
});

test('the story plan and the hook must be the objects their prompts ask for', () => {
  const plans = [
    [[], /an empty list \[\], not the JSON object \{"chosen"/],
    [{}, /an empty object \{\}/],
    ['a plan in prose', /a text/],
    [{ chosen: {} }, /neither a throughline nor chapters/],
    [{ plan: { throughline: 'x' } }, /an object with "plan"/],
    [{ chosen: { throughline: 'two minutes of pressure' } }, null],
    [{ chosen: { chapters: [{ t0: 0, t1: 12, title: 'Opening' }] } }, null],
    // A Chinese film's plan in English: the draft would be written from it.
    [{ chosen: { throughline: 'A short terminal session, command by command', chapters: [{ title: 'Start' }, { title: 'End' }] } }, /^the story plan: it is not written in Chinese as asked: 0%/, 'zh'],
    [{ chosen: { throughline: '三步设好录制', chapters: [{ title: '设置 Settings' }] } }, null, 'zh'],
  ];
  for (const [answer, want, lang = 'en'] of plans) {
    const f = storyPlanFault(answer, lang);
    if (want) assert.match(faultText(f), want, JSON.stringify(answer));
    else assert.equal(f, null, JSON.stringify(answer));
  }
  const hooks = [
    [[], /not the JSON object \{"at"/],
    [{ line: 'Then it went wrong.' }, /"at" is not a time/],
    [{ at: 95, line: 'x' }, /outside the film/],
    [{ at: '9', line: 'x' }, null],
    [{ at: 9, line: 'Then it went wrong.' }, null],
    [{ at: 2, line: 'Three steps and you are set.' }, /^the hook's line: it is not written in Chinese/, 'zh'],
    [{ at: 2, line: '三步就能设好。' }, null, 'zh'],
  ];
  for (const [answer, want, lang = 'en'] of hooks) {
    const f = hookFault(answer, 78, lang);
    if (want) assert.match(faultText(f), want, JSON.stringify(answer));
    else assert.equal(f, null, JSON.stringify(answer));
  }
});

test("a writer's answer must be a list of lines with one to speak, in the film's language", () => {
  const cases = [
    [{ plan: 'x' }, 'en', /not the list of lines/],
    ['prose', 'en', /not the list of lines/],
    [[], 'en', /with no line to speak/],
    [[{ tStart: 1, narration: 'We pull.' }], 'zh', /the lines: it is not written in Chinese/],
    [{ segments: [{ tStart: 1, narration: '我们先拉怪。' }] }, 'zh', null],
  ];
  for (const [answer, lang, want] of cases) {
    const f = linesFault(answer, segmentsFromReply(answer), lang);
    if (want) assert.match(faultText(f), want, JSON.stringify(answer));
    else assert.equal(f, null, JSON.stringify(answer));
  }
});

test('a shortening is taken line by line only where it fits the budget it was given', () => {
  const long = '这一波我们先把小怪拉到墙角然后集中火力打掉再去处理首领的第二阶段转换技能同时注意治疗的蓝量和站位,不要贪刀';
  const items = [
    { i: 3, max: 28, text: long },
    { i: 7, max: 12, text: '治疗的蓝量已经见底了,坦克还得在墙角再扛一整波怪。' },
  ];
  const short3 = '先拉小怪到墙角集火,再打首领转阶段。';
  const short7 = '治疗没蓝了。';
  const cases = [
    // [answer, taken indices, fault matches]
    [[long, short7], [7], /^line \[3\]: it came back as long as it was \(\d+ characters\)$/],
    [[short3, short7], [3, 7], null],
    [[{ i: 7, text: short7 }, { i: 3, text: short3 }], [3, 7], null],
    [{ lines: [{ idx: 3, narration: short3 }, { idx: 7, narration: short7 }] }, [3, 7], null],
    [{ 3: short3, 7: short7 }, [3, 7], null],
    [[{ i: 0, text: short3 }, { i: 1, text: short7 }], [3, 7], null],
    [['[3] ' + short3, '[7] ' + short7], [3, 7], null],
    [['Pull the adds to the wall first.', short7], [7], /^line \[3\]: it is not written in Chinese/],
    [[short3, '治疗的蓝量见底了,坦克还得在墙角再扛一波。'], [3], /^line \[7\]: it is 21 characters, more than the 12 characters its slot holds$/],
    [[], [], /^line \[3\]: no shortened text came back; line \[7\]: no shortened text came back$/],
    [undefined, [], /no shortened text came back/],
  ];
  for (const [answer, taken, fault] of cases) {
    const c = checkShortened(answer, items, 'zh', '字');
    assert.deepEqual(c.taken.map((x) => x.i).sort(), taken, JSON.stringify(answer));
    if (fault) assert.match(faultText(c.fault), fault, JSON.stringify(answer));
    else assert.equal(c.fault, null, JSON.stringify(answer));
  }
  // Words count for a language of words.
  const en = checkShortened(['The tank holds the boss at the wall.'], [{ i: 0, max: 6, text: 'The tank holds the boss at the wall for another long pull.' }], 'en', 'words');
  assert.match(faultText(en.fault), /it is 8 words, more than the 6 words its slot holds/);
});

test('every spoken line keeps its minimum slot: a shorter one joins its neighbour', () => {
  assert.equal(minSlotFor('zh'), 2.5);
  assert.equal(minSlotFor('en'), 3.5);
  const segs = [
    { tStart: 0, tEnd: 1.2, narration: 'First we wait.', keep: true },
    { tStart: 1.2, tEnd: 8, narration: 'Then we pull.', keep: true },
    { tStart: 9, tEnd: 9.63, narration: 'Boss down.', keep: true },
    { tStart: 9.63, tEnd: 12, narration: '', keep: false },
    { tStart: 12, tEnd: 20, narration: 'Loot time.', keep: true },
  ];
  const { segments, joined } = keepMinimumSlots(segs, 20, 3.5);
  assert.equal(joined, 2);
  // Each joined line keeps the full stop of its first sentence.
  assert.deepEqual(segments.map((s) => [s.tStart, s.narration]), [
    [0, 'First we wait. Then we pull.'],
    [9, 'Boss down. Loot time.'],
  ]);
  const zh = keepMinimumSlots([
    { tStart: 0, tEnd: 1, narration: '先列文件。', keep: true },
    { tStart: 1, tEnd: 6, narration: '这个文件夹里有笔记。', keep: true },
    { tStart: 6, tEnd: 6.8, narration: '再看日期，', keep: true },
    { tStart: 6.8, tEnd: 12, narration: '今天星期天。', keep: true },
  ], 12, 2.5);
  assert.deepEqual(zh.segments.map((s) => s.narration), ['先列文件。这个文件夹里有笔记。', '再看日期，今天星期天。']);
  // Lines with room enough stay as they are.
  assert.equal(keepMinimumSlots(segs.slice(1, 2), 20, 3.5).joined, 0);
  // At the voice's rate a short line that fits its room stays beside what it tells; one
  // that does not, or a room under the hard floor, is still joined.
  const rate = { cpsCjk: 4.4, cpsLatin: 2.6 };
  const fitting = [
    { tStart: 0.5, tEnd: 3.2, narration: 'This is our desktop.', keep: true },
    { tStart: 3.2, tEnd: 9, narration: 'Now we open the settings.', keep: true },
  ];
  assert.equal(keepMinimumSlots(fitting, 9, 3.5, rate).joined, 0);
  const crowded = [
    { tStart: 0.5, tEnd: 3.2, narration: 'This is our desktop with every window we opened today.', keep: true },
    { tStart: 3.2, tEnd: 9, narration: 'Now we open the settings.', keep: true },
  ];
  assert.equal(keepMinimumSlots(crowded, 9, 3.5, rate).joined, 1);
  // "First we wait." has 1.2 s, under the floor; "Boss down." fits the 3 s to the next line.
  const atRate = keepMinimumSlots(segs, 20, 3.5, rate);
  assert.deepEqual(atRate.segments.map((s) => s.narration), ['First we wait. Then we pull.', 'Boss down.', '', 'Loot time.']);
});

test('a take is never laid over the next line: the next line moves when it has room, else the take is cut back and flagged', () => {
  const take = (duration) => ({ path: `/tmp/t${duration}.wav`, duration });
  const cases = [
    // [lines, starts after, durations after, flagged]
    [
      [{ tStart: 0, tEnd: 11.24, take: take(15.3) }, { tStart: 11.24, tEnd: 30, take: take(3) }, { tStart: 30, tEnd: 40, take: take(3) }],
      [0, 15.35, 30], [15.3, 3, 3], [],
    ],
    [
      [{ tStart: 0, tEnd: 11.24, take: take(15.3) }, { tStart: 11.24, tEnd: 14, take: take(2.5) }, { tStart: 14, tEnd: 40, take: take(3) }],
      [0, 11.24, 14], [11.24, 2.5, 3], [0],
    ],
    [[{ tStart: 0, tEnd: 5, take: take(4.9) }, { tStart: 5, tEnd: 9, take: take(6) }], [0, 5], [4.9, 6], [], 'the last take may run on past the film'],
  ];
  for (const [lines, starts, lens, flagged] of cases) {
    const out = placeTakes(lines.map((l) => ({ ...l, narration: 'x', keep: true })), 10);
    assert.deepEqual(out.map((l) => l.tStart), starts);
    assert.deepEqual(out.map((l) => l.take.duration), lens);
    assert.deepEqual(out.flatMap((l, k) => (l.fitNote ? [k] : [])), flagged);
    for (let k = 0; k + 1 < out.length; k++) assert.ok(out[k].tStart + out[k].take.duration <= out[k + 1].tStart + 0.05, 'no two voices at once');
  }
  const cut = placeTakes([{ tStart: 0, take: take(15.3), narration: 'x' }, { tStart: 11.24, take: take(9), narration: 'y' }], 20)[0];
  assert.equal(cut.take.cutSec, 4.06);
  assert.match(faultText(cut.fitNote), /15\.30 s even sped up to 1\.35x, but its slot is 11\.24 s: its last 4\.06 s are cut/);
});
