'use strict';
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { program, run } = require('./harness');

// A DevTools endpoint: /json/version names a websocket on the same port, which records the
// text frames it gets and can send frames of its own.
function fakeBrowser() {
  const received = [];
  let socket = null;
  const server = http.createServer((request, response) => {
    const port = server.address().port;
    response.setHeader('Content-Type', 'application/json');
    response.end(JSON.stringify({ webSocketDebuggerUrl: 'ws://127.0.0.1:' + port + '/devtools/browser/x' }));
  });
  server.on('upgrade', (request, connection) => {
    const accept = crypto.createHash('sha1').update(request.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    connection.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + '\r\n\r\n');
    socket = connection;
    let buffer = Buffer.alloc(0);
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
        received.push(payload.toString('utf8'));
        buffer = buffer.subarray(offset + 4 + length);
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    received,
    send: (text) => {
      const payload = Buffer.from(text, 'utf8');
      socket.write(Buffer.concat([Buffer.from([0x81, payload.length]), payload]));
    },
    close: () => { if (socket) socket.destroy(); server.close(); },
  })));
}

test('relays protocol lines both ways and takes and releases control', async () => {
  const bridge = program('bridge');
  const browser = await fakeBrowser();
  try {
    const view = run(bridge.file, [], { CORVANE_BROWSER_DIR: bridge.folder, CORVANE_BROWSER_PORT: String(browser.port) });
    assert.deepStrictEqual(await view.line(), { corvane: 'ready' });
    assert.deepStrictEqual(await view.line(), { corvane: 'status', control: false, waiting: null });

    view.send({ id: 1, method: 'Target.getTargets', params: {} });
    view.send('not json');
    view.send({ corvane: 'take' });
    assert.deepStrictEqual(await view.line((m) => m.corvane === 'status'), { corvane: 'status', control: true, waiting: null });
    assert.ok(fs.existsSync(path.join(bridge.folder, 'control')));
    browser.send('{"id":1,"result":{"targetInfos":[]}}');
    assert.deepStrictEqual(await view.line((m) => m.id === 1), { id: 1, result: { targetInfos: [] } });
    assert.deepStrictEqual(browser.received, ['{"id":1,"method":"Target.getTargets","params":{}}']);

    view.send({ corvane: 'release', note: 'x'.repeat(2500), url: 'http://app.test/' });
    await view.line((m) => m.corvane === 'status' && m.control === false);
    const handback = JSON.parse(fs.readFileSync(path.join(bridge.folder, 'handback.json'), 'utf8'));
    assert.deepStrictEqual(Object.keys(handback), ['note', 'url', 'at']);
    assert.strictEqual(handback.note.length, 2000);
    assert.strictEqual(fs.readFileSync(path.join(bridge.folder, 'handback-seq'), 'utf8'), '1');

    // A view that goes away while holding control hands back with the closing note.
    view.send({ corvane: 'take' });
    await view.line((m) => m.corvane === 'status' && m.control === true);
    view.child.stdin.end();
    assert.strictEqual(await view.exited, 0);
    assert.ok(!fs.existsSync(path.join(bridge.folder, 'control')));
    const closed = JSON.parse(fs.readFileSync(path.join(bridge.folder, 'handback.json'), 'utf8'));
    assert.strictEqual(closed.note, '(the operator closed the browser view)');
    assert.strictEqual(closed.url, '');
    assert.strictEqual(fs.readFileSync(path.join(bridge.folder, 'handback-seq'), 'utf8'), '2');
  } finally {
    browser.close();
    bridge.cleanup();
  }
});

test('without a browser the bridge says so and exits with 3', async () => {
  const bridge = program('bridge');
  try {
    // No browser has named a port in the profile.
    const view = run(bridge.file, [], { CORVANE_BROWSER_DIR: bridge.folder, CORVANE_BROWSER_PORT: '' });
    assert.strictEqual(await view.exited, 3);
    assert.match(view.stderr(), /^browser not available: /);
  } finally {
    bridge.cleanup();
  }
});

test('the bridge reaches the browser its profile names, and no other program on that port', async () => {
  const bridge = program('bridge');
  const browser = await fakeBrowser();
  try {
    const named = (id) => {
      fs.mkdirSync(path.join(bridge.folder, 'profile'), { recursive: true });
      fs.writeFileSync(path.join(bridge.folder, 'profile', 'DevToolsActivePort'), browser.port + '\n/devtools/browser/' + id + '\n');
    };
    // Left by a browser that is gone: its port answers for another program now.
    named('gone');
    const stale = run(bridge.file, [], { CORVANE_BROWSER_DIR: bridge.folder, CORVANE_BROWSER_PORT: '' });
    // It ends (3) rather than says it is ready on that endpoint.
    const outcome = await Promise.race([stale.exited, stale.line()]);
    stale.child.kill();
    assert.strictEqual(outcome, 3);
    assert.match(stale.stderr(), /^browser not available: another program answers on the DevTools port/);

    named('x');
    const view = run(bridge.file, [], { CORVANE_BROWSER_DIR: bridge.folder, CORVANE_BROWSER_PORT: '' });
    assert.deepStrictEqual(await view.line(), { corvane: 'ready' });
    view.child.stdin.end();
    await view.exited;
  } finally {
    browser.close();
    bridge.cleanup();
  }
});
