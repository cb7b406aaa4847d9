// The official TypeScript MCP SDK as scripts/test installs it into the npm folder: its
// modules by their path under dist/esm.
import path from "node:path";
import { pathToFileURL } from "node:url";

export function sdkLoader(npmDir) {
  const sdkDir = path.join(npmDir, "node_modules/@modelcontextprotocol/sdk/dist/esm");
  return (p) => import(pathToFileURL(path.join(sdkDir, p)).href);
}
