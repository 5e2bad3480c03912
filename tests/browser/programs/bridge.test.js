'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const path = require('path');
const { fakeBrowser, program, run } = require('./harness');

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
