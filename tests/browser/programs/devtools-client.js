'use strict';
// The DevTools client side the tests and the fake servers need: a GET, one request over a
// websocket, and the status an upgrade is answered with.
const crypto = require('crypto');
const http = require('http');

// The body of a GET; a status other than 200 fails with it.
function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => (response.statusCode === 200 ? resolve(body) : reject(new Error('HTTP ' + response.statusCode + ' ' + body.trim()))));
    }).on('error', reject);
  });
}

// One request over a fresh websocket; the answer's result.
function cdpCall(url, method) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const request = http.request({
      host: target.hostname,
      port: target.port,
      path: target.pathname,
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64') },
    });
    request.on('response', (response) => reject(new Error('no websocket: HTTP ' + response.statusCode)));
    request.on('error', reject);
    request.on('upgrade', (response, connection, head) => {
      const payload = Buffer.from(JSON.stringify({ id: 1, method, params: {} }), 'utf8');
      const mask = crypto.randomBytes(4);
      const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i & 3]));
      connection.write(Buffer.concat([Buffer.from([0x81, 0x80 | payload.length]), mask, masked]));
      let buffer = head;
      const take = (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          offset = 4;
        }
        if (buffer.length < offset + length) return;
        connection.destroy();
        resolve(JSON.parse(buffer.subarray(offset, offset + length).toString('utf8')).result);
      };
      connection.on('data', take);
      connection.on('error', reject);
      connection.on('close', () => reject(new Error('the websocket closed')));
      take(Buffer.alloc(0));
    });
    request.end();
  });
}

// The status a websocket upgrade of `path` at `endpoint` is answered with (101 when it went through).
function upgradeStatus(endpoint, path) {
  return new Promise((resolve, reject) => {
    const request = http.request(endpoint + path, {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' },
    });
    request.on('response', (response) => { response.resume(); resolve(response.statusCode); });
    request.on('upgrade', (response, connection) => { connection.destroy(); resolve(101); });
    request.on('error', reject);
    request.end();
  });
}

module.exports = { cdpCall, get, upgradeStatus };
