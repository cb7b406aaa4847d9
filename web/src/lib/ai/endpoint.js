// Where a model request may go, and how secrets are kept out of texts.
//
// Every host is reached over HTTPS; plain HTTP is allowed only to an address of this
// machine (a model server the person runs locally), so a key never crosses a network in
// the clear.

export class EndpointError extends Error {
  constructor(message) {
    super(message);
    this.name = 'EndpointError';
    this.kind = 'config';
  }
}

// True for 127.0.0.0/8, ::1 and the name "localhost" (and names under it).
export function isLoopbackHost(hostname) {
  let h = String(hostname || '').toLowerCase();
  if (h.startsWith('[') && h.endsWith(']')) h = h.slice(1, -1);
  if (h === 'localhost' || h.endsWith('.localhost')) return true;
  if (h === '::1' || h === '0:0:0:0:0:0:0:1') return true;
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(h);
  if (m) return m.slice(1).every((p) => Number(p) <= 255);
  const mapped = /^::ffff:(127\.\d{1,3}\.\d{1,3}\.\d{1,3})$/.exec(h);
  if (mapped) return isLoopbackHost(mapped[1]);
  const mappedHex = /^::ffff:7f[0-9a-f]{2}:[0-9a-f]{1,4}$/.exec(h);
  return Boolean(mappedHex);
}

// The URL of `path` under `baseUrl`, after checking the scheme and host. The texts of the
// errors name the address without any credentials in it.
export function endpointUrl(baseUrl, path) {
  let url;
  try {
    url = new URL(String(baseUrl));
  } catch {
    throw new EndpointError(`not a valid address: ${String(baseUrl).slice(0, 200)}`);
  }
  if (url.username || url.password) {
    throw new EndpointError(`an address with a user name or password is refused; put the key in its own field: ${url.host}`);
  }
  if (url.protocol === 'http:') {
    if (!isLoopbackHost(url.hostname)) {
      throw new EndpointError(`plain http is allowed only to this machine (127.0.0.1, ::1, localhost); use https for ${url.host}`);
    }
  } else if (url.protocol !== 'https:') {
    throw new EndpointError(`only https addresses (or http to this machine) can be used: ${url.protocol}//${url.host}`);
  }
  if (url.search || url.hash) throw new EndpointError(`the base address must not carry a query: ${url.origin}${url.pathname}`);
  const base = url.pathname.replace(/\/+$/, '');
  return `${url.origin}${base}${path}`;
}

// `text` with every occurrence of each secret (and of a bearer token after "Bearer ")
// replaced, so error texts and log lines can carry a provider's message safely.
export function redact(text, secrets = []) {
  let out = String(text ?? '');
  for (const s of secrets) {
    if (typeof s === 'string' && s.length >= 4) out = out.split(s).join('[redacted]');
  }
  return out
    .replace(/(Bearer\s+)[A-Za-z0-9._~+/=-]{8,}/gi, '$1[redacted]')
    .replace(/\b(sk-(?:ant-|proj-)?)[A-Za-z0-9_-]{12,}/g, '$1[redacted]');
}
