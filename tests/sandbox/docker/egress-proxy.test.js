'use strict';
// The egress proxy script on the host's node, against loopback servers. Sandboxes are told
// apart by their 127.0.0.x source address, as the proxy keys everything by the client address.
const { test, before, after } = require('node:test');
const assert = require('node:assert');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const http = require('node:http');
const net = require('node:net');
const tls = require('node:tls');

const SCRIPT = process.env.EGRESS_PROXY_SCRIPT || path.join(__dirname, '../../../src/sandbox/docker/egress-proxy.js');
const PLACEHOLDER = 'avezrbw-htycn-abbwxbfbgh';
const SANDBOX = '127.0.0.3';
const OPEN_SANDBOX = '127.0.0.4';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'egress-proxy-'));
const files = { policy: path.join(dir, 'policy.json'), lease: path.join(dir, 'lease.sock'), ca: path.join(dir, 'ca') };
fs.mkdirSync(files.ca, { mode: 0o700 });

const freePort = () => new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
});
const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// How long a wait for something the proxy does lasts: a busy machine runs node slowly.
const generousWaitMs = 30000;

let ports; let child; let logText = ''; let upstream; let upstreamPort; let seen = [];
let policyBody;

function writePolicy(extra) {
  policyBody = {
    sessions: {
      [SANDBOX]: { label: 'CRV-1', mode: 'allowlist', allow: ['*.sample.test', 'exact.test:8443', 'localhost:' + upstreamPort,
        'dual.test:' + upstreamPort, 'github.com'] },
      [OPEN_SANDBOX]: { label: 'CRV-2', mode: 'open', allow: [] },
    },
    previews: {},
    ...extra,
  };
  const tmp = files.policy + '.tmp';
  fs.writeFileSync(tmp, JSON.stringify(policyBody));
  fs.renameSync(tmp, files.policy);
}

// The proxy's four ports come from outside the kernel's ephemeral range, where only programs that
// name their ports bind, so no socket of the machine's traffic lands there between a choice and
// the proxy's listen; a block that another program holds moves the start on to the next one.
const proxyPortBlocks = (() => {
  let first = 49152; let last = 65535;
  try {
    [first, last] = fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/).map(Number);
  } catch (_) { /* not Linux: the registry's range */ }
  const above = [];
  for (let port = Math.max(last + 1, 1024); port + 3 <= 65535; port += 4) above.push(port);
  const below = [];
  for (let port = first - 4; port >= 1024; port -= 4) below.push(port);
  // A range that leaves no room outside it (1024-65535) leaves its own blocks, tried last.
  const inside = [];
  for (let port = Math.max(first, 1024); port + 3 <= Math.min(last, 65535); port += 4) inside.push(port);
  const round = (blocks) => { const start = blocks.length ? process.pid % blocks.length : 0; return [...blocks.slice(start), ...blocks.slice(0, start)]; };
  return [...round(above), ...below, ...round(inside)];
})();
let proxyBlock = 0;

async function startProxy() {
  for (; proxyBlock < proxyPortBlocks.length; proxyBlock++) {
    const base = proxyPortBlocks[proxyBlock];
    Object.assign(ports, { proxy: base, relay: base + 1, tools: base + 2, preview: base + 3 });
    if (await startProxyOnce()) return;
  }
  assert.fail('every block of ports is taken');
}

// False when a port of the block was taken; fails the test on any other way the start goes wrong.
async function startProxyOnce() {
  logText = '';
  let errors = '';
  let exited = false;
  child = spawn(process.execPath, [SCRIPT], {
    env: {
      ...process.env,
      EGRESS_POLICY_FILE: files.policy, EGRESS_LEASE_SOCKET: files.lease, EGRESS_CA_DIR: files.ca,
      EGRESS_LISTEN_HOST: '127.0.0.1', EGRESS_PROXY_PORT: String(ports.proxy), RELAY_PORT: String(ports.relay),
      TOOLS_TARGET: '127.0.0.1:' + ports.toolsTarget, TOOLS_PORT: String(ports.tools),
      PREVIEW_BASE: String(ports.preview), PREVIEW_SLOTS: '1',
      // Public test addresses stand in for real hosts; nothing listens there, which the tests use.
      EGRESS_HOSTS_OVERRIDE: 'a.sample.test=192.0.2.10,private.sample.test=10.0.0.5,exact.test=127.0.0.1,'
        + 'meta.sample.test=169.254.169.254,github.com=127.0.0.1,'
        // As localhost on a stock machine: IPv6 first, while the service listens on IPv4 only.
        + 'dual.test=::1 127.0.0.1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => { logText += d; });
  child.stderr.on('data', (d) => { errors += d; process.stderr.write(d); });
  child.once('exit', () => { exited = true; });
  const startBy = Date.now() + generousWaitMs;
  // The proxy reports a listen that failed in its log and goes on with the others.
  const taken = () => (logText + errors).includes('EADDRINUSE');
  while (!logText.includes('"event":"started"') && !taken() && !exited && Date.now() < startBy) await sleep(25);
  if (taken()) {
    if (!exited) await stopProxy();
    return false;
  }
  assert.match(logText, /"event":"started","version":9/);
  return true;
}
const stopProxy = () => new Promise((resolve) => { child.once('exit', resolve); child.kill(); });
const records = () => logText.split('\n').filter(Boolean).map((l) => JSON.parse(l));
// The answer can overtake the log line on its way through the pipe.
async function record(predicate) {
  const by = Date.now() + generousWaitMs;
  for (;;) {
    const found = records().find(predicate);
    if (found || Date.now() > by) return found;
    await sleep(20);
  }
}

function request({ port, from = SANDBOX, method = 'GET', target = '/', headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, localAddress: from, method, path: target, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

function connect(target, from = SANDBOX) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: ports.proxy, localAddress: from, method: 'CONNECT', path: target, agent: false });
    req.on('connect', (res, socket, head) => {
      if (res.statusCode === 200) return resolve({ status: res.statusCode, socket });
      let body = head.toString();
      socket.on('data', (d) => { body += d; });
      socket.on('close', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });
}
// A lease as the app holds one: the lease end of the script, run as docker exec runs it, with
// its input held open. hand() gives the proxy's answer to one routes document.
function openLease() {
  const client = spawn(process.execPath, [SCRIPT, 'lease'], {
    env: { ...process.env, EGRESS_LEASE_SOCKET: files.lease }, stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = ''; let next = 0;
  const waiting = new Map();
  client.stdout.on('data', (d) => {
    out += d;
    for (let end = out.indexOf('\n'); end >= 0; end = out.indexOf('\n')) {
      const answer = JSON.parse(out.slice(0, end));
      out = out.slice(end + 1);
      const settle = waiting.get(answer.id);
      if (settle) { waiting.delete(answer.id); settle(answer.ok); }
    }
  });
  const exited = new Promise((resolve) => client.once('exit', resolve));
  const hand = (routes) => new Promise((resolve) => {
    waiting.set(++next, resolve);
    client.stdin.write(JSON.stringify({ id: next, routes }) + '\n');
  });
  return { client, hand, exited };
}
const leaseEnds = () => records().filter((r) => r.event === 'lease_ended').length;
async function until(predicate) {
  const by = Date.now() + generousWaitMs;
  while (!predicate() && Date.now() < by) await sleep(20);
  return predicate();
}

const closed = (socket) => new Promise((resolve) => { if (socket.destroyed) resolve(); socket.on('close', resolve); socket.on('error', () => {}); });

before(async () => {
  ports = {};
  upstream = http.createServer((req, res) => {
    let body = '';
    req.on('data', (d) => { body += d; });
    req.on('end', async () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      if (req.url.startsWith('/v1/stream')) {
        res.writeHead(200, { 'content-type': 'text/event-stream' });
        res.write('data: one\n\n');
        await new Promise((r) => { upstream.release = r; });
        res.end('data: two\n\n');
        return;
      }
      res.writeHead(200, { 'content-type': 'application/json', 'x-upstream': 'yes' });
      res.end(JSON.stringify({ url: req.url }));
    });
  });
  upstreamPort = await listen(upstream);
  // Answers once the client has sent its whole request (ended its side), as HTTP servers may.
  const toolsTarget = net.createServer({ allowHalfOpen: true }, (s) => { s.resume(); s.on('end', () => s.end('tools here\n')); });
  ports.toolsTarget = await listen(toolsTarget);
  upstream.toolsTarget = toolsTarget;
  writePolicy();
  await startProxy();
});

after(async () => {
  await stopProxy();
  upstream.close(); upstream.toolsTarget.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('plain HTTP decisions follow the allowlist, the private-address rule and the metadata list', async () => {
  const cases = [
    // [from, url, status, reason or null when allowed]
    [SANDBOX, 'http://a.sample.test/', 502, null],
    [SANDBOX, 'http://sample.test/', 403, 'not in the allowlist'],
    [SANDBOX, 'http://a.sample.test:8443/', 403, 'not in the allowlist'],
    [SANDBOX, 'http://private.sample.test/', 403, 'resolves to a private address; name the host exactly to allow it'],
    [SANDBOX, 'http://meta.sample.test/', 403, 'resolves to cloud metadata'],
    [SANDBOX, 'http://github.com/', 403, 'use https (read-only host)'],
    [OPEN_SANDBOX, 'http://private.sample.test/', 403, 'resolves to a private address; name the host exactly to allow it'],
    [OPEN_SANDBOX, 'http://metadata.google.internal/', 403, 'cloud metadata is always blocked'],
    [OPEN_SANDBOX, 'http://169.254.169.254/latest', 403, 'cloud metadata is always blocked'],
    ['127.0.0.9', 'http://a.sample.test/', 403, 'unknown sandbox'],
  ];
  for (const [from, url, status, reason] of cases) {
    const started = Date.now();
    const res = await request({ port: ports.proxy, from, target: url });
    assert.strictEqual(res.status, status, url);
    const host = new URL(url).hostname;
    const found = await record((r, i) => r.host === host && r.ip === from && r.t >= started);
    assert.ok(found, 'a decision record for ' + url);
    assert.strictEqual(found.decision, reason ? 'deny' : 'allow');
    assert.strictEqual(found.reason, reason ?? undefined);
    if (reason) {
      assert.strictEqual(res.body, 'Blocked by the Plindor sandbox network policy: ' + host + ' (' + reason
        + '). Add it to sandbox.network.allow in WORKFLOW.md.\n');
    }
  }
  assert.strictEqual((await request({ port: ports.proxy, target: '/relative' })).body, 'This is a proxy: send absolute URLs.\n');
  assert.strictEqual((await request({ port: ports.proxy, target: 'https://a.sample.test/' })).body, 'Use CONNECT for HTTPS.\n');
});

test('an exact rule forwards to a loopback host with hop-by-hop headers dropped and host set', async () => {
  // localhost through the machine's resolver, and a name whose first address has no listener.
  for (const name of ['localhost', 'dual.test']) {
    seen = [];
    const res = await request({ port: ports.proxy, target: `http://${name}:${upstreamPort}/p?q=1`,
      headers: { host: 'evil.test', 'proxy-authorization': 'x', 'x-keep': 'k' } });
    assert.strictEqual(res.status, 200, name);
    assert.strictEqual(res.headers['x-upstream'], 'yes');
    assert.strictEqual(seen[0].url, '/p?q=1');
    assert.strictEqual(seen[0].headers.host, name + ':' + upstreamPort);
    assert.strictEqual(seen[0].headers['proxy-authorization'], undefined);
    assert.strictEqual(seen[0].headers['x-keep'], 'k');
  }
});

test('CONNECT checks the TLS server name before a byte goes upstream', async () => {
  // Allowed exact host with a matching name: the tunnel reaches the loopback server, also when
  // the name's first address has no listener.
  for (const name of ['localhost', 'dual.test']) {
    let reached = false;
    upstream.once('connection', () => { reached = true; });
    const ok = await connect(`${name}:${upstreamPort}`);
    assert.strictEqual(ok.status, 200);
    const passed = tls.connect({ socket: ok.socket, servername: name });
    passed.on('error', () => {});
    await closed(ok.socket); // the plain upstream answers the hello with an HTTP 400 and hangs up
    assert.ok(reached, name);
  }
  const fronted = await connect(`localhost:${upstreamPort}`);
  const hello = tls.connect({ socket: fronted.socket, servername: 'other.test' });
  hello.on('error', () => {});
  await closed(fronted.socket);
  const denied = await connect('sample.test:443');
  assert.strictEqual(denied.status, 403);
  assert.match(denied.body, /sample\.test \(not in the allowlist\)/);
  // GitHub's host allowed exactly, but the stream is not TLS: the missing name prints as undefined.
  const plain = await connect('github.com:443');
  plain.socket.write('GET / HTTP/1.1\r\n\r\n');
  await closed(plain.socket);
  // Open mode lets another name through, but never a read-only host's name.
  const open = await connect('a.sample.test:443', OPEN_SANDBOX);
  const openHello = tls.connect({ socket: open.socket, servername: 'github.com' });
  openHello.on('error', () => {});
  await closed(open.socket);
  await record((r) => r.reason === 'TLS for github.com must go to github.com (read-only host)');
  const reasons = records().filter((r) => r.decision === 'deny').map((r) => r.reason);
  assert.ok(reasons.includes("TLS server name other.test doesn't match"), reasons);
  assert.ok(reasons.includes("TLS server name undefined doesn't match"), reasons);
  assert.ok(reasons.includes('TLS for github.com must go to github.com (read-only host)'), reasons);
  assert.ok(records().some((r) => r.host === 'localhost' && r.decision === 'allow' && r.port === upstreamPort));
});

// One HTTPS request through a CONNECT tunnel, trusting only the proxy's authority.
async function throughTunnel(method, target) {
  const tunnel = await connect('github.com:443');
  return new Promise((resolve, reject) => {
    let leaf;
    const secure = tls.connect({ socket: tunnel.socket, servername: 'github.com', ALPNProtocols: ['http/1.1'],
      ca: fs.readFileSync(path.join(files.ca, 'ca.pem')) }, () => { leaf = secure.getPeerCertificate().raw; });
    const req = http.request({ createConnection: () => secure, method, path: target, headers: { host: 'github.com' } }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => { secure.destroy(); resolve({ status: res.statusCode, body, leaf }); });
    });
    req.on('error', reject);
    req.end();
  });
}

test('a read-only host is intercepted with a leaf of our authority: a push is refused, a clone passes on', async () => {
  const push = await throughTunnel('POST', '/o/r.git/git-receive-pack');
  assert.strictEqual(push.status, 403);
  assert.strictEqual(push.body, 'Blocked by Plindor: github.com is read-only from sandboxes (POST /o/r.git/git-receive-pack). '
    + "Plindor pushes the task's branch itself.\n");
  const leafFile = path.join(dir, 'leaf.pem');
  fs.writeFileSync(leafFile, '-----BEGIN CERTIFICATE-----\n' + push.leaf.toString('base64').match(/.{1,64}/g).join('\n')
    + '\n-----END CERTIFICATE-----\n');
  execFileSync('openssl', ['verify', '-CAfile', path.join(files.ca, 'ca.pem'), '-purpose', 'sslserver', leafFile]);
  const text = execFileSync('openssl', ['x509', '-in', leafFile, '-noout', '-text']).toString();
  assert.match(text, /DNS:github\.com/);
  assert.match(text, /Issuer: CN\s?=\s?Plindor sandbox egress/);
  const refusal = await record((r) => r.decision === 'read_only');
  assert.deepStrictEqual([refusal.ip, refusal.host, refusal.port, refusal.method, refusal.path],
    [SANDBOX, 'github.com', 443, 'POST', '/o/r.git/git-receive-pack']);
  assert.ok(records().some((r) => r.host === 'github.com' && r.via === 'read-only'));
  assert.strictEqual((await throughTunnel('GET', '/o/r.git/info/refs?service=git-receive-pack')).status, 403);

  // A clone's reads pass the rule and go upstream (nothing listens on 443 here, hence the 502).
  for (const [method, target] of [['GET', '/o/r.git/info/refs?service=git-upload-pack'], ['POST', '/o/r.git/git-upload-pack']]) {
    const read = await throughTunnel(method, target);
    assert.deepStrictEqual([read.status, read.body], [502, 'github.com: ECONNREFUSED\n'], target);
  }
});

test('the model relay puts the real key in place of the placeholder and streams the answer', async () => {
  const route = (secret) => ({ [SANDBOX]: { base: `http://127.0.0.1:${upstreamPort}/v1/`, kind: 'api_key', ...(secret ? { secret } : {}) } });
  const lease = openLease();
  assert.strictEqual(await lease.hand(route('real-key-1')), true);
  seen = [];
  const headers = { 'x-api-key': PLACEHOLDER, authorization: 'Bearer ' + PLACEHOLDER, 'x-other': 'p-' + PLACEHOLDER, 'x-keep': 'k' };
  const res = await request({ port: ports.relay, method: 'POST', target: '/messages?beta=1', headers, body: '{"a":1}' });
  assert.strictEqual(res.status, 200);
  assert.strictEqual(seen[0].url, '/v1/messages?beta=1');
  assert.strictEqual(seen[0].body, '{"a":1}');
  assert.strictEqual(seen[0].headers['x-api-key'], 'real-key-1');
  assert.strictEqual(seen[0].headers.authorization, 'Bearer real-key-1');
  assert.strictEqual(seen[0].headers['x-other'], undefined);
  assert.strictEqual(seen[0].headers['x-keep'], 'k');
  assert.strictEqual(seen[0].headers.host, '127.0.0.1:' + upstreamPort);
  assert.ok(records().some((r) => r.relay === '127.0.0.1' && r.path === '/messages' && r.method === 'POST'));
  assert.ok(!logText.includes('real-key-1'));

  // A new document takes effect on the next request; without a secret the placeholder header goes.
  assert.strictEqual(await lease.hand(route(null)), true);
  seen = [];
  await request({ port: ports.relay, target: '/x', headers: { 'x-api-key': PLACEHOLDER } });
  assert.strictEqual(seen[0].headers['x-api-key'], undefined);

  // The first event arrives while the upstream still holds the rest back.
  const streamed = await new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: ports.relay, localAddress: SANDBOX, path: '/stream', agent: false }, (r) => {
      let t = '';
      r.on('data', (d) => { t += d; if (t === 'data: one\n\n') upstream.release(); });
      r.on('end', () => resolve(t));
    });
    req.on('error', reject);
    req.end();
  });
  assert.strictEqual(streamed, 'data: one\n\ndata: two\n\n');

  assert.deepStrictEqual([(await request({ port: ports.relay, target: '//evil' })).body], ['Bad path.\n']);
  assert.strictEqual((await request({ port: ports.relay, from: OPEN_SANDBOX, target: '/x' })).status, 403);
  lease.client.stdin.end();
  await lease.exited;
  const gone = await request({ port: ports.relay, target: '/x' });
  assert.deepStrictEqual([gone.status, gone.body], [403, 'No model route for this sandbox.\n']);
});

// The app's process holds the lease's input; however it ends, the routes go with it, and only
// those handed over on that lease.
test('routes live only as long as the lease that handed them over', async () => {
  const route = (ip) => ({ [ip]: { base: `http://127.0.0.1:${upstreamPort}/v1`, kind: 'bearer', secret: 'k-' + ip } });
  const relayed = async (from) => (await request({ port: ports.relay, from, target: '/m', headers: { authorization: 'Bearer ' + PLACEHOLDER } })).status;
  const mine = openLease();
  const other = openLease();
  assert.strictEqual(await mine.hand(route(SANDBOX)), true);
  assert.strictEqual(await other.hand(route(OPEN_SANDBOX)), true);
  assert.deepStrictEqual([await relayed(SANDBOX), await relayed(OPEN_SANDBOX)], [200, 200]);

  // kill -9 of the process at the lease's end: nothing is sent, the input just closes.
  const ended = leaseEnds();
  mine.client.kill('SIGKILL');
  await mine.exited;
  assert.ok(await until(() => leaseEnds() > ended), 'the proxy never saw the lease end');
  assert.strictEqual(await relayed(SANDBOX), 403);
  assert.strictEqual(await relayed(OPEN_SANDBOX), 200);
  assert.ok(!logText.includes('k-' + SANDBOX));

  // What is not a routes document is refused and changes nothing.
  other.client.stdin.write('{"id":7,"routes":[1]}\n');
  assert.strictEqual(await other.hand('not routes'), false);
  assert.strictEqual(await relayed(OPEN_SANDBOX), 200);
  other.client.stdin.end();
  await other.exited;
  assert.strictEqual(await relayed(OPEN_SANDBOX), 403);
});

// A lease opened while the proxy is down (Docker restarting it) waits a little for the socket;
// one whose app goes before that leaves nothing behind.
test('a lease waits for a proxy that is starting', async () => {
  await stopProxy();
  const early = openLease();
  const answered = early.hand({ [SANDBOX]: { base: `http://127.0.0.1:${upstreamPort}/v1` } });
  await startProxy();
  assert.strictEqual(await answered, true);
  early.client.stdin.end();
  assert.strictEqual(await early.exited, 0);
});

test('the tools forward serves sandboxes only; previews serve the host only', async () => {
  const readAll = (from, port) => new Promise((resolve) => {
    let t = '';
    const s = net.connect({ host: '127.0.0.1', port, localAddress: from }, () => s.end('request'));
    s.on('data', (d) => { t += d; });
    s.on('close', () => resolve(t));
    s.on('error', () => {});
  });
  assert.strictEqual(await readAll(SANDBOX, ports.tools), 'tools here\n');
  assert.strictEqual(await readAll('127.0.0.9', ports.tools), '');

  const empty = await request({ port: ports.preview, from: '127.0.0.1' });
  assert.deepStrictEqual([empty.status, empty.body], [404, 'No Plindor preview on this port.\n']);
  writePolicy({ previews: { [ports.preview]: { ip: '127.0.0.1', port: upstreamPort, label: 'CRV-1' } } });
  seen = [];
  const shown = await request({ port: ports.preview, from: '127.0.0.1', target: '/app?x=1', headers: { host: 'localhost:1' } });
  assert.strictEqual(shown.status, 200);
  assert.deepStrictEqual([seen[0].url, seen[0].headers.host], ['/app?x=1', 'localhost:1']);
  assert.strictEqual((await request({ port: ports.preview, from: SANDBOX })).status, 404);
  writePolicy({ previews: { [ports.preview]: { ip: '127.0.0.1', port: await freePort(), label: 'CRV-1' } } });
  const down = await request({ port: ports.preview, from: '127.0.0.1' });
  assert.deepStrictEqual([down.status, down.body], [502, 'The app in the sandbox is not answering yet.\n']);
});

test('a preview upgrade reaches the app with its head as sent, then flows both ways', async () => {
  // The app: records the head it got, switches protocols, then echoes.
  const app = net.createServer((s) => {
    let got = '';
    const onHead = (d) => {
      got += d;
      const end = got.indexOf('\r\n\r\n');
      if (end < 0) return;
      s.off('data', onHead);
      app.head = got.slice(0, end + 4);
      s.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n' + got.slice(end + 4));
      s.pipe(s);
    };
    s.on('data', onHead);
    s.on('error', () => {});
  });
  const appPort = await listen(app);
  const upgrade = (from, port = ports.preview) => new Promise((resolve) => {
    let t = '';
    const s = net.connect({ host: '127.0.0.1', port, localAddress: from }, () => {
      s.write('GET /hmr?x=1 HTTP/1.1\r\nHost: localhost:1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
        + 'Sec-WebSocket-Key: a2V5\r\n\r\nearly');
    });
    s.on('data', (d) => {
      t += d;
      if (t.endsWith('early')) s.write(' ping');
      if (t.endsWith(' ping')) s.end();
    });
    s.setTimeout(30000, () => s.destroy()); // a lost byte shows as a short answer, not a hang
    s.on('close', () => resolve(t));
    s.on('error', () => {});
  });

  writePolicy({ previews: { [ports.preview]: { ip: '127.0.0.1', port: appPort, label: 'CRV-1' } } });
  const answer = await upgrade('127.0.0.1');
  assert.ok(answer.startsWith('HTTP/1.1 101 Switching Protocols\r\n'), answer);
  assert.ok(answer.endsWith('\r\n\r\nearly ping'), answer);
  assert.strictEqual(app.head, 'GET /hmr?x=1 HTTP/1.1\r\nHost: localhost:1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
    + 'Sec-WebSocket-Key: a2V5\r\n\r\n');

  // Refused by closing: from a sandbox, on a slot without an entry, and to an app that is down.
  app.head = undefined;
  assert.strictEqual(await upgrade(SANDBOX), '');
  assert.strictEqual(app.head, undefined);
  writePolicy({ previews: { [ports.preview]: { ip: '127.0.0.1', port: await freePort(), label: 'CRV-1' } } });
  assert.strictEqual(await upgrade('127.0.0.1'), '');
  writePolicy();
  assert.strictEqual(await upgrade('127.0.0.1'), '');
  app.close();
});

// The app replaces the policy whole; two replacements within one tick of the kernel's coarse
// clock carry the same modification time, and the second must still be read.
test('a policy replaced within one tick of the clock is read again', async () => {
  const target = 'http://127.0.0.1:' + upstreamPort + '/tick';
  writePolicy({ sessions: { [SANDBOX]: { label: 'CRV-1', mode: 'allowlist', allow: ['127.0.0.1:' + upstreamPort] } } });
  assert.strictEqual((await request({ port: ports.proxy, target })).status, 200);
  const read = fs.statSync(files.policy);
  writePolicy({ sessions: { [SANDBOX]: { label: 'CRV-1', mode: 'allowlist', allow: [] } } });
  fs.utimesSync(files.policy, read.atime, read.mtime);
  assert.strictEqual((await request({ port: ports.proxy, target })).status, 403);
  // Back to the usual policy, read by the proxy, for the tests after this one.
  writePolicy();
  assert.strictEqual((await request({ port: ports.proxy, target: 'http://a.sample.test/' })).status, 502);
});

test('an invalid policy keeps the last good one; a missing one denies everyone', async () => {
  writePolicy();
  fs.writeFileSync(files.policy, '{not json');
  assert.strictEqual((await request({ port: ports.proxy, target: 'http://a.sample.test/' })).status, 502);
  fs.rmSync(files.policy);
  const res = await request({ port: ports.proxy, target: 'http://a.sample.test/' });
  assert.match(res.body, /unknown sandbox/);
  writePolicy();
});

test('a restart keeps the authority; a lost key makes a new one', async () => {
  const caPem = fs.readFileSync(path.join(files.ca, 'ca.pem'), 'utf8');
  assert.strictEqual(fs.statSync(path.join(files.ca, 'ca-key.pem')).mode & 0o777, 0o600);
  assert.strictEqual(fs.statSync(path.join(files.ca, 'bundle.pem')).mode & 0o777, 0o644);
  assert.ok(fs.readFileSync(path.join(files.ca, 'bundle.pem'), 'utf8').endsWith('\n' + caPem));
  execFileSync('openssl', ['verify', '-CAfile', path.join(files.ca, 'ca.pem'), path.join(files.ca, 'ca.pem')]);
  await stopProxy();
  await startProxy();
  assert.strictEqual(fs.readFileSync(path.join(files.ca, 'ca.pem'), 'utf8'), caPem);
  await stopProxy();
  fs.rmSync(path.join(files.ca, 'ca-key.pem'));
  await startProxy();
  assert.notStrictEqual(fs.readFileSync(path.join(files.ca, 'ca.pem'), 'utf8'), caPem);
});
