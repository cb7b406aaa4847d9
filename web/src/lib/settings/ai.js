// The text-model settings the home window keeps (page-owned keys; `apiKey` is the one the
// back end checks). No DOM: tested in node.
export const PROVIDERS = {
  anthropic: { baseUrl: 'https://api.anthropic.com', model: 'claude-sonnet-4-5' },
  openai: { baseUrl: 'https://api.openai.com/v1', model: 'gpt-4.1' },
  compatible: { baseUrl: 'http://127.0.0.1:11434/v1', model: '' },
};

// Prompts travel over HTTPS; plain HTTP only to this computer.
export function baseUrlAllowed(text) {
  let u;
  try {
    u = new URL(String(text || '').trim());
  } catch {
    return false;
  }
  if (u.protocol === 'https:') return true;
  return u.protocol === 'http:' && ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname);
}

export function aiSettings(s = {}) {
  const provider = Object.hasOwn(PROVIDERS, s.aiProvider) ? s.aiProvider : 'anthropic';
  return {
    provider,
    baseUrl: typeof s.aiBaseUrl === 'string' && s.aiBaseUrl ? s.aiBaseUrl : PROVIDERS[provider].baseUrl,
    model: typeof s.aiModel === 'string' && s.aiModel ? s.aiModel : PROVIDERS[provider].model,
    apiKey: typeof s.apiKey === 'string' ? s.apiKey : '',
  };
}
