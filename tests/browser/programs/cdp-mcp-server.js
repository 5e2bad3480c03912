'use strict';
// An MCP server that, at each tools/call, connects to the --cdp-endpoint it was given the way a
// browser automation library does (the version answer, then the websocket it names) and asks the
// browser for its version there. It answers with the websocket it reached and the browser's
// product, or with the reason it could not; it logs its arguments.
const readline = require('readline');
const { cdpCall, get } = require('./devtools-client');

const args = process.argv.slice(2);
const endpoint = args[args.indexOf('--cdp-endpoint') + 1];
process.stderr.write('args ' + JSON.stringify(args) + '\n');

async function reach() {
  const version = JSON.parse(await get(endpoint + '/json/version/'));
  const result = await cdpCall(version.webSocketDebuggerUrl, 'Browser.getVersion');
  return { webSocketDebuggerUrl: version.webSocketDebuggerUrl, product: result.product };
}

const answer = (id, result) => process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id, result }) + '\n');
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.method !== 'tools/call') return;
  reach().then((reached) => answer(message.id, { content: [{ type: 'text', text: JSON.stringify(reached) }] }),
    (err) => answer(message.id, { isError: true, content: [{ type: 'text', text: err.message }] }));
});
