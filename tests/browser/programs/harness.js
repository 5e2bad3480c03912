'use strict';
// Runs the sandbox programs as the start script writes them (the shared part, then the
// program) against a control folder of the test's own.
const fs = require('fs');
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

module.exports = { program, run };
