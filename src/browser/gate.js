// Stands between the agent and its browser MCP server. While the operator holds the browser,
// the agent's tool calls wait; after a hand-back the agent is told what happened.
const { spawn } = require('child_process');
const net = require('net');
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

// The agent's MCP server keeps the DevTools endpoint it was given for the whole run, while the
// shared browser, started again after it died, takes a new port. So the server is given an
// endpoint of the gate's own, a loopback port it binds itself and holds while it lives, and each
// connection to it goes on to the browser the profile names at that moment, once that browser
// has answered as itself: nothing goes on to another program that holds a port a browser left.
function serveDevTools() {
  return new Promise((resolve, reject) => {
    const relay = http.createServer((request, response) => {
      sharedBrowser().then(({ port, info }) => {
        const own = relay.address().port;
        // The answer that was checked is the one the server gets.
        if (request.method === 'GET' && /^\/json\/version\/?(\?.*)?$/.test(request.url)) {
          answerWith(response, 200, { 'content-type': 'application/json; charset=UTF-8' }, JSON.stringify(pointedAtGate(info, own)));
          return;
        }
        const headers = { ...request.headers, host: '127.0.0.1:' + port };
        const upstream = http.request({ host: '127.0.0.1', port, method: request.method, path: request.url, headers }, (answer) => {
          answer.on('error', () => response.destroy());
          if (!/^\/json(\/|\?|$)/.test(request.url)) {
            response.writeHead(answer.statusCode, answer.headers);
            answer.pipe(response);
            return;
          }
          const chunks = [];
          answer.on('data', (chunk) => chunks.push(chunk));
          answer.on('end', () => {
            let body = Buffer.concat(chunks).toString('utf8');
            try { body = JSON.stringify(pointedAtGate(JSON.parse(body), own)); } catch (_) { /* not JSON: as it came */ }
            answerWith(response, answer.statusCode, answer.headers, body);
          });
        });
        upstream.on('error', (err) => refuse(response, err));
        request.pipe(upstream);
      }, (err) => refuse(response, err));
    });
    relay.on('upgrade', (request, client, head) => {
      client.pause(); // what the server sends on is kept until the browser's side is open
      client.on('error', () => {});
      sharedBrowser().then(({ port }) => {
        const upstream = net.connect(port, '127.0.0.1');
        upstream.on('error', () => client.destroy());
        upstream.on('close', () => client.destroy());
        client.on('close', () => upstream.destroy());
        upstream.on('connect', () => {
          let lines = request.method + ' ' + request.url + ' HTTP/1.1\r\n';
          for (let i = 0; i + 1 < request.rawHeaders.length; i += 2) {
            const name = request.rawHeaders[i];
            lines += name + ': ' + (name.toLowerCase() === 'host' ? '127.0.0.1:' + port : request.rawHeaders[i + 1]) + '\r\n';
          }
          upstream.write(lines + '\r\n');
          if (head && head.length) upstream.write(head);
          upstream.pipe(client);
          client.pipe(upstream);
        });
      }, (err) => {
        const text = 'browser not available: ' + err.message + '\n';
        client.end('HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: ' + Buffer.byteLength(text)
          + '\r\nConnection: close\r\n\r\n' + text);
      });
    });
    relay.on('error', reject);
    relay.listen(0, '127.0.0.1', () => resolve(relay.address().port));
  });
}

// Addresses in the browser's answers name its own port; the server is to come back to the gate's.
function pointedAtGate(value, own) {
  const here = '127.0.0.1:' + own;
  const point = (entry) => {
    if (!entry || typeof entry !== 'object') return;
    if (typeof entry.webSocketDebuggerUrl === 'string')
      entry.webSocketDebuggerUrl = entry.webSocketDebuggerUrl.replace(/^(wss?:\/\/)[^/]*/, (_, scheme) => scheme + here);
    if (typeof entry.devtoolsFrontendUrl === 'string')
      entry.devtoolsFrontendUrl = entry.devtoolsFrontendUrl.replace(/([?&]wss?=)[^/&]*/, (_, key) => key + here);
  };
  if (Array.isArray(value)) value.forEach(point);
  else point(value);
  return value;
}

// The answer with `body` in place of the browser's, its length said again.
function answerWith(response, status, headers, body) {
  const kept = { ...headers };
  delete kept['content-length'];
  delete kept['transfer-encoding'];
  response.writeHead(status, { ...kept, 'content-length': Buffer.byteLength(body) });
  response.end(body);
}

function refuse(response, err) {
  if (response.headersSent) {
    response.destroy();
    return;
  }
  answerWith(response, 502, { 'content-type': 'text/plain' }, 'browser not available: ' + err.message + '\n');
}

const [command, ...given] = process.argv.slice(2);

// The server is to connect to the shared browser rather than start one of its own.
function serverArguments(endpointPort) {
  const args = [];
  for (let i = 0; i < given.length; i++) {
    const arg = given[i];
    if (arg === '--headless' || arg === '--no-sandbox') continue;
    if (['--browser', '--proxy-server', '--proxy-bypass', '--executable-path'].includes(arg)) {
      i++;
      continue;
    }
    args.push(arg);
  }
  args.push('--cdp-endpoint', 'http://127.0.0.1:' + endpointPort);
  return args;
}

// Without the shared browser the server starts a browser of its own, as it was asked to.
const ready = exists('cdp-ready')
  ? serveDevTools().then(serverArguments, (err) => {
    process.stderr.write('gate: no endpoint for the shared browser (' + err.message + '); the browser server starts its own\n');
    return given;
  })
  : Promise.resolve(given);

let server = null;
process.on('SIGTERM', () => (server ? server.kill('SIGTERM') : process.exit(143)));

function startServer(args) {
  server = spawn(command, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  server.on('exit', (code) => process.exit(code == null ? 0 : code));
  server.on('error', (err) => {
    process.stderr.write('gate: ' + err.message + '\n');
    process.exit(127);
  });
  server.stdin.on('error', () => {});
  readline.createInterface({ input: server.stdout, crlfDelay: Infinity }).on('line', fromServer);
}

let seen = handbackCount();
const notes = new Map();
const keyOf = (id) => JSON.stringify(id);

function fromServer(line) {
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
}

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
    // Whole or not at all: the bridge and the app read it while it is being written.
    try {
      const partial = file('waiting.' + process.pid + '.tmp');
      fs.writeFileSync(partial, String(tool));
      fs.renameSync(partial, file('waiting'));
    } catch (_) {}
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

// The agent's messages are handled one after another, so a held call holds those behind it; the
// first waits for the server to start.
let chain = ready.then(startServer);
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  chain = chain.then(() => fromAgent(line)).catch(() => {});
});
input.on('close', () => {
  chain = chain.then(() => server.stdin.end());
});
