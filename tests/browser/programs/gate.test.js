'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { get, upgradeStatus } = require('./devtools-client');
const { fakeBrowser, program, run } = require('./harness');

const server = path.join(__dirname, 'fake-mcp-server.js');
const cdpServer = path.join(__dirname, 'cdp-mcp-server.js');
const call = (id, name) => ({ jsonrpc: '2.0', id, method: 'tools/call', params: name ? { name, arguments: {} } : {} });

// The port of the endpoint the gate gave the server, from the arguments the server logged.
const endpointPort = (agent) => Number(/"--cdp-endpoint","http:\/\/127\.0\.0\.1:(\d+)"/.exec(agent.stderr())[1]);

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

test('with the shared browser ready the server is pointed at the gate; without it the arguments stay', async () => {
  const gate = program('gate');
  try {
    const args = ['--headless', '--isolated', '--browser', 'chromium', '--proxy-server', 'http://proxy:3128', '--no-sandbox'];
    const plain = run(gate.file, [process.execPath, server, ...args], { CORVANE_BROWSER_DIR: gate.folder });
    plain.child.stdin.end();
    await plain.exited;
    assert.match(plain.stderr(), /"--headless","--isolated","--browser","chromium","--proxy-server","http:\/\/proxy:3128","--no-sandbox"/);

    fs.writeFileSync(path.join(gate.folder, 'cdp-ready'), '');
    const ready = run(gate.file, [process.execPath, server, ...args], { CORVANE_BROWSER_DIR: gate.folder, CORVANE_BROWSER_PORT: '' });
    ready.child.stdin.end();
    await ready.exited;
    assert.match(ready.stderr(), /args \["--isolated","--cdp-endpoint","http:\/\/127\.0\.0\.1:\d+"\]/);
  } finally {
    gate.cleanup();
  }
});

// The server keeps the endpoint it was given for the whole run; the shared browser, started
// again, takes a new port, and the port it left may be another program's by then.
test('the endpoint the server was given reaches the browser the profile names at each connection, and nothing else', async () => {
  const gate = program('gate');
  const first = await fakeBrowser({ id: 'first', answering: true });
  const second = await fakeBrowser({ id: 'second', answering: true });
  const fixed = await fakeBrowser({ id: 'fixed', answering: true });
  const name = (port, id) => {
    fs.mkdirSync(path.join(gate.folder, 'profile'), { recursive: true });
    fs.writeFileSync(path.join(gate.folder, 'profile', 'DevToolsActivePort'), port + '\n/devtools/browser/' + id);
  };
  const reach = async (agent, id) => {
    agent.send(call(id, 'browser_snapshot'));
    const answer = await agent.line((m) => m.id === id);
    return answer.result.isError ? { error: answer.result.content[0].text } : JSON.parse(answer.result.content[0].text);
  };
  try {
    fs.writeFileSync(path.join(gate.folder, 'cdp-ready'), '');
    name(first.port, 'first');
    const agent = run(gate.file, [process.execPath, cdpServer, '--isolated'], { CORVANE_BROWSER_DIR: gate.folder, CORVANE_BROWSER_PORT: '' });
    assert.deepStrictEqual(await reach(agent, 1), { webSocketDebuggerUrl: 'ws://127.0.0.1:' + endpointPort(agent) + '/devtools/browser/first', product: 'fake/first' });
    const endpoint = 'http://127.0.0.1:' + endpointPort(agent);
    assert.ok(![first.port, second.port].includes(endpointPort(agent)));

    // The lists name the gate too, so what the server opens from them comes back through it.
    const list = JSON.parse(await get(endpoint + '/json/list'));
    assert.strictEqual(list[0].webSocketDebuggerUrl, 'ws://127.0.0.1:' + endpointPort(agent) + '/devtools/page/P1');
    assert.strictEqual(list[0].devtoolsFrontendUrl, '/devtools/inspector.html?ws=127.0.0.1:' + endpointPort(agent) + '/devtools/page/P1');

    // Started again on another port: the same endpoint reaches the new browser.
    name(second.port, 'second');
    assert.deepStrictEqual(await reach(agent, 2), { webSocketDebuggerUrl: 'ws://127.0.0.1:' + endpointPort(agent) + '/devtools/browser/second', product: 'fake/second' });

    // A file a browser that is gone left, whose port another program's DevTools answers on now:
    // that program is asked who it is and reached no further.
    name(first.port, 'gone');
    first.reached.length = 0;
    assert.match((await reach(agent, 3)).error, /^HTTP 502 browser not available: another program answers on the DevTools port/);
    assert.deepStrictEqual(first.reached, ['GET /json/version']);
    first.reached.length = 0;
    const upgraded = await upgradeStatus(endpoint, '/devtools/browser/first');
    assert.strictEqual(upgraded, 502);
    assert.deepStrictEqual(first.reached, ['GET /json/version']);

    // No browser has named a port.
    fs.rmSync(path.join(gate.folder, 'profile'), { recursive: true });
    assert.match((await reach(agent, 4)).error, /^HTTP 502 browser not available: no browser has named its DevTools port/);
    agent.child.stdin.end();
    await agent.exited;

    // A fixed port named by CORVANE_BROWSER_PORT is the one relayed to, whatever the profile says.
    name(second.port, 'second');
    const given = run(gate.file, [process.execPath, cdpServer], { CORVANE_BROWSER_DIR: gate.folder, CORVANE_BROWSER_PORT: String(fixed.port) });
    assert.strictEqual((await reach(given, 5)).product, 'fake/fixed');
    given.child.stdin.end();
    await given.exited;
  } finally {
    for (const browser of [first, second, fixed]) browser.close();
    gate.cleanup();
  }
});
