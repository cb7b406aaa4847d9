// An export's failures as the back end words them, in the page's language with their
// particulars; the forms the page reads are the ones the back end writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { t, registerStrings } from '../../src/kit/i18n.js';
import { exportFailureText } from '../../src/kit/export-failures.js';
import kitStrings from '../../src/kit/strings.js';

registerStrings('kit', kitStrings);
const en = (key, params) => t(key, params, 'en');
const zh = (key, params) => t(key, params, 'zh');

test("the export's failures are worded in English and Chinese with their folder, file and the system's own words", () => {
  const cases = [
    [
      'EXPORT_NOT_DELIVERED: The film could not be delivered: Permission denied',
      'The finished film could not be put in its folder: Permission denied',
      '完成的影片没能放进目标文件夹：Permission denied',
    ],
    [
      'EXPORT_EFFECTS_FAILED: The effects pass over the film failed: /v/pip.mp4: Invalid data found when processing input',
      'The effects pass over the film (music, captions, sound, overlays) failed: /v/pip.mp4: Invalid data found when processing input',
      '影片的整体特效处理（音乐、字幕、声音、叠加层）失败：/v/pip.mp4: Invalid data found when processing input',
    ],
    [
      'EXPORT_NO_WORK_FOLDER: The export could not make its working folder: /v: Read-only file system; /d/export-work: No space left on device',
      'The export could not make its working folder: /v: Read-only file system; /d/export-work: No space left on device',
      '导出无法创建工作文件夹：/v: Read-only file system; /d/export-work: No space left on device',
    ],
    // What failed when the disk filled is worded too when it is known, kept when not.
    [
      'EXPORT_DISK_FULL: The disk holding /home/ann/My videos (2) is full: the export could not be finished (Concat failed!)',
      'The disk holding /home/ann/My videos (2) is full, so the film could not be finished. Free some space or choose another folder. (The parts of the film could not be joined.)',
      '/home/ann/My videos (2) 所在的磁盘已满，影片没能完成。请腾出空间或换一个文件夹。（影片的各段没能拼接起来。）',
    ],
    [
      'EXPORT_DISK_FULL: The disk holding /v is full: the export could not be finished (Mux Step2: ffmpeg exited with 1 (x))',
      'The disk holding /v is full, so the film could not be finished. Free some space or choose another folder. (Mux Step2: ffmpeg exited with 1 (x))',
      '/v 所在的磁盘已满，影片没能完成。请腾出空间或换一个文件夹。（Mux Step2: ffmpeg exited with 1 (x)）',
    ],
    [
      "EXPORT_SEGMENT_FAILED: segment 2/3 failed: Can't read video info",
      'Part 2 of 3 of the film could not be made: The recording cannot be read: it is missing, unfinished or damaged.',
      '影片第 2 段（共 3 段）没能生成：无法读取录像：文件不存在、没有录完或已损坏。',
    ],
    [
      'EXPORT_SEGMENT_FAILED: segment 1/2 failed: The input log cannot be read: line 7',
      'Part 1 of 2 of the film could not be made: The input log cannot be read: line 7',
      '影片第 1 段（共 2 段）没能生成：The input log cannot be read: line 7',
    ],
    ['EXPORT_NO_FOLDER: Folder not found: /media/usb/films', 'The folder /media/usb/films is not there: choose another folder for the film.', '文件夹 /media/usb/films 不存在：请为影片另选一个文件夹。'],
    [
      'EXPORT_NOT_WRITABLE: The film /srv/share: old/rec_edit_16x9.mp4 cannot be written: Read-only file system',
      'The film /srv/share: old/rec_edit_16x9.mp4 cannot be written: Read-only file system. Choose a folder you may write to.',
      '无法写入影片 /srv/share: old/rec_edit_16x9.mp4：Read-only file system。请选择一个可以写入的文件夹。',
    ],
    [
      'EXPORT_FOLDER_REFUSED: Refused: /srv/films is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)',
      'The program may not save the film there: Refused: /srv/films is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog). Choose the folder in the folder dialog, or use one inside the recordings folder.',
      '程序不能把影片保存到那里：Refused: /srv/films is outside the folders this program may use (its data, the recordings, files and folders chosen in a dialog)。请在文件夹对话框中选择文件夹，或使用录像文件夹里的文件夹。',
    ],
    ["Can't read video info", 'The recording cannot be read: it is missing, unfinished or damaged.', '无法读取录像：文件不存在、没有录完或已损坏。'],
    ['FFmpeg not found', 'FFmpeg is not installed: install it (sudo apt install ffmpeg) and export again.', '没有安装 FFmpeg：请安装（sudo apt install ffmpeg）后再导出。'],
    ['Dissolve concat failed!', 'The parts of the film could not be joined with their transitions.', '影片的各段没能带着转场拼接起来。'],
    ['An export is already running', 'An export is already running: wait for it to end, or cancel it.', '已有一个导出正在进行：请等它结束，或先取消它。'],
    ['An export is already running — poll export {"action":"status"}.', 'An export is already running: wait for it to end, or cancel it.', '已有一个导出正在进行：请等它结束，或先取消它。'],
    ['No pending export', 'No recording was handed to the export: open the recording in the editor again.', '没有交给导出的录像：请在编辑器中重新打开录像。'],
    [
      'the display went away during the export and the program had to end before the film was finished',
      'The display went away during the export, and the program had to end before the film was finished.',
      '导出过程中显示器断开了，程序不得不在影片完成之前退出。',
    ],
    ['the finished film was lost in the finishing steps', 'The finished film went missing during the last steps.', '完成的影片在最后几步中丢失了。'],
    ['internal error: bad_alloc', 'The export stopped on an internal error: bad_alloc', '导出因内部错误停止：bad_alloc'],
    ['The export failed', "The export failed without saying why: the program's log tells more.", '导出失败，但没有给出原因：程序日志里有更多信息。'],
  ];
  for (const [text, english, chinese] of cases) {
    assert.equal(exportFailureText(text, en), english, text);
    assert.equal(exportFailureText(text, zh), chinese, text);
  }
});

test('a text the page does not know, or a code whose text is not in its form, is shown as it came', () => {
  for (const text of [
    'the outro video /v/end.mp4 cannot be read: no picture was found in it',
    'EXPORT_DISK_FULL: somewhere is full',
    'EXPORT_SEGMENT_FAILED: segment two failed',
    'LOW_DISK_SPACE: 3.6 MB free in /videos, 120.0 MB needed',
    'EDITOR_BUSY: exporting for an agent',
    'cancelled',
    '',
  ])
    assert.equal(exportFailureText(text, zh), '', text);
});

// Each form the page reads is written so by the back end: a changed sentence there would
// leave the person with English again.
test('the codes, leads and whole texts the page words are the ones the export writes', () => {
  const read = (p) => readFileSync(new URL(`../../../src/${p}`, import.meta.url), 'utf8');
  const sources = ['export/workflow/workflow.cpp', 'export/workflow/export_commands.cpp', 'export/segment/segment.cpp', 'export/cards/join.cpp', 'app/main.cpp'].map(read).join('\n');
  const codes = read('export/records/export_records.h');
  for (const code of ['EXPORT_NOT_DELIVERED', 'EXPORT_EFFECTS_FAILED', 'EXPORT_NO_WORK_FOLDER', 'EXPORT_DISK_FULL', 'EXPORT_SEGMENT_FAILED', 'EXPORT_NO_FOLDER', 'EXPORT_NOT_WRITABLE', 'EXPORT_FOLDER_REFUSED'])
    assert.ok(codes.includes(`"${code}"`), code);
  for (const said of [
    '"The film could not be delivered: {}"',
    '"The effects pass over the film failed: {}"',
    '"The export could not make its working folder: {}"',
    '"The disk holding {} is full: the export could not be finished ({})"',
    '"segment {}/{} failed: {}"',
    '"Folder not found: {}"',
    '"The film {} cannot be written: {}"',
    '"Can\'t read video info"',
    '"FFmpeg not found"',
    '"Concat failed!"',
    '"Dissolve concat failed!"',
    '"An export is already running"',
    '"No pending export"',
    '"the camera path came out empty"',
    '"the finished film was lost in the finishing steps"',
    '"the display went away during the export and the program had to end before the film was finished"',
    '"The export failed"',
  ])
    assert.ok(sources.includes(said), said);
});
