'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { program, run } = require('./harness');

const server = path.join(__dirname, 'fake-mcp-server.js');
const call = (id, name) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: name ? { name, arguments: {} } : {} });

function handBack(folder, note, url) {
  fs.writeFileSync(path.join(folder, 'handback.json'), JSON.stringify({ note, url, at: Date.now() }));
  const seq = (() => { try { return parseInt(fs.readFileSync(path.join(folder, 'handback-seq'), 'utf8'), 10) || 0; } catch (_) { return 0; } })();
  fs.writeFileSync(path.join(folder, 'handback-seq'), String(seq + 1));
  fs.rmSync(path.join(folder, 'control'), { force: true });
}

test('a call held while the operator has control is answered after the hand-back, and the next one runs', async () => {
  const gate = program('gate');
  try {
    fs.writeFileSync(path.join(gate.folder, 'control'), String(Date.now()));
    const agent = run(gate.file, [process.execPath, server], { CORVANE_BROWSER_DIR: gate.folder });
    agent.send(call(1));
    agent.send(call(2, 'browser_snapshot'));
    const waiting = path.join(gate.folder, 'waiting');
    while (!fs.existsSync(waiting)) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.strictEqual(fs.readFileSync(waiting, 'utf8'), 'browser');
    handBack(gate.folder, 'logged in for you', 'http://app.test/home');
    const held = await agent.line((m) => m.id === 1);
    assert.deepStrictEqual(Object.keys(held), ['jsonrpc', 'id', 'result']);
    assert.strictEqual(held.result.isError, undefined);
    assert.strictEqual(held.result.content[0].text, 'Your browser call was not run. A human operator took control of the browser and has '
      + 'handed it back. The browser is now at http://app.test/home. Their note: logged in for you The page may have changed: '
      + 'take a new snapshot (browser_snapshot) before your next browser action.');
    // The second call waited behind the first and now reaches the server, without a note.
    const second = await agent.line((m) => m.id === 2);
    assert.deepStrictEqual(second.result.content, [{ type: 'text', text: 'ran browser_snapshot' }]);
    agent.child.stdin.end();
    await agent.exited;
  } finally {
    gate.cleanup();
  }
});

test('a hand-back with no call held annotates the next call', async () => {
  const gate = program('gate');
  try {
    const agent = run(gate.file, [process.execPath, server], { CORVANE_BROWSER_DIR: gate.folder });
    agent.send(call(4, 'browser_navigate'));
    await agent.line((m) => m.id === 4); // the gate is up and has read the count
    handBack(gate.folder, '', '');
    agent.send(call(5, 'browser_click'));
    const answer = await agent.line((m) => m.id === 5);
    assert.strictEqual(answer.result.content.length, 2);
    assert.match(answer.result.content[0].text, /^A human operator took control of the browser and has handed it back\. The page may/);
    assert.strictEqual(answer.result.content[1].text, 'ran browser_click');
    agent.child.stdin.end();
    await agent.exited;
  } finally {
    gate.cleanup();
  }
});

test('with the shared browser ready the server is pointed at it; without it the arguments stay', async () => {
  const gate = program('gate');
  try {
    const args = ['--headless', '--isolated', '--browser', 'chromium', '--proxy-server', 'http://proxy:3128', '--no-sandbox'];
    const plain = run(gate.file, [process.execPath, server, ...args], { CORVANE_BROWSER_DIR: gate.folder });
    plain.child.stdin.end();
    await plain.exited;
    assert.match(plain.stderr(), /"--headless","--isolated","--browser","chromium","--proxy-server","http:\/\/proxy:3128","--no-sandbox"/);

    fs.writeFileSync(path.join(gate.folder, 'cdp-ready'), '');
    const ready = run(gate.file, [process.execPath, server, ...args], { CORVANE_BROWSER_DIR: gate.folder, CORVANE_BROWSER_PORT: '9333' });
    ready.child.stdin.end();
    await ready.exited;
    assert.match(ready.stderr(), /args \["--isolated","--cdp-endpoint","http:\/\/127\.0\.0\.1:9333"\]/);

    // In a sandbox the port is the one Chromium took and named in its profile.
    fs.mkdirSync(path.join(gate.folder, 'profile'));
    fs.writeFileSync(path.join(gate.folder, 'profile', 'DevToolsActivePort'), '41234\n/devtools/browser/0f1e\n');
    const named = run(gate.file, [process.execPath, server, ...args], { CORVANE_BROWSER_DIR: gate.folder, CORVANE_BROWSER_PORT: '' });
    named.child.stdin.end();
    await named.exited;
    assert.match(named.stderr(), /args \["--isolated","--cdp-endpoint","http:\/\/127\.0\.0\.1:41234"\]/);
  } finally {
    gate.cleanup();
  }
});
