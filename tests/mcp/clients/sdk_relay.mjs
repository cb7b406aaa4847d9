// The official TypeScript MCP client as a test's hands: one session with the program's
// endpoint, and for each line on standard input ({"name", "arguments", "timeoutMs"}) one
// tool call, answered by one line on standard output ({"isError", "text"}: the answer's
// first text, or the type of its first content when that is not a text). Until the server
// answers (it may still be starting) a call is answered {"isError": true, "text": "no
// answer"} and the next call connects again.
// Usage: node sdk_relay.mjs <npm folder> <url>
import readline from "node:readline";
import { sdkLoader } from "./sdk.mjs";

const [npmDir, url] = process.argv.slice(2);
const load = sdkLoader(npmDir);
const { Client } = await load("client/index.js");
const { StreamableHTTPClientTransport } = await load("client/streamableHttp.js");

let client = null;
async function connected() {
  if (client) return client;
  const c = new Client({ name: "velkaro-agent-journey", version: "1.0.0" });
  try {
    await c.connect(new StreamableHTTPClientTransport(new URL(url)));
  } catch {
    await c.close().catch(() => {});
    return null;
  }
  client = c;
  return client;
}

const say = (answer) => process.stdout.write(JSON.stringify(answer) + "\n");

for await (const line of readline.createInterface({ input: process.stdin })) {
  if (!line.trim()) continue;
  let ask;
  try {
    ask = JSON.parse(line);
  } catch {
    say({ isError: true, text: "not a JSON line" });
    continue;
  }
  const c = await connected();
  if (!c) {
    say({ isError: true, text: "no answer" });
    continue;
  }
  try {
    const timeout = ask.timeoutMs ?? 120000;
    const r = await c.callTool({ name: ask.name, arguments: ask.arguments ?? {} }, undefined, { timeout });
    const first = r.content?.[0];
    say({ isError: !!r.isError, text: first?.type === "text" ? first.text : (first?.type ?? "") });
  } catch (e) {
    // A protocol error (an unknown tool, arguments the schema refuses) is the server's
    // answer; a broken connection is no answer, and the next call connects again.
    if (e && typeof e.code === "number") say({ isError: true, text: String(e.message ?? e) });
    else {
      await client.close().catch(() => {});
      client = null;
      say({ isError: true, text: "no answer" });
    }
  }
}
await client?.close();
