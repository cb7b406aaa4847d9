// The official TypeScript MCP client against the running program: initialize, tools/list
// (every input schema compiled by Ajv in strict mode, as JSON Schema 2020-12 and draft-07)
// and tools/call. Usage: node sdk_client.mjs <npm folder> <url | stdio:<program>>; with
// "stdio:" the client starts "<program> --mcp-stdio" and talks through the bridge.
// Prints one JSON line with what it saw; exits non-zero on the first failure.
import { createRequire } from "node:module";
import path from "node:path";
import { sdkLoader } from "./sdk.mjs";

const [npmDir, url] = process.argv.slice(2);
const load = sdkLoader(npmDir);
const { Client } = await load("client/index.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");
const { StdioClientTransport } = await load("client/stdio.js");
const require = createRequire(path.join(npmDir, "package.json"));
const Ajv2020 = require("ajv/dist/2020").default;
const Ajv = require("ajv").default;

function fail(message) {
  console.error(message);
  process.exit(1);
}

const client = new Client({ name: "velkaro-sdk-test", version: "1.0.0" });
const transport = url.startsWith("stdio:")
  ? new StdioClientTransport({ command: url.slice("stdio:".length), args: ["--mcp-stdio"], stderr: "inherit" })
  : new StreamableHTTPClientTransport(new URL(url));
await client.connect(transport);
const server = client.getServerVersion();
if (!server || server.name !== "velkaro") fail(`server info: ${JSON.stringify(server)}`);

const { tools } = await client.listTools();
if (tools.length !== 41) fail(`tools/list gave ${tools.length} tools`);
for (const draft of [new Ajv2020({ strict: true }), new Ajv({ strict: true })]) {
  for (const tool of tools) {
    if (!tool.inputSchema || tool.inputSchema.type !== "object") fail(`${tool.name}: inputSchema ${JSON.stringify(tool.inputSchema)}`);
    let validate;
    try {
      validate = draft.compile(tool.inputSchema);
    } catch (e) {
      fail(`${tool.name}: not a valid JSON Schema: ${e.message}`);
    }
    const required = tool.inputSchema.required ?? [];
    if (validate({}) !== (required.length === 0)) fail(`${tool.name}: {} judged ${validate({})}`);
  }
}

// A task id never handed out is refused by name; without an id the tool answers the state.
const unknown = await client.callTool({ name: "get_task_status", arguments: { taskId: "task-0" } });
if (unknown.isError !== true || !(unknown.content?.[0]?.text ?? "").includes('No task has the id "task-0"')) fail(`get_task_status task-0: ${JSON.stringify(unknown)}`);
const status = await client.callTool({ name: "get_task_status", arguments: {} });
const text = status.content?.[0]?.text ?? "";
if (status.isError || typeof JSON.parse(text).status !== "string") fail(`get_task_status: ${JSON.stringify(status)}`);
const recent = await client.callTool({ name: "get_recent_recordings", arguments: { limit: 3 } });
const listing = JSON.parse(recent.content?.[0]?.text ?? "null");
if (recent.isError || !Array.isArray(listing?.recordings) || typeof listing.folder !== "string") fail(`get_recent_recordings: ${JSON.stringify(recent)}`);
const milestone = await client.callTool({ name: "mark_milestone", arguments: { label: "tests green" } });
if (milestone.isError || JSON.parse(milestone.content[0].text).recorded !== null) fail(`mark_milestone: ${JSON.stringify(milestone)}`);
const attached = await client.callTool({ name: "attach_context", arguments: { source: "sdk-test", task: "check the tools" } });
if (attached.isError || JSON.parse(attached.content[0].text).stored !== true) fail(`attach_context: ${JSON.stringify(attached)}`);
const refused = await client.callTool({ name: "get_timeline", arguments: {} });
if (refused.isError !== true) fail(`get_timeline without an editor: ${JSON.stringify(refused)}`);

console.log(JSON.stringify({ server: server.name, protocol: transport.protocolVersion ?? null, tools: tools.length,
                             first: tools[0].name, last: tools[40].name, refused: refused.content[0].text }));
await client.close();
