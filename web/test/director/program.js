// The real program for the director's journey tests: started in headless mode with
// private folders (home, data, config, cache, runtime), the speech engine's stand-in
// where the engine bundle puts the real program, a 16-second recording (a moving test
// picture, a tone) in the recordings folder, and the settings page reached over the page
// bridge. close() stops the program and removes the folders (DIRECTOR_FLOW_KEEP keeps them).
// With `terminal` the recording is a terminal session instead: six commands typed and
// their output on the screen, the typing in the input log beside it (TERMINAL_* below).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';

import { connectPage } from './page-bridge.js';

export const APP = process.env.VELKARO_APP_BIN;
export const STANDINS = process.env.VELKARO_STANDIN_DIR;
export const skip = !APP || !STANDINS || !fs.existsSync(APP) ? 'needs VELKARO_APP_BIN and VELKARO_STANDIN_DIR' : false;

async function waitFor(p, ms = 30000) {
  const t0 = Date.now();
  while (!fs.existsSync(p)) {
    if (Date.now() - t0 > ms) throw new Error(`no ${p}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The speech stand-in and a model bundle of placeholder files, as the engine finds them.
function placeSpeechStandin(dir) {
  const tts = path.join(dir, 'data', 'Velkaro', 'tts');
  fs.mkdirSync(path.join(tts, 'bin'), { recursive: true });
  fs.copyFileSync(path.join(STANDINS, 'sherpa-onnx-offline-tts'), path.join(tts, 'bin', 'sherpa-onnx-offline-tts'));
  fs.chmodSync(path.join(tts, 'bin', 'sherpa-onnx-offline-tts'), 0o755);
  const model = path.join(tts, 'kokoro-multi-lang-v1_0');
  fs.mkdirSync(path.join(model, 'espeak-ng-data'), { recursive: true });
  fs.mkdirSync(path.join(model, 'dict'), { recursive: true });
  for (const f of ['model.onnx', 'voices.bin', 'tokens.txt', 'lexicon-us-en.txt', 'lexicon-zh.txt', 'number-zh.fst', 'date-zh.fst', 'phone-zh.fst']) fs.writeFileSync(path.join(model, f), 'x');
}

// The terminal session of the `terminal` recording: each command typed at `t` (seconds)
// and what it printed, shown from then on below the ones before.
export const TERMINAL_SESSION = [
  { t: 1, typed: 'ls', out: ['notes.txt  report.pdf  photos'] },
  { t: 4, typed: 'du -sh photos', out: ['14M     photos'] },
  { t: 7, typed: 'date', out: ['Sun Jan 3 13:20:27 UTC 2027'] },
  { t: 10, typed: 'cat notes.txt', out: ['Buy milk', 'Call the dentist'] },
  { t: 14, typed: 'python3 --version', out: ['Python 3.12.1'] },
  { t: 18, typed: 'whoami', out: ['maria'] },
];
export const TERMINAL_SEC = 24;

// A terminal session drawn as a screen recording (black text on white, a monospace font)
// with a tone under it, and its input log: the typing of every command.
function makeTerminalRecording(video) {
  const rows = [];
  for (const c of TERMINAL_SESSION) {
    rows.push({ from: c.t, text: `maria@desk:~$ ${c.typed}` });
    for (const o of c.out) rows.push({ from: c.t + 0.6, text: o });
  }
  const font = '/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf';
  const dir = path.dirname(video);
  const filters = rows.map((r, k) => {
    const file = path.join(dir, `.row${k}.txt`);
    fs.writeFileSync(file, r.text);
    return `drawtext=expansion=none:fontfile=${font}:textfile=${file}:fontsize=30:fontcolor=black:x=40:y=${40 + k * 44}:enable='gte(t,${r.from})'`;
  });
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=white:s=1280x720:r=10:d=${TERMINAL_SEC}`, '-f', 'lavfi', '-i', `sine=frequency=300:duration=${TERMINAL_SEC}`, '-vf', filters.join(','), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', video]);
  rows.forEach((r, k) => fs.rmSync(path.join(dir, `.row${k}.txt`)));
  const log = TERMINAL_SESSION.map((c) => ({ t: Math.round(c.t * 1000), type: 'typed', text: c.typed, win: 'maria@desk: ~', app: 'xterm' }));
  fs.writeFileSync(video.replace(/\.[^.]+$/, '_mouse.json'), JSON.stringify(log));
}

// {dir, page, video, recordings, close()}; `prefix` names the temporary folder, `video`
// the recording's file name, `terminal` makes it the terminal session.
export async function startProgram({ prefix, video: name, terminal = false }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const recordings = path.join(dir, 'home/Videos/Velkaro Recordings');
  for (const sub of ['run', 'home', 'data', 'config', 'cache', 'home/Videos/Velkaro Recordings']) fs.mkdirSync(path.join(dir, sub), { recursive: true });
  fs.chmodSync(path.join(dir, 'run'), 0o700);
  const program = { dir, recordings, page: null, app: null, video: path.join(recordings, name), terminal };
  program.close = async () => {
    program.page?.close();
    const app = program.app;
    if (app) {
      try {
        process.kill(-app.pid, 'SIGTERM');
      } catch {
        /* gone */
      }
      await new Promise((r) => (app.exitCode != null ? r() : app.once('exit', r)));
    }
    if (!process.env.DIRECTOR_FLOW_KEEP) fs.rmSync(dir, { recursive: true, force: true });
    else console.log('kept', dir);
  };
  try {
    await boot(program);
  } catch (e) {
    await program.close();
    throw e;
  }
  return program;
}

async function boot(program) {
  const { dir } = program;
  placeSpeechStandin(dir);
  if (program.terminal) makeTerminalRecording(program.video);
  else execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=640x360:rate=15:duration=16', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=16', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', program.video]);
  program.app = spawn(APP, [], {
    env: { ...process.env, VELKARO_SHELL: 'headless', HOME: path.join(dir, 'home'), XDG_DATA_HOME: path.join(dir, 'data'), XDG_CONFIG_HOME: path.join(dir, 'config'), XDG_CACHE_HOME: path.join(dir, 'cache'), XDG_RUNTIME_DIR: path.join(dir, 'run'), DISPLAY: '' },
    stdio: 'ignore',
    detached: true,
  });
  const sock = path.join(dir, 'run', 'velkaro', 'pages.sock');
  await waitFor(sock);
  program.page = await connectPage(sock, 'settings');
  // The home window's boot line, or its blank-page watchdog rebuilds the window.
  await program.page.call('frontend_log', { payload: '[Boot] #/settings js-start' });
}
