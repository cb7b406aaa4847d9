// The all-day recorder's and the day commands' error texts come from the back end in
// English whatever the interface's language: each one the day browser can meet is known
// here by its form, so that the page says it in the person's language (its key in the
// day browser's strings, with the parts the text carries). Others are shown as they came.
const FORMS = [
  [/^no folder to record the day in: choose a save folder/, 'daily.err.noRootStart'],
  [/^no folder of recorded days was found$/, 'daily.err.noRoot'],
  [/^the all-day recording is already running/, 'daily.err.running'],
  [/^the all-day recording is not running/, 'daily.err.notRunning'],
  [/^the disk of (?<dir>.+) has only (?<free>[\d.]+) GB left: at (?<rate>[\d.]+) GB an hour that is (?<hours>[\d.]+) hours of recording/, 'daily.err.lowDisk'],
  [/^there is no input log in this span/, 'daily.err.noInputHere'],
  [/^this moment was not recorded/, 'daily.err.gap'],
  [/^this day has no manifest/, 'daily.err.noManifest'],
  [/^the frame could not be taken/, 'daily.err.noFrame'],
  [/^there is no video for this time/, 'daily.err.noVideo'],
  [/^the clip came out empty/, 'daily.err.emptyClip'],
  [/^no folder to save in/, 'daily.err.noSavePath'],
  [/^the folder could not be made: (?<reason>.*)$/s, 'daily.err.mkdir'],
  [/^ffmpeg not found$/, 'daily.err.noFfmpeg'],
  [/^ffmpeg failed: (?<reason>.*)$/s, 'daily.err.ffmpeg'],
  [/^not a date: (?<date>.*)$/s, 'daily.err.badDate'],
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
