// The bridge over a stand-in shell, the error codes, time left, settings merging, the
// store convention, a page's style sheet installer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { setShell, invoke, listen, errorText } from '../../src/kit/bridge.js';
import { parseError } from '../../src/kit/errors.js';
import { createEta, createToldCountdown } from '../../src/kit/progress.js';
import { mergeSettings } from '../../src/kit/settings.js';
import { createStore } from '../../src/kit/store.js';
import { bootLine } from '../../src/kit/boot.js';
import { resolveTheme } from '../../src/kit/theme.js';
import { workshopCreateManifestFromScheme } from '../../src/kit/commands/workshop.js';
import { styleInstaller } from '../../src/kit/dom.js';

function fakeShell(replies) {
  const calls = [];
  const handlers = new Map();
  return {
    calls,
    label: 'settings',
    assetBase: null,
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const r = replies[cmd];
      if (r instanceof Error) return Promise.reject(r.message);
      return Promise.resolve(typeof r === 'function' ? r(args) : r);
    },
    listen(name, fn) {
      handlers.set(name, fn);
      return () => handlers.delete(name);
    },
    emit(name, payload) {
      handlers.get(name)?.({ event: name, payload });
    },
    handlers,
  };
}

test('invoke passes one argument object and hands back the reply or the error text unchanged', async () => {
  const shell = fakeShell({ get_saved_settings: { a: 1 }, delete_file: new Error('Security Error: File extension is not allowed') });
  setShell(shell);
  assert.deepEqual(await invoke('get_saved_settings'), { a: 1 });
  await assert.rejects(invoke('delete_file', { path: '/x.txt' }), (e) => e === 'Security Error: File extension is not allowed');
  assert.deepEqual(shell.calls, [['get_saved_settings', {}], ['delete_file', { path: '/x.txt' }]]);
  setShell(null);
  await assert.rejects(invoke('x'), /not running inside the Velkaro shell/);
});

test('listen hands the payload to the handler until it is ended', () => {
  const shell = fakeShell({});
  setShell(shell);
  const got = [];
  const end = listen('settings-changed', (p) => got.push(p));
  shell.emit('settings-changed', { language: 'zh' });
  end();
  shell.emit('settings-changed', { language: 'en' });
  assert.deepEqual(got, [{ language: 'zh' }]);
  setShell(null);
});

test('upper-case codes are recognised by prefix; other texts stay as they are', () => {
  const cases = [
    ['EDITOR_BUSY: the hidden editor is exporting', 'EDITOR_BUSY', 'the hidden editor is exporting'],
    ['REMOTE_SESSION_NO_FULLSCREEN', 'REMOTE_SESSION_NO_FULLSCREEN', ''],
    ['NO_CHANGES', 'NO_CHANGES', ''],
    ['Command foo not found', null, 'Command foo not found'],
    ['editor_busy: lower case is no code', null, 'editor_busy: lower case is no code'],
    ['The EDITOR_BUSY: inside', null, 'The EDITOR_BUSY: inside'],
  ];
  for (const [text, code, detail] of cases) {
    const p = parseError(text);
    assert.equal(p.code, code, text);
    assert.equal(p.text, text);
    assert.equal(p.detail, detail);
  }
  assert.equal(errorText(new Error('boom')), 'boom');
});

test('time left is unknown until it can be measured and starts again when the work does', () => {
  let now = 0;
  const eta = createEta({ now: () => now, windowMs: 4000 });
  assert.equal(eta.update(0, 100), null);
  now = 1000;
  assert.equal(eta.update(10, 100), 9); // 90 left at 10 per second
  now = 3000;
  assert.equal(eta.update(5, 100), null); // went backwards: a new run
  assert.equal(eta.update(5, 0), null);
});

test('time left moves steadily through stages of different speeds and pauses', () => {
  // An export's progress as it comes: steady stretches at different speeds and pauses
  // (a stage with no progress reports) that end in a jump; [seconds, percent] reports.
  const reports = [];
  const steady = (t0, t1, p0, p1) => {
    for (let t = t0; t <= t1 + 1e-9; t += 0.5) reports.push([t, p0 + ((p1 - p0) * (t - t0)) / (t1 - t0)]);
  };
  steady(0, 3, 0, 20);
  reports.push([9, 35]); // a 6 s pause, then a jump
  steady(9.5, 20, 36, 60);
  reports.push([28, 88]); // an 8 s pause, then a jump
  steady(28.5, 32, 89, 100);
  let now = 0;
  const eta = createEta({ now: () => now });
  const shown = [];
  for (const [t, p] of reports) {
    now = t * 1000;
    const left = eta.update(p, 100);
    if (left != null && p < 100) shown.push({ left, p, t });
  }
  // Never a jump: from one report to the next it changes by at most half (or 3 s) plus the
  // time that passed.
  for (let i = 1; i < shown.length; i++) {
    const a = shown[i - 1];
    const b = shown[i];
    const dt = b.t - a.t;
    assert.ok(Math.abs(b.left - (a.left - dt)) <= Math.max(3, a.left / 2), `${a.left.toFixed(1)} -> ${b.left.toFixed(1)} s at ${b.p.toFixed(0)}%`);
  }
  assert.ok(shown.at(-1).left < 3, `${shown.at(-1).left} s left near the end`);
});

test('time left never reads 0 while work remains: a slow last stage shows the percentage, then a fresh estimate', () => {
  // A fast first stage (90% in 9 s), then a last stage that reports 2% every 4 s.
  let now = 0;
  const eta = createEta({ now: () => now });
  for (let t = 0; t <= 9; t += 0.5) (now = t * 1000), eta.update(t * 10, 100);
  const seen = [];
  for (let t = 9.5, p = 90; p < 100; t += 0.5) {
    now = t * 1000;
    if (Math.abs(t / 4 - Math.round(t / 4)) < 1e-9 && t > 9) p += 2;
    const left = p < 100 ? (Number.isInteger(t / 4) ? eta.update(p, 100) : eta.tick()) : null;
    if (p < 100) seen.push({ t, p, left });
  }
  for (const { t, p, left } of seen) assert.ok(left === null || left > 0.5, `${left} s left at ${t} s with ${p}% done`);
  const last = seen.filter((x) => x.p === 98 && x.left !== null).at(0);
  assert.ok(last && last.left >= 2, `an estimate of the 2% still to do at the last stage's pace: ${JSON.stringify(last)}`);
});

test('a time left the job tells is counted down between its reports, hidden while unknown, never down to nothing before the end', () => {
  let now = 0;
  const told = createToldCountdown({ now: () => now });
  const steps = [
    // [seconds, what the job told (undefined: a tick between reports), what is shown]
    [0, null, null],
    [1, undefined, null],
    [2, 10, 10],
    [4, undefined, 8],
    [5, 6.5, 6.5],
    [9, undefined, 2.5],
    [20, undefined, 1], // run out before the job: a second, never 0
    [21, 0, 0],
  ];
  for (const [t, left, want] of steps) {
    now = t * 1000;
    const got = left === undefined ? told.tick() : told.tell(left);
    assert.equal(got, want, `at ${t} s`);
  }
});

test('settings-changed merges the changed members; odd payloads change nothing', () => {
  const doc = { language: 'en', shortcuts: { a: 'Alt+A' } };
  assert.deepEqual(mergeSettings(doc, { language: 'zh' }), { language: 'zh', shortcuts: { a: 'Alt+A' } });
  assert.equal(mergeSettings(doc, null), doc);
  assert.equal(mergeSettings(doc, [1]), doc);
});

test('a store exposes signals and changes them only through its actions', () => {
  const store = createStore({ count: 0 }, (s) => ({ add(n) { s.count.value += n; } }));
  store.actions.add(2);
  store.actions.add(3);
  assert.equal(store.state.count.value, 5);
  assert.deepEqual(store.snapshot(), { count: 5 });
});

test('the boot line and the theme', () => {
  assert.equal(bootLine('settings'), '[Boot] #/settings js-start');
  assert.equal(resolveTheme('dark', false), 'dark');
  assert.equal(resolveTheme('system', true), 'dark');
  assert.equal(resolveTheme(undefined, false), 'light');
});

test('a scheme manifest keeps an empty Chinese name and leaves out a missing one', async () => {
  const shell = fakeShell({ workshop_create_manifest_from_scheme: '{}' });
  setShell(shell);
  await workshopCreateManifestFromScheme('Neon', 'Ann', '');
  await workshopCreateManifestFromScheme('Neon', 'Ann', undefined);
  await workshopCreateManifestFromScheme('Neon', 'Ann', '霓虹');
  assert.deepEqual(
    shell.calls.map(([, args]) => args),
    [
      { schemeName: 'Neon', schemeNameZh: '', author: 'Ann' },
      { schemeName: 'Neon', author: 'Ann' },
      { schemeName: 'Neon', schemeNameZh: '霓虹', author: 'Ann' },
    ],
  );
});

test('the refusals for lack of room, over a limit and without a file manager give their facts to the page', async () => {
  const { codedFacts } = await import('../../src/kit/errors.js');
  const cases = [
    ['LOW_DISK_SPACE: 4.0 MB free in /tmp/my videos, 30.9 MB needed', { free: 4 * 1048576, folder: '/tmp/my videos', needed: 30.9 * 1048576 }],
    ['TOO_LARGE: project file is 101711872 bytes, over the limit of 67108864 bytes', { subject: 'project file', bytes: 101711872, limit: 67108864 }],
    ['TOO_LARGE: the project holds 20001 subtitles, over the limit of 20000', { subject: 'the project', count: 20001, items: 'subtitles', limit: 20000 }],
    ['TOO_LARGE: input log holds 3000001 events, over the limit of 3000000', { subject: 'input log', count: 3000001, items: 'events', limit: 3000000 }],
    ['NO_FILE_MANAGER: /home/ann/My videos: day 2', { folder: '/home/ann/My videos: day 2' }],
    ['NO_FILE_MANAGER: ', null],
    ['NO_OPENER: /home/ann/My videos: day 2/talk_edit_16x9.mp4', { file: 'talk_edit_16x9.mp4', folder: '/home/ann/My videos: day 2' }],
    ['NO_OPENER: ', null],
    ['TOO_LARGE: something else', null],
    ['disk full', null],
  ];
  for (const [text, facts] of cases) assert.deepEqual(codedFacts(parseError(text)), facts, text);
});

test('a style installer adds its sheet once: constructed where it can be, else a style element', (t) => {
  t.after(() => {
    delete globalThis.document;
    delete globalThis.CSSStyleSheet;
  });
  styleInstaller('.a {}')(); // no document: nothing happens, nothing throws
  const appended = [];
  globalThis.document = { adoptedStyleSheets: ['kit'], head: { append: (e) => appended.push(e) }, createElement: (tag) => ({ tag }) };
  globalThis.CSSStyleSheet = class {
    replaceSync(css) {
      this.css = css;
    }
  };
  const install = styleInstaller('.b { color: red; }');
  install();
  install();
  assert.equal(document.adoptedStyleSheets.length, 2, 'one sheet added after the kit\'s');
  assert.equal(document.adoptedStyleSheets[0], 'kit');
  assert.equal(document.adoptedStyleSheets[1].css, '.b { color: red; }');
  assert.deepEqual(appended, []);
  globalThis.CSSStyleSheet = class {
    replaceSync() {
      throw new Error('no constructed sheets here');
    }
  };
  styleInstaller('.c {}')();
  assert.deepEqual(appended, [{ tag: 'style', textContent: '.c {}' }]);
  assert.equal(document.adoptedStyleSheets.length, 2);
});
