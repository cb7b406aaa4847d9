// The official TypeScript MCP client as an agent working with the open editor: reads the
// project and its timeline, lists the editor's and the home window's controls, waits for
// a text, photographs the preview at a time, is refused an export without the project
// token, exports, polls the export to its end and reads a frame of the result.
// Usage: node editor_client.mjs <npm folder> <url> <recording file name>
// Prints one JSON line with what it saw; exits non-zero on the first failure.
import { sdkLoader } from "./sdk.mjs";

const [npmDir, url, recordingName] = process.argv.slice(2);
const load = sdkLoader(npmDir);
const { Client } = await load("client/index.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");

function fail(message) {
  console.error(message);
  process.exit(1);
}

const client = new Client({ name: "velkaro-editor-test", version: "1.0.0" });
await client.connect(new StreamableHTTPClientTransport(new URL(url)));

// A tool's answer object; a failed call ends the run unless `mayFail`.
async function call(name, args = {}, mayFail = false) {
  const r = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = r.content?.[0]?.text ?? "";
  if (r.isError) {
    if (mayFail) return { error: text };
    fail(`${name} ${JSON.stringify(args)}: ${text}`);
  }
  return r.content?.[0]?.type === "text" ? JSON.parse(text) : r;
}

const seen = {};
const info = await call("get_project_info");
seen.source = info.sourcePath;
seen.unsaved = info.unsavedWork;
const timeline = await call("get_timeline");
if (!timeline.projectToken) fail(`get_timeline: ${JSON.stringify(timeline)}`);
seen.duration = timeline.durationSec;
seen.segments = timeline.segments.length;

const preview = await client.callTool({ name: "get_preview_frame", arguments: { t: 1, maxWidth: 320 } });
seen.preview = preview.isError ? preview.content?.[0]?.text : preview.content?.[0]?.type;
seen.previewJpeg = preview.isError ? "" : (preview.content?.[0]?.data ?? "");
seen.playhead = (await call("get_timeline")).playhead;
const editorTargets = await call("list_ui_targets");
const start = editorTargets.targets.find((t) => t.id === "export.start");
if (!start) fail(`no export.start among ${editorTargets.targets.map((t) => t.id)}`);
seen.exportStart = start;
seen.editorWindow = editorTargets.window;
seen.rectUnit = editorTargets.rectUnit;
const home = await call("list_ui_targets", { window: "settings" });
seen.homeIds = home.targets.map((t) => t.id);
seen.found = (await call("ui_wait", { text: recordingName, timeoutSec: 10 })).found;

seen.refusedWithoutToken = (await call("export", { action: "start" }, true)).error ?? null;
seen.refusedStaleToken = (await call("export", { action: "start", expectProject: "p-stale" }, true)).error ?? null;
const started = await call("export", { action: "start", expectProject: timeline.projectToken, filename: "agent_cut", fps: 30 });
seen.started = started.started;
const percents = [];
const until = Date.now() + 180000;
let status;
for (;;) {
  status = await call("export", { action: "status" });
  if (status.running) percents.push(status.percent);
  if (!status.running && status.lastExport) break;
  if (Date.now() > until) fail(`the export did not end: ${JSON.stringify(status)}`);
  await new Promise((r) => setTimeout(r, 500));
}
seen.lastExport = status.lastExport;
seen.polledWhileRunning = percents.length;
const frame = await client.callTool({ name: "get_output_frame", arguments: { t: 0.5 } });
seen.frame = frame.isError ? frame.content?.[0]?.text : frame.content?.[0]?.type;
console.log(JSON.stringify(seen));
await client.close();
