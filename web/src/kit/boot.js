// The boot line: the program reloads a window whose page never says it started.
import { frontendLog } from './commands/app.js';

export function bootLine(route) {
  return `[Boot] #/${route} js-start`;
}

export function announceStart(route) {
  return frontendLog(bootLine(route)).catch(() => {});
}

// A line in the program's log, tagged with the page ("[Home] ...").
export function pageLog(tag, text) {
  return frontendLog(`[${tag}] ${text}`).catch(() => {});
}
