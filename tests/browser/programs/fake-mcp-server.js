'use strict';
// An MCP server that answers every tools/call with the tool's name, and logs its arguments.
const readline = require('readline');
process.stderr.write('args ' + JSON.stringify(process.argv.slice(2)) + '\n');
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  const message = JSON.parse(line);
  if (message.method === 'tools/call') {
    process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: message.id, result: { content: [{ type: 'text', text: 'ran ' + message.params.name }] } }) + '\n');
  }
});
