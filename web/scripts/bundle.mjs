// Bundles the pages' sources with esbuild into <out>/assets: one entry per window or
// page (the names the HTML pages load), shared code and lazily loaded views as chunks.
// Run by the build (a CMake step before the asset packer); `node scripts/bundle.mjs OUT`.
import { existsSync, mkdirSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readCatalogue, writePages } from './commands.mjs';
import { readToolNames, writeToolModule } from './mcp-tools.mjs';

const web = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const out = resolve(process.argv[2] || join(web, '../build/web-bundle'));

// Output name (below assets/) -> source. The HTML pages in public/ load these names.
export const entries = {
  app: 'src/pages/app/main.jsx', // index.html: home, editor, background, daily, vfx, pin, all-day sign
  hud: 'src/pages/hud/main.jsx', // record-hud.html
  region: 'src/pages/region/main.jsx', // region-select.html
  headless: 'src/pages/headless/main.js', // headless.html
  'pin-page': 'src/pages/pin/page.jsx', // pin.html
  'scene-eval': 'src/pages/scene-eval/main.jsx', // scene-eval.html
  style: 'src/kit/style.css',
};

// An esbuild plug-in that answers `import ... from 'virtual:<name>'` with the module
// `load()` writes ({contents, resolveDir, loader, watchDirs}), written anew at each build.
function virtualModule(name, load) {
  return {
    name,
    setup(b) {
      b.onResolve({ filter: new RegExp(`^virtual:${name}$`) }, () => ({ path: name, namespace: name }));
      b.onLoad({ filter: /.*/, namespace: name }, load);
    },
  };
}

// `import tabs from 'virtual:home-tabs'`: every web/src/pages/home/tabs/<tab>/tab.jsx,
// so a new tab is one new folder and no shared file changes.
const homeTabs = virtualModule('home-tabs', () => {
  const dir = join(web, 'src/pages/home/tabs');
  const names = readdirSync(dir, { withFileTypes: true })
    .filter((d) => d.isDirectory() && existsSync(join(dir, d.name, 'tab.jsx')))
    .map((d) => d.name)
    .sort();
  const lines = names.map((n, i) => `import t${i} from ${JSON.stringify(join(dir, n, 'tab.jsx'))};`);
  lines.push(`export default [${names.map((_, i) => `t${i}`).join(', ')}].sort((a, b) => a.order - b.order);`);
  return { contents: lines.join('\n'), resolveDir: dir, loader: 'js', watchDirs: [dir] };
});

// `import 'virtual:editor-plugins'`: every web/src/pages/editor/panels/<panel>/plugin.js(x)
// and web/src/pages/editor/director/plugin.js(x), each registering itself with the
// editor's plug-in registry, so a media panel is one new folder.
const editorPlugins = virtualModule('editor-plugins', () => {
  const base = join(web, 'src/pages/editor');
  const found = [];
  const look = (dir) => {
    for (const f of ['plugin.js', 'plugin.jsx']) if (existsSync(join(dir, f))) return found.push(join(dir, f));
    return undefined;
  };
  const panels = join(base, 'panels');
  if (existsSync(panels)) {
    for (const d of readdirSync(panels, { withFileTypes: true }).filter((x) => x.isDirectory()).map((x) => x.name).sort()) look(join(panels, d));
  }
  look(join(base, 'director'));
  return { contents: found.map((f) => `import ${JSON.stringify(f)};`).join('\n') || 'export {};', resolveDir: base, loader: 'js', watchDirs: [panels, join(base, 'director')] };
});

// The command wrappers and the MCP tool names the pages import, written from their
// catalogues when they changed (a malformed catalogue stops the bundle).
try {
  const stale = writePages(readCatalogue());
  if (stale.length) console.log(`bundle: wrote the command wrappers ${stale.join(', ')} from src/kernel/commands.json`);
  if (writeToolModule(readToolNames())) console.log('bundle: wrote kit/mcp-tools.js from src/mcp/tools.json');
} catch (e) {
  console.error(`bundle: ${e.message}`);
  process.exit(1);
}

// A stale chunk would still be packed: the folders are written anew each time.
rmSync(join(out, 'assets'), { recursive: true, force: true });
mkdirSync(join(out, 'assets'), { recursive: true });
rmSync(join(out, 'overlay'), { recursive: true, force: true });

let build;
try {
  ({ build } = await import('esbuild'));
} catch (e) {
  console.error(`bundle: esbuild is not installed in ${web}/node_modules (run scripts/setup): ${e.message}`);
  process.exit(1);
}

await build({
  absWorkingDir: web,
  entryPoints: Object.fromEntries(Object.entries(entries).map(([name, src]) => [name, join(web, src)])),
  outdir: join(out, 'assets'),
  entryNames: '[name]',
  chunkNames: 'chunks/[name]-[hash]',
  assetNames: 'files/[name]-[hash]',
  bundle: true,
  splitting: true,
  format: 'esm',
  target: ['es2022'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  minify: process.env.VELKARO_WEB_MINIFY !== '0',
  // The engine refuses eval and inline code; esbuild emits neither. No source maps are
  // shipped (they would only grow the program).
  sourcemap: false,
  legalComments: 'none',
  charset: 'utf8',
  logLevel: 'warning',
  plugins: [homeTabs, editorPlugins],
  // A command or tool name the catalogue lacks (`cmd.no_such` of kit/commands/names.js,
  // `tool.no_such` of kit/mcp-tools.js) stops the build.
  logOverride: { 'import-is-undefined': 'error' },
  loader: { '.svg': 'text', '.png': 'file', '.woff2': 'file' },
});

// The broadcast overlay page (/overlay/, HTML in public/overlay/) loads one classic
// script of its own beside it, with no shared chunks: it is served by the feed server,
// not by the program's web views.
await build({
  absWorkingDir: web,
  entryPoints: [join(web, 'src/pages/overlay/main.js')],
  outfile: join(out, 'overlay/overlay.js'),
  bundle: true,
  format: 'iife',
  target: ['es2020'],
  minify: process.env.VELKARO_WEB_MINIFY !== '0',
  sourcemap: false,
  legalComments: 'none',
  charset: 'utf8',
  logLevel: 'warning',
});
