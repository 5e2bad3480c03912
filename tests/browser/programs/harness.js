'use strict';
// Runs the sandbox programs as the start script writes them (the shared part, then the
// program) against a control folder of the test's own.
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');

const sources = path.join(__dirname, '..', '..', '..', 'src', 'browser');

function program(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-browser-'));
  const file = path.join(folder, name + '.js');
  fs.writeFileSync(file, fs.readFileSync(path.join(sources, 'browser-shared.js'), 'utf8') + '\n'
    + fs.readFileSync(path.join(sources, name + '.js'), 'utf8'));
  return { folder, file, cleanup: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// A child whose output lines can be awaited one by one.
function run(file, args, env) {
  const child = spawn(process.execPath, [file, ...args], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  const waiters = [];
  let buffer = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    let index;
    while ((index = buffer.indexOf('\n')) >= 0) {
      lines.push(buffer.slice(0, index));
      buffer = buffer.slice(index + 1);
      for (const waiter of waiters.splice(0)) waiter();
    }
  });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  // Once its output has ended, no line will come.
  let closed = false;
  child.on('close', () => { closed = true; for (const waiter of waiters.splice(0)) waiter(); });
  return {
    child,
    exited,
    stderr: () => stderr,
    send: (value) => child.stdin.write((typeof value === 'string' ? value : JSON.stringify(value)) + '\n'),
    // The next output line that satisfies `match`, parsed as JSON when it is JSON. The deadline
    // is the suite's usual generous one: a busy machine starts node programs slowly.
    async line(match = () => true, timeoutMs = 30000) {
      const started = Date.now();
      for (;;) {
        const found = lines.findIndex((text) => {
          let value = text;
          try { value = JSON.parse(text); } catch (_) { /* keep the text */ }
          return match(value);
        });
        if (found >= 0) {
          const [text] = lines.splice(found, 1);
          try { return JSON.parse(text); } catch (_) { return text; }
        }
        if (closed) throw new Error('it ended without a matching line; stderr: ' + stderr);
        if (Date.now() - started > timeoutMs) {
          child.kill(); // a failed test ends here rather than holding the runner open
          throw new Error('no matching line; stderr: ' + stderr);
        }
        await new Promise((resolve) => { waiters.push(resolve); setTimeout(resolve, 50); });
      }
    },
  };
}

// A DevTools endpoint of the browser `id`: /json/version names a websocket on the same port,
// /json/list one page; the websocket records the text frames it gets and can send frames of its
// own, or, with `answering`, answers each request with the browser's product. `reached` lists the
// requests and upgrades that came, as "GET /json/version" and "upgrade /devtools/browser/x".
function fakeBrowser({ id = 'x', answering = false } = {}) {
  const received = [];
  const reached = [];
  let socket = null;
  const server = http.createServer((request, response) => {
    reached.push(request.method + ' ' + request.url);
    const here = '127.0.0.1:' + server.address().port;
    response.setHeader('Content-Type', 'application/json');
    response.end(JSON.stringify(request.url.startsWith('/json/list')
      ? [{ id: 'P1', type: 'page', url: 'about:blank', webSocketDebuggerUrl: 'ws://' + here + '/devtools/page/P1',
        devtoolsFrontendUrl: '/devtools/inspector.html?ws=' + here + '/devtools/page/P1' }]
      : { Browser: 'fake/' + id, webSocketDebuggerUrl: 'ws://' + here + '/devtools/browser/' + id }));
  });
  const send = (connection, text) => {
    const payload = Buffer.from(text, 'utf8');
    connection.write(Buffer.concat([Buffer.from([0x81, payload.length]), payload]));
  };
  server.on('upgrade', (request, connection) => {
    reached.push('upgrade ' + request.url);
    const accept = crypto.createHash('sha1').update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    connection.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + '\r\n\r\n');
    socket = connection;
    let buffer = Buffer.alloc(0);
    connection.on('error', () => {});
    connection.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      while (buffer.length >= 6) {
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) { length = buffer.readUInt16BE(2); offset = 4; }
        if (buffer.length < offset + 4 + length) return;
        const mask = buffer.subarray(offset, offset + 4);
        const payload = Buffer.from(buffer.subarray(offset + 4, offset + 4 + length));
        for (let i = 0; i < length; i++) payload[i] ^= mask[i & 3];
        const text = payload.toString('utf8');
        received.push(text);
        buffer = buffer.subarray(offset + 4 + length);
        if (answering) send(connection, JSON.stringify({ id: JSON.parse(text).id, result: { product: 'fake/' + id } }));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    received,
    reached,
    send: (text) => send(socket, text),
    close: () => { if (socket) socket.destroy(); server.close(); },
  })));
}

module.exports = { fakeBrowser, program, run };
