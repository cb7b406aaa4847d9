// The text-model connection of the pages: settings record, address rules, clients.
export { readModelSettings, missingModelSettings, legacyModelPatch, baseUrlAllowed, maskKey, PROVIDERS, DEFAULT_BASE_URL } from './settings.js';
export { endpointUrl, isLoopbackHost, redact, EndpointError } from './endpoint.js';
export { createModelClient, createUsageMeter, costOf, ModelError } from './client.js';
export { createShellFetch } from './shell-fetch.js';
export { createSseReader, parseSse } from './sse.js';
export { retryAfterMs, backoffMs } from './retry.js';
