// Reads a JSON array of URL texts (file named by argv[2]) and writes, to argv[3], how Node's
// built-in WHATWG URL reads each one: {ok:false} or {ok:true, scheme, port, hostname}, where port
// is the effective port (the scheme's default when none is written) or null.
import { readFileSync, writeFileSync } from 'node:fs';

const DEFAULT_PORTS = { 'http:': 80, 'https:': 443, 'ws:': 80, 'wss:': 443, 'ftp:': 21 };
const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const readings = inputs.map((input) => {
  let url;
  try {
    url = new URL(input);
  } catch {
    return { ok: false };
  }
  const port = url.port !== '' ? Number(url.port) : (DEFAULT_PORTS[url.protocol] ?? null);
  return { ok: true, scheme: url.protocol.slice(0, -1), port, hostname: url.hostname };
});
writeFileSync(process.argv[3], JSON.stringify(readings));
