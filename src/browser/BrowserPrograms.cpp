#include "browser/BrowserLaunch.h"

namespace corvane {

namespace {

// What both programs share: the control folder and the hand-back counter.
const char *const sharedPart = R"JS('use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

const dir = '/tmp/corvane-browser';
const file = (name) => path.join(dir, name);
const exists = (name) => fs.existsSync(file(name));

function handbackCount() {
  try {
    const n = parseInt(fs.readFileSync(file('handback-seq'), 'utf8').trim(), 10);
    return Number.isFinite(n) ? n : 0;
  } catch (_) {
    return 0;
  }
})JS";

QString program(const char *own)
{
    return QString::fromUtf8(sharedPart) + QLatin1String("\n\n") + QString::fromUtf8(own);
}

} // namespace

// The gate runs as the agent's browser MCP server (node gate.js <server> <arguments...>): it
// points the server at the shared browser and holds the agent's tool calls while the operator
// has control.
const QString &browserGateProgram()
{
    static const QString text = program(R"JS(// Stands between the agent and its browser MCP server. While the operator holds the browser,
// the agent's tool calls wait; after a hand-back the agent is told what happened.
const { spawn } = require('child_process');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const holdLimitMs = 30 * 60 * 1000;

function handbackText() {
  let info = {};
  try {
    info = JSON.parse(fs.readFileSync(file('handback.json'), 'utf8')) || {};
  } catch (_) {
    info = {};
  }
  const url = info.url == null ? '' : String(info.url);
  const note = info.note == null ? '' : String(info.note);
  let text = 'A human operator took control of the browser and has handed it back.';
  if (url) text += ' The browser is now at ' + url + '.';
  if (note) text += ' Their note: ' + note;
  return text + ' The page may have changed: take a new snapshot (browser_snapshot) before your next browser action.';
}

const [command, ...given] = process.argv.slice(2);
let args = given;
if (exists('cdp-ready')) {
  args = [];
  for (let i = 0; i < given.length; i++) {
    const arg = given[i];
    if (arg === '--headless' || arg === '--no-sandbox') continue;
    if (['--browser', '--proxy-server', '--proxy-bypass', '--executable-path'].includes(arg)) {
      i++;
      continue;
    }
    args.push(arg);
  }
  args.push('--cdp-endpoint', 'http://127.0.0.1:9222');
}

const server = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
server.on('exit', (code) => process.exit(code == null ? 0 : code));
server.on('error', (err) => {
  process.stderr.write('gate: ' + err.message + '\n');
  process.exit(127);
});
server.stdin.on('error', () => {});
process.on('SIGTERM', () => server.kill('SIGTERM'));

let seen = handbackCount();
const notes = new Map();
const keyOf = (id) => JSON.stringify(id);

readline.createInterface({ input: server.stdout, crlfDelay: Infinity }).on('line', (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch (_) {
    process.stdout.write(line + '\n');
    return;
  }
  const key = message && message.id !== undefined ? keyOf(message.id) : undefined;
  if (key !== undefined && notes.has(key) && message.result && Array.isArray(message.result.content)) {
    message.result.content.unshift({ type: 'text', text: notes.get(key) });
    notes.delete(key);
    process.stdout.write(JSON.stringify(message) + '\n');
    return;
  }
  process.stdout.write(line + '\n');
});

function answer(id, result) {
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id, result }) + '\n');
}

async function fromAgent(line) {
  let message;
  try {
    message = JSON.parse(line);
  } catch (_) {
    server.stdin.write(line + '\n');
    return;
  }
  if (!message || message.method !== 'tools/call') {
    server.stdin.write(line + '\n');
    return;
  }
  const tool = (message.params && message.params.name) || 'browser';
  if (exists('control')) {
    try { fs.writeFileSync(file('waiting'), String(tool)); } catch (_) {}
    const began = Date.now();
    while (exists('control') && Date.now() - began < holdLimitMs) await sleep(300);
    try { fs.unlinkSync(file('waiting')); } catch (_) {}
    if (exists('control')) {
      answer(message.id, {
        isError: true,
        content: [{ type: 'text', text: 'A human operator still has control of the browser after 30 minutes. Do other work, or try the browser again later.' }],
      });
      return;
    }
    seen = handbackCount();
    answer(message.id, { content: [{ type: 'text', text: 'Your ' + tool + ' call was not run. ' + handbackText() }] });
    return;
  }
  const count = handbackCount();
  if (count > seen) {
    seen = count;
    notes.set(keyOf(message.id), handbackText());
  }
  server.stdin.write(line + '\n');
}

// The agent's messages are handled one after another, so a held call holds those behind it.
let chain = Promise.resolve();
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  chain = chain.then(() => fromAgent(line)).catch(() => {});
});
input.on('close', () => {
  chain = chain.then(() => server.stdin.end());
});)JS");
    return text;
}

// The bridge runs once per live view (node bridge.js): DevTools protocol lines both ways, plus
// the operator's take and release lines.
const QString &browserBridgeProgram()
{
    static const QString text = program(R"JS(// Connects one live view to the sandbox browser's DevTools endpoint: protocol lines pass
// through both ways, and control lines take the browser from the agent or hand it back.
const http = require('http');
const crypto = require('crypto');
const out = (text) => process.stdout.write(text + '\n');

let tookControl = false;
let finished = false;
let lastStatus = null;
let socket = null;
const early = []; // protocol lines that arrive before the socket is open

function waitingTool() {
  try {
    return fs.readFileSync(file('waiting'), 'utf8');
  } catch (_) {
    return null;
  }
}

function status() {
  const line = JSON.stringify({ corvane: 'status', control: exists('control'), waiting: waitingTool() });
  if (line !== lastStatus) {
    lastStatus = line;
    out(line);
  }
}

function release(note, url) {
  const text = (value) => (value == null ? '' : String(value)).slice(0, 2000);
  fs.writeFileSync(file('handback.json'), JSON.stringify({ note: text(note), url: text(url), at: Date.now() }));
  fs.writeFileSync(file('handback-seq'), String(handbackCount() + 1));
  try { fs.unlinkSync(file('control')); } catch (_) {}
  tookControl = false;
}

function finish(code) {
  if (finished) return;
  finished = true;
  if (tookControl) {
    try { release('(the operator closed the browser view)', ''); } catch (_) {}
  }
  process.exit(code);
}

function unavailable(reason) {
  process.stderr.write('browser not available: ' + reason + '\n');
  process.exit(3);
}

function devToolsVersion() {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port: 9222, path: '/json/version', timeout: 1000 }, (response) => {
      if (response.statusCode < 200 || response.statusCode > 299) {
        response.resume();
        reject(new Error('HTTP ' + response.statusCode));
        return;
      }
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => {
        try { resolve(JSON.parse(body)); } catch (err) { reject(err); }
      });
    });
    request.on('timeout', () => request.destroy(new Error('timed out')));
    request.on('error', reject);
  });
}

// A small WebSocket client (text frames, ping, close): enough for the DevTools protocol.
function openSocket(url, handlers) {
  const target = new URL(url);
  const key = crypto.randomBytes(16).toString('base64');
  const request = http.request({
    host: target.hostname,
    port: target.port || 80,
    path: target.pathname + target.search,
    headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key },
  });
  request.on('response', (response) => { response.resume(); handlers.failed('could not connect'); });
  request.on('error', () => handlers.failed('could not connect'));
  request.on('upgrade', (response, connection, head) => {
    let buffer = head;
    let fragments = [];
    const send = (opcode, payload) => {
      const mask = crypto.randomBytes(4);
      const length = payload.length;
      const header = length < 126 ? Buffer.from([0x80 | opcode, 0x80 | length])
        : length < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, length >> 8, length & 255])
        : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(length)); return b; })()]);
      const masked = Buffer.alloc(length);
      for (let i = 0; i < length; i++) masked[i] = payload[i] ^ mask[i & 3];
      connection.write(Buffer.concat([header, mask, masked]));
    };
    const api = { send: (text) => send(1, Buffer.from(text, 'utf8')) };
    connection.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        if (buffer.length < 2) return;
        const fin = (buffer[0] & 0x80) !== 0;
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          offset = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          offset = 10;
        }
        const maskKey = (buffer[1] & 0x80) !== 0 ? buffer.subarray(offset, offset + 4) : null;
        if (maskKey) offset += 4;
        if (buffer.length < offset + length) return;
        const payload = Buffer.from(buffer.subarray(offset, offset + length));
        if (maskKey) for (let i = 0; i < length; i++) payload[i] ^= maskKey[i & 3];
        buffer = buffer.subarray(offset + length);
        if (opcode === 8) {
          connection.end();
          return;
        }
        if (opcode === 9) {
          send(10, payload);
          continue;
        }
        if (opcode === 10) continue;
        fragments.push(payload);
        if (fin) {
          handlers.message(Buffer.concat(fragments).toString('utf8'));
          fragments = [];
        }
      }
    });
    connection.on('close', () => handlers.closed());
    connection.on('error', () => handlers.error());
    handlers.opened(api);
  });
  request.end();
}

devToolsVersion().then((info) => {
  if (!info || typeof info.webSocketDebuggerUrl !== 'string') throw new Error('no webSocketDebuggerUrl');
  openSocket(info.webSocketDebuggerUrl, {
    failed: (reason) => { if (!socket) unavailable(reason); },
    opened: (api) => {
      socket = api;
      out(JSON.stringify({ corvane: 'ready' }));
      for (const line of early.splice(0)) socket.send(line);
      status();
      setInterval(status, 500);
    },
    message: (text) => out(text),
    closed: () => finish(0),
    error: () => finish(1),
  });
}).catch((err) => unavailable(err && err.message ? err.message : String(err)));

const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  if (!line.trim()) return;
  let message;
  try {
    message = JSON.parse(line);
  } catch (_) {
    return;
  }
  if (message && typeof message === 'object' && typeof message.corvane === 'string' && !('method' in message)) {
    if (message.corvane === 'take') {
      fs.writeFileSync(file('control'), String(Date.now()));
      tookControl = true;
    } else if (message.corvane === 'release') {
      release(message.note, message.url);
    }
    status();
    return;
  }
  if (socket) socket.send(line);
  else early.push(line);
});
input.on('close', () => finish(0));)JS");
    return text;
}

} // namespace corvane
