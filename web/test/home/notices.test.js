// The program's notices for the person (an export the program's end cut off, a recording the
// last run could not move into its folder), in the page's language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { registerStrings, setLanguage } from '../../src/kit/i18n.js';
import kitStrings from '../../src/kit/strings.js';
import homeStrings from '../../src/pages/home/strings.js';
import { noticeText } from '../../src/pages/home/notice-text.js';

registerStrings('kit', kitStrings);
registerStrings('home', homeStrings);

test("an unfinished export's notice says why in the page's language; a cause it does not know stays as it came", (t) => {
  t.after(() => setLanguage('en'));
  const lost = (reason) => ({ kind: 'export-lost', video: '/v/rec.mp4', reason });
  const cases = [
    [
      lost('the display went away during the export and the program had to end before the film was finished'),
      'The last export of /v/rec.mp4 was not finished, so its film was not made: The display went away during the export, and the program had to end before the film was finished. Export it again from the editor.',
      '上次导出 /v/rec.mp4 没有完成，影片没有生成：导出过程中显示器断开了，程序不得不在影片完成之前退出。请在编辑器里重新导出。',
    ],
    [
      lost('EXPORT_EFFECTS_FAILED: The effects pass over the film failed: /v/pip.mp4: Invalid data found when processing input'),
      'The last export of /v/rec.mp4 was not finished, so its film was not made: The effects pass over the film (music, captions, sound, overlays) failed: /v/pip.mp4: Invalid data found when processing input. Export it again from the editor.',
      '上次导出 /v/rec.mp4 没有完成，影片没有生成：影片的整体特效处理（音乐、字幕、声音、叠加层）失败：/v/pip.mp4: Invalid data found when processing input。请在编辑器里重新导出。',
    ],
    [
      lost('the program ended before the film was finished (it was stopped or it crashed)'),
      'The last export of /v/rec.mp4 was not finished, so its film was not made: The program ended before the film was finished (it was stopped or it crashed). Export it again from the editor.',
      '上次导出 /v/rec.mp4 没有完成，影片没有生成：程序在影片完成之前就结束了（被强行停止或崩溃）。请在编辑器里重新导出。',
    ],
    [
      lost('Mux Step2: ffmpeg exited with 1'),
      'The last export of /v/rec.mp4 was not finished, so its film was not made: Mux Step2: ffmpeg exited with 1. Export it again from the editor.',
      '上次导出 /v/rec.mp4 没有完成，影片没有生成：Mux Step2: ffmpeg exited with 1。请在编辑器里重新导出。',
    ],
  ];
  for (const [notice, english, chinese] of cases) {
    setLanguage('en');
    assert.equal(noticeText(notice), english, notice.reason);
    setLanguage('zh');
    assert.equal(noticeText(notice), chinese, notice.reason);
  }
});

test("a recording the last run could not move into its folder: the notice says where it is and why, in the page's language", (t) => {
  t.after(() => setLanguage('en'));
  const notMoved = (why, detail = '') => ({ kind: 'recording-not-moved', folder: '/usb/Rec_1', kept: '/data/capture_1', why, detail });
  const cases = [
    [
      notMoved('unwritable', 'Read-only file system'),
      'A recording from the last run could not be moved into /usb/Rec_1: the folder cannot be written (Read-only file system). It is kept in /data/capture_1, and the program moves it there at its next start.',
      '上次运行的一段录像没能移到 /usb/Rec_1：无法写入这个文件夹（Read-only file system）。它保留在 /data/capture_1，程序下次启动时会把它移过去。',
    ],
    [notMoved('missing'), 'the folder is not there', '这个文件夹不存在'],
    [notMoved('full'), 'there is not enough free space there', '那里的剩余空间不够'],
    [notMoved('a cause of a later version'), 'the move failed', '移动失败'],
  ];
  for (const [notice, english, chinese] of cases) {
    setLanguage('en');
    assert.ok(noticeText(notice).includes(english), noticeText(notice));
    setLanguage('zh');
    assert.ok(noticeText(notice).includes(chinese), noticeText(notice));
  }
});
