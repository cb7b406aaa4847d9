import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayErrorKey } from '../../src/lib/daily/day_errors.js';
import strings from '../../src/pages/daily/strings.js';

// The back end's texts as the day commands send them.
const CASES = [
  ['no folder to record the day in: choose a save folder in the settings', 'daily.err.noRootStart', {}],
  ['no folder of recorded days was found', 'daily.err.noRoot', {}],
  ['the all-day recording is already running', 'daily.err.running', {}],
  ['the all-day recording is not running', 'daily.err.notRunning', {}],
  [
    'the disk of /home/a/Videos/Velkaro/Daily/2027-01-02 has only 3.2 GB left: at 1.5 GB an hour that is 2.1 hours of recording. Make room first, or choose a save folder on another disk in the settings.',
    'daily.err.lowDisk',
    { dir: '/home/a/Videos/Velkaro/Daily/2027-01-02', free: '3.2', rate: '1.5', hours: '2.1' },
  ],
  ['there is no input log in this span', 'daily.err.noInputHere', {}],
  ['this moment was not recorded (it falls in a gap)', 'daily.err.gap', {}],
  ['this day has no manifest', 'daily.err.noManifest', {}],
  ['this day has no manifest (manifest.json), so its video segments cannot be found', 'daily.err.noManifest', {}],
  ['the frame could not be taken', 'daily.err.noFrame', {}],
  ['there is no video for this time: those minutes may still be recording (a segment is read once it is finished), or the video was cleaned up (it is kept 7 days)', 'daily.err.noVideo', {}],
  ['the clip came out empty', 'daily.err.emptyClip', {}],
  ['no folder to save in', 'daily.err.noSavePath', {}],
  ['the folder could not be made: Permission denied', 'daily.err.mkdir', { reason: 'Permission denied' }],
  ['ffmpeg not found', 'daily.err.noFfmpeg', {}],
  ['ffmpeg failed: No such file or directory', 'daily.err.ffmpeg', { reason: 'No such file or directory' }],
  ['ffmpeg failed: not done after 30 s', 'daily.err.ffmpeg', { reason: 'not done after 30 s' }],
  ['not a date: 2027-13-40', 'daily.err.badDate', { date: '2027-13-40' }],
];

test('the day commands\' error texts are known, with the parts they carry', () => {
  for (const [text, key, params] of CASES) assert.deepEqual(dayErrorKey(text), { key, params }, text);
});

test('every known error is worded in both languages, with the same parts', () => {
  const parts = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  for (const [, key, params] of CASES) {
    for (const lang of ['en', 'zh']) {
      assert.equal(typeof strings[lang][key], 'string', `${lang}:${key}`);
      assert.deepEqual(parts(strings[lang][key]), Object.keys(params).sort(), `${lang}:${key}`);
    }
    assert.doesNotMatch(strings.en[key], /[\u4e00-\u9fff]/, key);
  }
});

test('other texts are left as they came', () => {
  for (const text of ['', 'disk full', 'Refused: the path is outside the recordings folder', 'no folder of recorded days was found, was it', null, undefined]) {
    assert.equal(dayErrorKey(text), null, String(text));
  }
});
