'use strict';
// The sandboxes' only way out: a forward proxy that applies each sandbox's allowlist, a read-only
// interception of a few package and git hosts, the model relay that swaps in the real credential,
// and the tools and preview forwards. One JSON line per decision goes to standard output.
// Run with the argument "lease", it is instead the app's end of a lease (see below).
const http = require('http');
const https = require('https');
const net = require('net');
const tls = require('tls');
const dns = require('dns');
const fs = require('fs');
const crypto = require('crypto');
const { Duplex } = require('stream');

const VERSION = 9;
const env = process.env;
// The fixed container paths; the overrides exist so the script can be exercised outside a container.
const POLICY_FILE = env.EGRESS_POLICY_FILE || '/etc/corvane/policy.json';
const LEASE_SOCKET = env.EGRESS_LEASE_SOCKET || '/run/corvane/lease.sock';
const CA_DIR = env.EGRESS_CA_DIR || '/ca';
const LISTEN_HOST = env.EGRESS_LISTEN_HOST || '0.0.0.0';
const PROXY_PORT = Number(env.EGRESS_PROXY_PORT) || 3128;
const CA_NAME = env.CA_NAME || 'Plindor sandbox egress';
const RELAY_PORT = Number(env.RELAY_PORT) || 3129;
const TOOLS_TARGET = env.TOOLS_TARGET || '';
const TOOLS_PORT = Number(env.TOOLS_PORT) || 7870;
const PREVIEW_BASE = Number(env.PREVIEW_BASE) || 0;
const PREVIEW_SLOTS = Number(env.PREVIEW_SLOTS) || 0;
// name=address pairs, comma separated, looked up before the resolver (tests only); a name with
// several addresses lists them separated by spaces.
const HOSTS_OVERRIDE = new Map((env.EGRESS_HOSTS_OVERRIDE || '').split(',').filter(Boolean)
  .map((pair) => pair.split('=')).filter((p) => p.length === 2)
  .map(([n, a]) => [n.toLowerCase(), a.split(' ').filter(Boolean)]));

// The app's end of a lease, run through docker exec: its standard input and output joined to the
// lease socket. The app holds that input open while it lives; however it ends (kill -9 included)
// the input closes, the lease with it, and the proxy drops the routes handed over on it. A proxy
// that Docker is still restarting gets a few seconds to open its socket.
if (process.argv[2] === 'lease') {
  const early = [];
  let joined = null;
  let inputEnded = false;
  process.stdin.on('data', (d) => { if (joined) joined.write(d); else early.push(d); });
  process.stdin.on('end', () => { inputEnded = true; if (joined) joined.end(); else process.exit(0); });
  const by = Date.now() + 15000;
  const attempt = () => {
    const socket = net.connect(LEASE_SOCKET);
    socket.on('connect', () => {
      joined = socket;
      for (const d of early.splice(0)) socket.write(d);
      if (inputEnded) socket.end();
      socket.pipe(process.stdout);
    });
    socket.on('error', (e) => {
      if (joined !== socket && !inputEnded && Date.now() < by) { setTimeout(attempt, 100); return; }
      process.stderr.write('no egress lease: ' + (e.code || e.message) + '\n');
      process.exit(1);
    });
    socket.on('close', () => { if (joined === socket) process.exit(0); });
  };
  attempt();
  return;
}

const PLACEHOLDER = 'avezrbw-htycn-abbwxbfbgh';
const METADATA = new Set(['169.254.169.254', '169.254.170.2', 'fd00:ec2::254', '100.100.100.200',
  'metadata.google.internal', 'metadata.goog', 'metadata']);
const HOP_BY_HOP = new Set(['host', 'connection', 'keep-alive', 'proxy-authorization', 'proxy-connection', 'te',
  'trailer', 'transfer-encoding', 'upgrade']);
const READ_ONLY = {
  'github.com': (m, p, q) => !p.includes('git-receive-pack') && !q.includes('service=git-receive-pack')
    && (m === 'GET' || m === 'HEAD' || (m === 'POST' && p.endsWith('/git-upload-pack'))),
  'registry.npmjs.org': npmRule,
  'registry.yarnpkg.com': npmRule,
  'crates.io': (m) => m === 'GET' || m === 'HEAD',
  'rubygems.org': (m) => m === 'GET' || m === 'HEAD',
};
function npmRule(m, p) {
  return m === 'GET' || m === 'HEAD' || (m === 'POST' && ['/-/npm/v1/security/advisories/bulk',
    '/-/npm/v1/security/audits', '/-/npm/v1/security/audits/quick'].includes(p));
}
const isReadOnly = (host) => Object.prototype.hasOwnProperty.call(READ_ONLY, host);

function log(record) {
  const line = { t: Date.now() };
  for (const [k, v] of Object.entries(record)) if (v !== undefined && v !== null) line[k] = v;
  process.stdout.write(JSON.stringify(line) + '\n');
}

function cachedReader(file, empty) {
  let seen = null;
  let content = empty;
  return () => {
    let stat;
    try { stat = fs.statSync(file); } catch (e) {
      if (e.code === 'ENOENT') { seen = null; content = empty; }
      return content;
    }
    // The file is replaced whole (a new inode each time), and two writes within one tick of the
    // kernel's coarse clock carry the same modification time: the inode tells them apart.
    const identity = `${stat.ino}:${stat.size}:${stat.mtimeMs}:${stat.ctimeMs}`;
    if (identity !== seen) {
      try {
        const parsed = JSON.parse(fs.readFileSync(file, 'utf8'));
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) { content = parsed; seen = identity; }
      } catch (e) { /* the last good content stays; the next read tries again */ }
    }
    return content;
  };
}
const policy = cachedReader(POLICY_FILE, { sessions: {} });

// ---- leases: the model routes live only as long as the app that handed them over ----
// Each connection on the lease socket is one app process's lease; the routes it hands over (one
// JSON line each: {"id": n, "routes": {...}}, answered {"id": n, "ok": true}) hold until it closes.
// They are kept in memory only, so nothing of them outlives the app that made them.
const leases = new Map();
let leased = Object.create(null);
const routes = () => leased;
const LEASE_LINE_LIMIT = 4 * 1024 * 1024;
const leaseServer = net.createServer((socket) => {
  let pending = '';
  socket.setEncoding('utf8');
  const answer = (id, ok) => socket.write(JSON.stringify(ok ? { id, ok } : { id, ok, error: 'not a routes document' }) + '\n');
  socket.on('data', (chunk) => {
    pending += chunk;
    for (let end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      let message = null;
      try { message = JSON.parse(line); } catch (e) { /* answered as refused below */ }
      const handed = own(message, 'routes');
      const valid = handed && typeof handed === 'object' && !Array.isArray(handed);
      if (valid) { leases.set(socket, handed); leased = Object.assign(Object.create(null), ...leases.values()); }
      answer(own(message, 'id'), Boolean(valid));
    }
    if (pending.length > LEASE_LINE_LIMIT) socket.destroy();
  });
  socket.on('end', () => socket.end());
  socket.on('error', () => socket.destroy());
  socket.on('close', () => {
    const held = leases.get(socket);
    if (!leases.delete(socket)) return;
    leased = Object.assign(Object.create(null), ...leases.values());
    log({ event: 'lease_ended', routes: Object.keys(held).length });
  });
});
const own = (o, k) => o && typeof o === 'object' && Object.prototype.hasOwnProperty.call(o, k) ? o[k] : undefined;
const sessionOf = (ip) => own(own(policy(), 'sessions'), ip);

const clientIP = (socket) => (socket.remoteAddress || '').replace(/^::ffff:/, '');
const cleanHost = (h) => String(h || '').toLowerCase().replace(/\.$/, '');
function splitHostPort(text, defaultPort) {
  let host = text; let port = '';
  if (text.startsWith('[')) {
    const end = text.indexOf(']');
    host = end < 0 ? text.slice(1) : text.slice(1, end);
    port = end >= 0 && text.slice(end + 1).startsWith(':') ? text.slice(end + 2) : '';
  } else {
    const colon = text.lastIndexOf(':');
    if (colon > 0) { host = text.slice(0, colon); port = text.slice(colon + 1); }
  }
  return { host, port: Number(port) || defaultPort };
}

function ruleMatches(rule, host, port) {
  const { host: ruleHost, port: rulePort } = splitHostPort(String(rule), 0);
  if (rulePort ? port !== rulePort : port !== 443 && port !== 80) return false;
  if (ruleHost.startsWith('*.')) {
    const ending = ruleHost.slice(1);
    return host.endsWith(ending) && host.length > ending.length;
  }
  return host === ruleHost;
}

function decide(ip, rawHost, port) {
  const host = cleanHost(rawHost);
  const session = sessionOf(ip);
  if (!session) return { allow: false, host, reason: 'unknown sandbox' };
  if (METADATA.has(host)) return { allow: false, host, reason: 'cloud metadata is always blocked' };
  if (session.mode === 'open') return { allow: true, host, exact: false, open: true };
  const allow = Array.isArray(session.allow) ? session.allow : [];
  const rule = allow.find((r) => ruleMatches(r, host, port));
  if (rule === undefined) return { allow: false, host, reason: 'not in the allowlist' };
  return { allow: true, host, exact: !String(rule).startsWith('*.'), open: false };
}

function isPrivate(address) {
  if (net.isIPv4(address)) {
    const [a, b] = address.split('.').map(Number);
    return a === 0 || a === 10 || a === 127 || a >= 224 || (a === 169 && b === 254) || (a === 172 && b >= 16 && b <= 31)
      || (a === 192 && b === 168) || (a === 100 && b >= 64 && b <= 127);
  }
  const v6 = address.toLowerCase();
  return v6 === '::' || v6 === '::1' || v6.startsWith('fc') || v6.startsWith('fd') || v6.startsWith('fe80')
    || v6.startsWith('::ffff:');
}

// Decides, then resolves once; the proxy only ever connects to the addresses checked here.
async function decideAndResolve(ip, rawHost, port) {
  const d = decide(ip, rawHost, port);
  if (!d.allow) return d;
  let addresses;
  if (net.isIP(d.host)) addresses = [d.host];
  else if (HOSTS_OVERRIDE.has(d.host)) addresses = HOSTS_OVERRIDE.get(d.host);
  else {
    try { addresses = (await dns.promises.lookup(d.host, { all: true })).map((a) => a.address); } catch (e) {
      return { ...d, allow: false, reason: 'DNS lookup failed (' + (e.code || e.message) + ')' };
    }
  }
  if (addresses.some((a) => METADATA.has(a.toLowerCase()))) return { ...d, allow: false, reason: 'resolves to cloud metadata' };
  if (!d.exact) addresses = addresses.filter((a) => !isPrivate(a));
  if (addresses.length === 0) {
    return { ...d, allow: false, reason: 'resolves to a private address; name the host exactly to allow it' };
  }
  return { ...d, addresses };
}

// Connection options that reach the checked addresses, in the resolver's order, moving on when
// one refuses: a name such as localhost resolves to ::1 and 127.0.0.1, and its service may listen
// on either. The name is never looked up again.
function upstreamOptions(d, port) {
  const found = d.addresses.map((address) => ({ address, family: net.isIP(address) }));
  const lookup = (name, options, callback) => {
    if (options && options.all) callback(null, found);
    else callback(null, found[0].address, found[0].family);
  };
  return { host: d.host, port, lookup, autoSelectFamily: true };
}

const denialText = (host, reason) => 'Blocked by the Plindor sandbox network policy: ' + host + ' (' + reason
  + '). Add it to sandbox.network.allow in WORKFLOW.md.\n';
function forwardHeaders(headers) {
  const out = {};
  for (const [k, v] of Object.entries(headers)) if (!HOP_BY_HOP.has(k.toLowerCase())) out[k] = v;
  return out;
}
function plainAnswer(res, status, body, extra) {
  if (res.headersSent) { res.destroy(); return; }
  res.writeHead(status, { 'content-type': 'text/plain', ...(extra || {}) });
  res.end(body);
}
function pipeResponse(upstreamRes, res) {
  res.writeHead(upstreamRes.statusCode || 502, upstreamRes.headers);
  upstreamRes.pipe(res);
  upstreamRes.on('error', () => res.destroy());
}

// ---- certificates: X.509 v3, P-256, hand-written DER because node has no certificate builder ----
function der(tag, content) {
  const n = content.length;
  let len;
  if (n < 0x80) len = Buffer.from([n]);
  else { const b = []; for (let v = n; v > 0; v >>= 8) b.unshift(v & 0xff); len = Buffer.from([0x80 | b.length, ...b]); }
  return Buffer.concat([Buffer.from([tag]), len, content]);
}
const seq = (...items) => der(0x30, Buffer.concat(items));
function oid(text) {
  const parts = text.split('.').map(Number);
  const bytes = [parts[0] * 40 + parts[1]];
  for (const p of parts.slice(2)) {
    const b = [p & 0x7f];
    for (let v = p >> 7; v > 0; v >>= 7) b.unshift(0x80 | (v & 0x7f));
    bytes.push(...b);
  }
  return der(0x06, Buffer.from(bytes));
}
const ECDSA_SHA256 = seq(oid('1.2.840.10045.4.3.2'));
const name = (cn) => seq(der(0x31, seq(oid('2.5.4.3'), der(0x0c, Buffer.from(cn, 'utf8')))));
function time(date) {
  const iso = date.toISOString().replace(/[-:T]/g, '').slice(0, 14) + 'Z';
  return date.getUTCFullYear() < 2050 ? der(0x17, Buffer.from(iso.slice(2))) : der(0x18, Buffer.from(iso));
}
const ext = (id, critical, value) => seq(oid(id), ...(critical ? [Buffer.from([1, 1, 0xff])] : []), der(0x04, value));
const keyId = (spki) => crypto.createHash('sha1').update(spki).digest();
function certificate({ subject, issuer, days, spki, signKey, extensions }) {
  const serial = crypto.randomBytes(16);
  serial[0] = (serial[0] & 0x7f) | 0x40;
  const now = Date.now();
  const tbs = seq(der(0xa0, der(0x02, Buffer.from([2]))), der(0x02, serial), ECDSA_SHA256, name(issuer),
    seq(time(new Date(now - 3600e3)), time(new Date(now + days * 86400e3))), name(subject), spki,
    der(0xa3, seq(...extensions)));
  const signature = crypto.sign('sha256', tbs, signKey);
  const body = seq(tbs, ECDSA_SHA256, der(0x03, Buffer.concat([Buffer.from([0]), signature])));
  const lines = body.toString('base64').match(/.{1,64}/g).join('\n');
  return '-----BEGIN CERTIFICATE-----\n' + lines + '\n-----END CERTIFICATE-----\n';
}
const newKeyPair = () => crypto.generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
const spkiOf = (publicKey) => publicKey.export({ type: 'spki', format: 'der' });

let caKey; let caPublic; let caPem;
try {
  caKey = crypto.createPrivateKey(fs.readFileSync(CA_DIR + '/ca-key.pem'));
  caPem = fs.readFileSync(CA_DIR + '/ca.pem', 'utf8');
  caPublic = crypto.createPublicKey(caKey);
} catch (e) {
  ({ privateKey: caKey, publicKey: caPublic } = newKeyPair());
  const spki = spkiOf(caPublic);
  caPem = certificate({ subject: CA_NAME, issuer: CA_NAME, days: 3650, spki, signKey: caKey, extensions: [
    ext('2.5.29.19', true, seq(Buffer.from([1, 1, 0xff]))),
    ext('2.5.29.15', true, Buffer.from([3, 2, 1, 0x06])),
    ext('2.5.29.14', false, der(0x04, keyId(spki))),
  ] });
  fs.writeFileSync(CA_DIR + '/ca-key.pem', caKey.export({ type: 'pkcs8', format: 'pem' }), { mode: 0o600 });
  fs.chmodSync(CA_DIR + '/ca-key.pem', 0o600);
}
function writePublic(file, text) { fs.writeFileSync(file, text, { mode: 0o644 }); fs.chmodSync(file, 0o644); }
writePublic(CA_DIR + '/ca.pem', caPem);
writePublic(CA_DIR + '/bundle.pem', tls.rootCertificates.join('\n') + '\n' + caPem);
const leaf = newKeyPair();
const leafKeyPem = leaf.privateKey.export({ type: 'pkcs8', format: 'pem' });
const contexts = new Map();
function contextFor(host) {
  const cached = contexts.get(host);
  if (cached && cached.expires > Date.now()) return cached.context;
  const spki = spkiOf(leaf.publicKey);
  const cert = certificate({ subject: host, issuer: CA_NAME, days: 30, spki, signKey: caKey, extensions: [
    ext('2.5.29.19', true, seq()),
    ext('2.5.29.15', true, Buffer.from([3, 2, 7, 0x80])),
    ext('2.5.29.14', false, der(0x04, keyId(spki))),
    ext('2.5.29.35', false, seq(der(0x80, keyId(spkiOf(caPublic))))),
    ext('2.5.29.37', false, seq(oid('1.3.6.1.5.5.7.3.1'))),
    ext('2.5.29.17', false, seq(der(0x82, Buffer.from(host, 'ascii')))),
  ] });
  const context = tls.createSecureContext({ key: leafKeyPem, cert });
  contexts.set(host, { context, expires: Date.now() + 29 * 86400e3 });
  return context;
}

// ---- first TLS record: the server name, before any byte goes upstream ----
function serverNameOf(record) {
  try {
    let i = 5;
    if (record[i] !== 1) return null;
    i += 4 + 2 + 32;
    i += 1 + record[i];
    i += 2 + record.readUInt16BE(i);
    i += 1 + record[i];
    const end = i + 2 + record.readUInt16BE(i);
    i += 2;
    while (i + 4 <= end) {
      const type = record.readUInt16BE(i); const len = record.readUInt16BE(i + 2);
      if (type === 0) {
        let j = i + 4 + 2; const listEnd = j - 2 + record.readUInt16BE(i + 4) + 2;
        while (j + 3 <= listEnd) {
          const nameLen = record.readUInt16BE(j + 1);
          if (record[j] === 0) return cleanHost(record.subarray(j + 3, j + 3 + nameLen).toString('ascii'));
          j += 3 + nameLen;
        }
        return null;
      }
      i += 4 + len;
    }
  } catch (e) { /* a hello that cannot be parsed has no name */ }
  return null;
}
function readFirstRecord(socket, head) {
  return new Promise((resolve, reject) => {
    let data = head && head.length ? Buffer.from(head) : Buffer.alloc(0);
    let done = false;
    const finish = (fn, value) => {
      if (done) return;
      done = true; clearTimeout(timer); socket.removeListener('data', onData);
      socket.removeListener('end', onEnd); socket.pause(); fn(value);
    };
    const check = () => {
      if (data.length === 0) return;
      if (data[0] !== 22) return finish(resolve, { tls: false, data });
      if (data.length < 5) return;
      const length = data.readUInt16BE(3);
      if (length > 18432) return finish(reject, new Error('oversized record'));
      if (data.length >= 5 + length) finish(resolve, { tls: true, name: serverNameOf(data.subarray(0, 5 + length)), data });
    };
    const onData = (chunk) => { data = Buffer.concat([data, chunk]); check(); };
    const onEnd = () => finish(reject, new Error('client closed'));
    const timer = setTimeout(() => finish(reject, new Error('no TLS hello')), 15000);
    socket.on('data', onData); socket.on('end', onEnd);
    check();
  });
}

// ---- forward proxy ----
const proxy = http.createServer(async (req, res) => {
  const ip = clientIP(req.socket);
  let url;
  try { url = new URL(req.url); } catch (e) { url = null; }
  if (!url || !/^[a-z][a-z0-9+.-]*:\/\//i.test(req.url)) return plainAnswer(res, 400, 'This is a proxy: send absolute URLs.\n');
  if (url.protocol !== 'http:') return plainAnswer(res, 400, 'Use CONNECT for HTTPS.\n');
  const port = Number(url.port) || 80;
  let d = await decideAndResolve(ip, url.hostname.replace(/^\[|\]$/g, ''), port);
  if (d.allow && isReadOnly(d.host)) d = { ...d, allow: false, reason: 'use https (read-only host)' };
  log({ ip, host: d.host, port, decision: d.allow ? 'allow' : 'deny', reason: d.allow ? undefined : d.reason });
  if (!d.allow) return plainAnswer(res, 403, denialText(d.host, d.reason));
  const headers = forwardHeaders(req.headers);
  headers.host = url.port && url.port !== '80' ? url.hostname + ':' + url.port : url.hostname;
  const upstream = http.request({ ...upstreamOptions(d, port), method: req.method, path: url.pathname + url.search,
    headers, agent: false }, (up) => pipeResponse(up, res));
  upstream.on('error', () => { if (!res.headersSent) { res.writeHead(502); } res.end(); });
  req.pipe(upstream);
});

proxy.on('connect', async (req, socket, head) => {
  socket.on('error', () => socket.destroy());
  const ip = clientIP(socket);
  const target = splitHostPort(req.url || '', 443);
  const d = await decideAndResolve(ip, target.host, target.port);
  const host = d.host; const port = target.port;
  if (socket.destroyed) return;
  if (!d.allow) {
    log({ ip, host, port, decision: 'deny', reason: d.reason });
    socket.end('HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain\r\nconnection: close\r\n\r\n' + denialText(host, d.reason));
    return;
  }
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  let first;
  try { first = await readFirstRecord(socket, head); } catch (e) {
    log({ ip, host, port, decision: 'deny', reason: 'TLS: ' + e.message });
    socket.destroy();
    return;
  }
  const shownName = first.tls ? first.name : undefined;
  const deny = (reason) => { log({ ip, host, port, decision: 'deny', reason }); socket.destroy(); };
  if (isReadOnly(host) && port === 443) {
    if (shownName !== host) return deny('TLS server name ' + String(shownName) + " doesn't match");
    log({ ip, host, port, decision: 'allow', via: 'read-only' });
    const secure = new tls.TLSSocket(replaying(socket, first.data), { isServer: true, secureContext: contextFor(host), ALPNProtocols: ['http/1.1'] });
    secure.on('error', () => secure.destroy());
    secure.readOnly = { ip, host, port, checked: d };
    interceptor.emit('connection', secure);
    return;
  }
  if (isReadOnly(host)) return deny('read-only host: port 443 only');
  if (!first.tls) {
    if (port === 443 && !d.open) return deny('not TLS on port 443');
  } else if (first.name && isReadOnly(first.name)) {
    return deny('TLS for ' + first.name + ' must go to ' + first.name + ' (read-only host)');
  } else if (!first.name) {
    if (!(net.isIP(host) && !d.open)) return deny('TLS without a server name');
  } else if (!d.open && first.name !== host) {
    return deny('TLS server name ' + first.name + " doesn't match");
  }
  log({ ip, host, port, decision: 'allow' });
  const upstream = net.connect(upstreamOptions(d, port), () => {
    upstream.write(first.data);
    socket.pipe(upstream); upstream.pipe(socket); socket.resume();
  });
  upstream.on('error', () => { upstream.destroy(); socket.destroy(); });
  socket.on('error', () => upstream.destroy());
  socket.on('close', () => upstream.destroy());
});
proxy.on('clientError', (e, socket) => socket.destroy());

// ---- read-only interception ----
// TLS over a raw socket takes its handle and would never see the hello already read, so the
// interception reads through a stream that hands that hello over first.
function replaying(socket, data) {
  const stream = new Duplex({
    read() { socket.resume(); },
    write(chunk, encoding, done) { socket.write(chunk, done); },
    final(done) { socket.end(); done(); },
    destroy(error, done) { socket.destroy(); done(error); },
  });
  stream.push(data);
  socket.on('data', (chunk) => { if (!stream.push(chunk)) socket.pause(); });
  socket.on('end', () => stream.push(null));
  socket.on('close', () => stream.destroy());
  return stream;
}
const interceptor = http.createServer((req, res) => {
  const { ip, host, port, checked } = req.socket.readOnly || {};
  const method = String(req.method).toUpperCase();
  const target = req.url || '/';
  const q = target.indexOf('?');
  const path = q < 0 ? target : target.slice(0, q);
  const query = q < 0 ? '' : target.slice(q + 1);
  if (!target.startsWith('/') || !READ_ONLY[host](method, path, query)) {
    log({ ip, host, port, decision: 'read_only', method, path: path.slice(0, 160) });
    return plainAnswer(res, 403, 'Blocked by Plindor: ' + host + ' is read-only from sandboxes (' + method + ' '
      + path.slice(0, 160) + "). Plindor pushes the task's branch itself.\n", { connection: 'close' });
  }
  const headers = forwardHeaders(req.headers);
  headers.host = host;
  const upstream = https.request({ ...upstreamOptions(checked, port), servername: host, method: req.method, path: target,
    headers, agent: false }, (up) => pipeResponse(up, res));
  upstream.on('error', (e) => plainAnswer(res, 502, host + ': ' + (e.code || e.message) + '\n'));
  req.pipe(upstream);
});
interceptor.on('clientError', (e, socket) => socket.destroy());

// ---- model relay ----
const relay = http.createServer((req, res) => {
  const ip = clientIP(req.socket);
  const route = own(routes(), ip);
  if (!sessionOf(ip) || !route || !route.base) return plainAnswer(res, 403, 'No model route for this sandbox.\n');
  const target = req.url || '';
  if (!target.startsWith('/') || target.startsWith('//')) return plainAnswer(res, 400, 'Bad path.\n');
  let base;
  try { base = new URL(route.base); } catch (e) { res.writeHead(502); return res.end(); }
  const headers = {};
  for (const [k, v] of Object.entries(req.headers)) {
    const key = k.toLowerCase();
    if (HOP_BY_HOP.has(key)) continue;
    if (String(v).includes(PLACEHOLDER)) {
      if (!route.secret) continue;
      if (key === 'x-api-key') headers[k] = route.secret;
      else if (key === 'authorization') headers[k] = 'Bearer ' + route.secret;
      continue;
    }
    headers[k] = v;
  }
  headers.host = base.host;
  const secure = base.protocol === 'https:';
  const options = { host: base.hostname.replace(/^\[|\]$/g, ''), port: Number(base.port) || (secure ? 443 : 80),
    method: req.method, path: base.pathname.replace(/\/+$/, '') + target, headers, agent: false };
  const upstream = (secure ? https : http).request(options, (up) => pipeResponse(up, res));
  upstream.on('error', (e) => plainAnswer(res, 502, "The model endpoint didn't answer (" + (e.code || e.message) + ').\n'));
  log({ ip, relay: base.hostname, method: req.method, path: target.split('?')[0].slice(0, 120) });
  req.pipe(upstream);
});

// ---- tools and preview forwards ----
// Half-closes pass through (a client that ends its request still gets the answer); an error on
// either side ends both.
function pipeBoth(a, b) {
  a.on('error', () => b.destroy()); b.on('error', () => a.destroy());
  a.on('close', () => b.end()); b.on('close', () => a.end());
  a.pipe(b); b.pipe(a);
}
const listeners = [[proxy, PROXY_PORT], [relay, RELAY_PORT], [leaseServer, LEASE_SOCKET]];
if (TOOLS_TARGET) {
  const tools = splitHostPort(TOOLS_TARGET, 80);
  listeners.push([net.createServer({ allowHalfOpen: true }, (socket) => {
    socket.on('error', () => socket.destroy());
    if (!sessionOf(clientIP(socket))) return socket.destroy();
    pipeBoth(socket, net.connect({ host: tools.host, port: tools.port, allowHalfOpen: true }));
  }), TOOLS_PORT]);
}
for (let slot = PREVIEW_BASE; PREVIEW_BASE > 0 && slot < PREVIEW_BASE + PREVIEW_SLOTS; slot++) {
  const entryFor = (socket) => sessionOf(clientIP(socket)) ? undefined : own(own(policy(), 'previews'), String(slot));
  const server = http.createServer((req, res) => {
    const entry = entryFor(req.socket);
    if (!entry) return plainAnswer(res, 404, 'No Plindor preview on this port.\n');
    const upstream = http.request({ host: entry.ip, port: entry.port, method: req.method, path: req.url,
      headers: req.headers, agent: false }, (up) => pipeResponse(up, res));
    upstream.on('error', () => plainAnswer(res, 502, 'The app in the sandbox is not answering yet.\n'));
    req.pipe(upstream);
  });
  server.on('upgrade', (req, socket, head) => {
    socket.on('error', () => socket.destroy());
    const entry = entryFor(socket);
    if (!entry) return socket.destroy();
    const app = net.connect({ host: entry.ip, port: entry.port }, () => {
      let text = req.method + ' ' + req.url + ' HTTP/1.1\r\n';
      for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) text += req.rawHeaders[i] + ': ' + req.rawHeaders[i + 1] + '\r\n';
      app.write(text + '\r\n');
      if (head && head.length) app.write(head);
      pipeBoth(socket, app);
    });
    app.on('error', () => socket.destroy());
  });
  server.on('clientError', (e, socket) => socket.destroy());
  listeners.push([server, slot]);
}

process.on('uncaughtException', (e) => log({ event: 'error', message: String(e && e.message || e) }));
process.on('unhandledRejection', (e) => log({ event: 'error', message: String(e && e.message || e) }));
// A socket left by an earlier run of the script in the same folder would refuse the listen.
try { fs.unlinkSync(LEASE_SOCKET); } catch (e) { /* none there */ }
let pending = listeners.length;
for (const [server, where] of listeners) {
  const listening = () => { if (--pending === 0) log({ event: 'started', version: VERSION }); };
  if (typeof where === 'string') server.listen(where, listening);
  else server.listen(where, LISTEN_HOST, listening);
}
