import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dayErrorKey } from '../../src/lib/daily/day_errors.js';
import strings from '../../src/pages/daily/strings.js';

// The back end's texts as the day commands send them.
const CASES = [
  ['找不到落盘目录:请在设置里指定录制保存路径', 'daily.err.noRootStart', {}],
  ['找不到落盘目录', 'daily.err.noRoot', {}],
  ['全天记录已经在跑了', 'daily.err.running', {}],
  ['全天记录没有在跑', 'daily.err.notRunning', {}],
  [
    '/home/a/Videos/Velkaro/Daily/2027-01-02 所在磁盘只剩 3.2 GB,按 1.5 GB/小时只够录 2.1 小时。先腾空间,或在设置里把录制保存路径改到别的盘。',
    'daily.err.lowDisk',
    { dir: '/home/a/Videos/Velkaro/Daily/2027-01-02', free: '3.2', rate: '1.5', hours: '2.1' },
  ],
  ['这一段里没有输入记录', 'daily.err.noInputHere', {}],
  ['这个时刻没录到(落在空洞里)', 'daily.err.gap', {}],
  ['这一天没有清单', 'daily.err.noManifest', {}],
  ['这一天没有清单(manifest.json),没法定位视频段', 'daily.err.noManifest', {}],
  ['抽帧失败', 'daily.err.noFrame', {}],
  ['这段时间没有对应的视频 —— 那几分钟可能还在录(正在写的段要等它切完才读得了),或者视频已被清理(只保留 7 天)', 'daily.err.noVideo', {}],
  ['切出来是空的', 'daily.err.emptyClip', {}],
  ['找不到保存路径', 'daily.err.noSavePath', {}],
  ['建目录失败: Permission denied', 'daily.err.mkdir', { reason: 'Permission denied' }],
  ['找不到 ffmpeg', 'daily.err.noFfmpeg', {}],
  ['ffmpeg not found', 'daily.err.noFfmpeg', {}],
  ['ffmpeg 起不来: No such file or directory', 'daily.err.ffmpeg', { reason: 'No such file or directory' }],
  ['ffmpeg 失败: 超过 30 秒没结束', 'daily.err.ffmpeg', { reason: '超过 30 秒没结束' }],
  ['日期不对: 2027-13-40', 'daily.err.badDate', { date: '2027-13-40' }],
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
  for (const text of ['', 'disk full', 'Refused: the path is outside the recordings folder', '找不到落盘目录了吗', null, undefined]) {
    assert.equal(dayErrorKey(text), null, String(text));
  }
});
