// The all-day recorder's and the day commands' error texts come from the back end in
// Chinese whatever the interface's language: each one the day browser can meet is known
// here by its form, so that the page says it in the person's language (its key in the
// day browser's strings, with the parts the text carries). Others are shown as they came.
const FORMS = [
  [/^找不到落盘目录:请在设置里指定录制保存路径/, 'daily.err.noRootStart'],
  [/^找不到落盘目录$/, 'daily.err.noRoot'],
  [/^全天记录已经在跑了/, 'daily.err.running'],
  [/^全天记录没有在跑/, 'daily.err.notRunning'],
  [/^(?<dir>.+) 所在磁盘只剩 (?<free>[\d.]+) GB,按 (?<rate>[\d.]+) GB\/小时只够录 (?<hours>[\d.]+) 小时/, 'daily.err.lowDisk'],
  [/^这一段里没有输入记录/, 'daily.err.noInputHere'],
  [/^这个时刻没录到/, 'daily.err.gap'],
  [/^这一天没有清单/, 'daily.err.noManifest'],
  [/^抽帧失败/, 'daily.err.noFrame'],
  [/^这段时间没有对应的视频/, 'daily.err.noVideo'],
  [/^切出来是空的/, 'daily.err.emptyClip'],
  [/^找不到保存路径/, 'daily.err.noSavePath'],
  [/^建目录失败: (?<reason>.*)$/s, 'daily.err.mkdir'],
  [/^找不到 ffmpeg$|^ffmpeg not found$/, 'daily.err.noFfmpeg'],
  [/^ffmpeg (?:起不来|失败): (?<reason>.*)$/s, 'daily.err.ffmpeg'],
  [/^日期不对: (?<date>.*)$/s, 'daily.err.badDate'],
];

// {key, params} for a known text, else null.
export function dayErrorKey(text) {
  const s = String(text ?? '');
  for (const [form, key] of FORMS) {
    const m = form.exec(s);
    if (m) return { key, params: { ...(m.groups || {}) } };
  }
  return null;
}
