// Stands between the agent and its browser MCP server. While the operator holds the browser,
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
  args.push('--cdp-endpoint', 'http://127.0.0.1:' + cdpPort());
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

// The agent's messages are handled one after another, so a held call holds those behind it.
let chain = Promise.resolve();
const input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
input.on('line', (line) => {
  chain = chain.then(() => fromAgent(line)).catch(() => {});
});
input.on('close', () => {
  chain = chain.then(() => server.stdin.end());
});
