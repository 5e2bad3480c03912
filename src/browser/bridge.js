// Connects one live view to the sandbox browser's DevTools endpoint: protocol lines pass
// through both ways, and control lines take the browser from the agent or hand it back.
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

sharedBrowser().then(({ info }) => {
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
input.on('close', () => finish(0));
