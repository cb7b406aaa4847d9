// The notice of an export the program's end cut off, in the page's language.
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
