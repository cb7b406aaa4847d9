// What the recording shows, as the director's checks read it: a terminal session (six
// commands typed, their output on the screen, the typing in the input log) narrated by a
// model stand-in, through the real program's scan, rule passes, review, slot fit and film
// check. A line that says what the screen shows in another form ("Sun Jan 3" for "a Sunday
// in January", "14M" for "14 MB", "Python 3.12.1" for "Python 3.12") is never called made
// up, nor an ordinary word; a line that invents a bank transfer is named on its line and
// in the film check, which then stops the export. The film review is given the same facts
// and told the narration's own language. In English and in Chinese.
// Runs when VELKARO_APP_BIN and VELKARO_STANDIN_DIR are set (the build's test registration
// sets them), and is skipped otherwise.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { createDirectorRun } from '../../src/lib/director/run.js';
import { directorSteps } from '../../src/lib/director/steps.js';
import { createModelClient } from '../../src/lib/ai/client.js';
import { readModelSettings } from '../../src/lib/ai/settings.js';
import { startModelStandin } from '../ai/model-standin.js';
import { startProgram, skip, TERMINAL_SEC } from './program.js';

let program, page, video;

before(async () => {
  if (skip) return;
  program = await startProgram({ prefix: 'velkaro_claims_', video: 'terminal.mp4', terminal: true });
  ({ page, video } = program);
});

after(async () => {
  await program?.close();
});

const plan = (title) => JSON.stringify({ chosen: { throughline: title, chapters: [{ t0: 0, t1: TERMINAL_SEC, title }] } });

const FILMS = {
  en: {
    replies: [
      { match: 'planning the narration', reply: plan('A terminal session, command by command') },
      { match: 'Find the opening hook', reply: '{"at": 7, "line": "Then the date.", "why": "the date shows"}' },
      { match: 'opening line', reply: 'A short look at a terminal.' },
      { match: 'Review this', reply: '[]' },
      { match: 'too long for their time slots', reply: '[]' },
    ],
    // The first line is too short for its slot and is joined to the second.
    lines: [
      { tStart: 0.5, tEnd: 1.9, narration: 'Here are the files.' },
      { tStart: 1.9, tEnd: 3.9, narration: 'This is the first command.' },
      { tStart: 4.2, tEnd: 6.8, narration: 'The photos take 14 MB.' },
      { tStart: 7.2, tEnd: 9.8, narration: 'It is a Sunday in January.' },
      { tStart: 10.2, tEnd: 13.8, narration: 'The notes say buy milk.' },
      { tStart: 14.2, tEnd: 17.8, narration: 'Python 3.12 is installed.' },
      { tStart: 18.2, tEnd: 23.5, narration: 'Then 250 dollars go to Kovacs at the bank.' },
    ],
    joined: 'Here are the files. This is the first command.',
    shown: ['The photos take 14 MB.', 'It is a Sunday in January.', 'Python 3.12 is installed.'],
    invented: { text: 'Then 250 dollars go to Kovacs at the bank.', words: ['250', 'Kovacs'] },
    langName: 'English',
  },
  zh: {
    replies: [
      { match: 'planning the narration', reply: plan('一段终端操作，一条命令接一条') },
      { match: 'Find the opening hook', reply: '{"at": 7, "line": "再看日期。", "why": "the date shows"}' },
      { match: 'opening line', reply: '来看一段终端操作。' },
      { match: 'Review this', reply: '[]' },
      { match: 'too long for their time slots', reply: '[]' },
    ],
    lines: [
      { tStart: 0.5, tEnd: 1.6, narration: '先列文件。' },
      { tStart: 1.6, tEnd: 3.9, narration: '这是第一条命令。' },
      { tStart: 4.2, tEnd: 6.8, narration: '照片占了 14 MB。' },
      { tStart: 7.2, tEnd: 9.8, narration: '今天是 2027 年 1 月 3 日，星期天。' },
      { tStart: 10.2, tEnd: 13.8, narration: '笔记上写着买牛奶。' },
      { tStart: 14.2, tEnd: 17.8, narration: '装的是 Python 3.12。' },
      { tStart: 18.2, tEnd: 23.5, narration: '然后给 Kovacs 转了 250 块钱。' },
    ],
    joined: '先列文件。这是第一条命令。',
    shown: ['照片占了 14 MB。', '今天是 2027 年 1 月 3 日，星期天。', '装的是 Python 3.12。'],
    invented: { text: '然后给 Kovacs 转了 250 块钱。', words: ['Kovacs', '250'] },
    langName: 'Simplified Chinese',
  },
};

async function runFilm(lang) {
  const f = FILMS[lang];
  const stand = await startModelStandin({ replies: [...f.replies, { reply: JSON.stringify(f.lines) }] });
  try {
    const settings = readModelSettings({ apiKey: '', aiModel: { provider: 'local', baseUrl: `${stand.url}/v1`, model: 'standin-1', stream: false } });
    const run = createDirectorRun({
      steps: directorSteps(),
      invoke: (cmd, args) => page.call(cmd, args),
      model: createModelClient({ settings, fetch: globalThis.fetch }),
      input: {
        videoPath: video,
        duration: TERMINAL_SEC,
        style: 'talkthrough',
        lang,
        brief: lang === 'zh' ? '终端里的几条命令' : 'a few commands in a terminal',
        cps: lang === 'zh' ? 4.4 : 2.6,
        voiced: false,
        tracePath: path.join(program.recordings, `terminal_${lang}_draft_trace.json`),
      },
    });
    const end = await run.runAll();
    assert.equal(end.status, 'done', end.steps.filter((s) => s.error).map((s) => `${s.id}: ${s.error}`).join('\n'));
    return { run, end, prompts: stand.requests.map((r) => r.prompt) };
  } finally {
    await stand.close();
  }
}

for (const lang of ['en', 'zh']) {
  test(`${lang}: what the terminal shows is never called made up, the invented bank transfer is named on its line and stops the export`, { skip, timeout: 240000 }, async () => {
    const f = FILMS[lang];
    const { run, end, prompts } = await runFilm(lang);
    // The review is told of the made-up words of the invented line only.
    const review = prompts.find((p) => p.startsWith('Review this'));
    assert.ok(review, 'the review was asked');
    const flags = [...review.matchAll(/^#(\d+) NOT IN THE RECORDING (.*)$/gm)].map((m) => m[2]);
    assert.equal(flags.length, 1, flags.join('\n'));
    for (const w of f.invented.words) assert.ok(flags[0].includes(`「${w}」`), flags[0]);
    assert.ok(!/「(This|Here|It|Sunday|January|Python|MB|14|3\.12|2027)」/.test(flags[0]), flags[0]);

    // The two short lines are one, with both full stops; each line says what the checks found.
    const fit = run.output('fit').segments.filter((s) => s.keep !== false && s.narration);
    assert.ok(fit.some((s) => s.narration === f.joined), JSON.stringify(fit.map((s) => s.narration)));
    for (const text of [f.joined, ...f.shown]) {
      const seg = fit.find((s) => s.narration === text);
      assert.ok(seg, `${text} is in the film: ${JSON.stringify(fit.map((s) => s.narration))}`);
      assert.equal(seg.unsupported, undefined, `${text}: ${JSON.stringify(seg.unsupported)}`);
    }
    const invented = fit.find((s) => s.narration === f.invented.text);
    assert.ok(invented, JSON.stringify(fit.map((s) => s.narration)));
    assert.deepEqual(invented.unsupported, f.invented.words);

    // The film check names it at its line and the verdict is to fix it first.
    const { report, blocking } = run.output('check');
    const found = report.issues.filter((i) => i.kind === 'unsupported_claim');
    assert.equal(found.length, 1, JSON.stringify(report.issues));
    assert.ok(Math.abs(found[0].at - invented.tStart) < 0.6, JSON.stringify([found[0], invented.tStart]));
    for (const w of f.invented.words) assert.ok(found[0].say.includes(w), found[0].say);
    assert.equal(report.verdict, 'fix');
    assert.ok(blocking.some((i) => i.kind === 'unsupported_claim'));

    // The film review of this film is given what the recording shows, and the language its
    // narration is in, also when the check's request names only the interface's language.
    const film = end.steps.find((s) => s.id === 'check').calls.find((c) => c.name === 'film_precheck').args.payload;
    for (const asked of [film, { ...film, lang: 'en', narrationLang: undefined }]) {
      const prompt = await page.call('film_review_prompt', { payload: asked });
      assert.ok(!prompt.includes('no log for this recording'), prompt);
      assert.match(prompt, /Sun Jan 3 13:20:27 UTC 2027/);
      assert.match(prompt, /python3 --version/);
      assert.match(prompt, new RegExp(`written in ${f.langName}\\.`));
    }
  });
}
