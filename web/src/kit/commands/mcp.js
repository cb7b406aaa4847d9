// The local MCP server and the agent clients registered with it.
// Generated from src/kernel/commands.json by web/scripts/commands.mjs: edit the catalogue
// (and web/src/kit/commands/shaped/mcp.js for the wrappers that shape their arguments).
import { invoke } from '../bridge.js';

export const mcpServerStatus = () => invoke('mcp_server_status');
export const mcpServerStart = () => invoke('mcp_server_start');
export const mcpServerStop = () => invoke('mcp_server_stop');
export const mcpRegisterClients = () => invoke('mcp_register_clients');
