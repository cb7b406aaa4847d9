// The smooth preview's failure read into the kind the banner words in the person's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { proxyFailureKind, proxyRetryHelps } from '../../src/pages/editor/proxy-reason.js';
import strings from '../../src/pages/editor/strings.js';

test('each reason the back end gives is read into a kind with words in both languages', () => {
  const table = [
    ['proxy failed picture check: similarity 0.57 at 22.8s', 'picture'],
    ['proxy failed decode check: Invalid NAL unit size', 'picture'],
    ['proxy build already in progress for this video', 'busy'],
    ['ffmpeg not found', 'ffmpeg'],
    ['ffmpeg spawn failed: No such file or directory', 'ffmpeg'],
    ['cannot probe the source video', 'source'],
    ['proxy encode failed: Error while opening encoder', 'encode'],
    ['proxy encode failed: ffmpeg stopped making progress', 'encode'],
    ['cannot finalise proxy: No space left on device', 'disk'],
    ['cannot open the folder of the copy: Permission denied', 'disk'],
    ['something new', 'other'],
    ['', 'other'],
  ];
  for (const [error, kind] of table) {
    assert.equal(proxyFailureKind(error), kind, error);
    for (const lang of ['en', 'zh']) assert.ok(strings[lang][`editor.proxy.why.${kind}`], `${lang}: ${kind}`);
  }
  for (const lang of ['en', 'zh']) assert.match(strings[lang]['editor.proxy.failed'], /\{reason\}/);
});

test('the banner offers another try only where one can end otherwise', () => {
  const table = [
    ['picture', false],
    ['ffmpeg', false],
    ['source', false],
    ['busy', true],
    ['encode', true],
    ['disk', true],
    ['other', true],
  ];
  for (const [kind, again] of table) assert.equal(proxyRetryHelps(kind), again, kind);
});

test('the banner says once that the recording plays as it is', () => {
  for (const lang of ['en', 'zh']) {
    for (const [key, text] of Object.entries(strings[lang])) {
      if (!key.startsWith('editor.proxy.why.')) continue;
      const whole = strings[lang]['editor.proxy.failed'].replace('{reason}', text);
      const plays = lang === 'en' ? /plays the recording/g : /播放原录像/g;
      assert.equal((whole.match(plays) || []).length, 1, `${lang} ${key}: ${whole}`);
    }
  }
});
