// The boot line: the program reloads a window whose page never says it started.
import { invoke } from './bridge.js';

export function bootLine(route) {
  return `[Boot] #/${route} js-start`;
}

export function announceStart(route) {
  return invoke('frontend_log', { payload: bootLine(route) }).catch(() => {});
}

// A line in the program's log, tagged with the page ("[Home] ...").
export function pageLog(tag, text) {
  return invoke('frontend_log', { payload: `[${tag}] ${text}` }).catch(() => {});
}
