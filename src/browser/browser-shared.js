'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');
const readline = require('readline');

// The folder is fixed in a sandbox; a test runs the programs against a folder and browser of its
// own.
const dir = process.env.CORVANE_BROWSER_DIR || '/tmp/corvane-browser';
const file = (name) => path.join(dir, name);
const exists = (name) => fs.existsSync(file(name));

// Chromium takes its DevTools port itself and names it in its profile, so no other program in the
// sandbox (the agent's own browser among them) can hold it first; port 0 while it has not. The
// file's second line is the path of that browser's own endpoint, which tells it from another
// program that took the port after a browser that is gone left the file ('' for a fixed port).
function devToolsActive() {
  const given = Number(process.env.CORVANE_BROWSER_PORT);
  if (given) return { port: given, browser: '' };
  try {
    const [port, browser] = fs.readFileSync(file('profile/DevToolsActivePort'), 'utf8').split('\n');
    return { port: Number(port) || 0, browser: browser ? browser.trim() : '' };
  } catch (_) {
    return { port: 0, browser: '' };
  }
}

function devToolsVersion(port) {
  return new Promise((resolve, reject) => {
    const request = http.get({ host: '127.0.0.1', port, path: '/json/version', timeout: 1000 }, (response) => {
      if (response.statusCode < 200 || response.statusCode > 299) {
        response.resume();
        reject(new Error('HTTP ' + response.statusCode));
        return;
      }
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => {
        try { resolve(JSON.parse(body)); } catch (err) { reject(err); }
      });
    });
    request.on('timeout', () => request.destroy(new Error('timed out')));
    request.on('error', reject);
  });
}

// The port of the shared browser and its version answer, asked for afresh each time: a browser
// started again takes a new port, and the one a browser that is gone held may be another
// program's now, so only an answer that names the profile's browser counts.
async function sharedBrowser() {
  const active = devToolsActive();
  if (!active.port) throw new Error('no browser has named its DevTools port');
  const info = await devToolsVersion(active.port);
  if (!info || typeof info.webSocketDebuggerUrl !== 'string') throw new Error('no webSocketDebuggerUrl');
  if (active.browser && !info.webSocketDebuggerUrl.endsWith(active.browser)) throw new Error('another program answers on the DevTools port');
  return { port: active.port, info };
}

function handbackCount() {
  try {
    const n = parseInt(fs.readFileSync(file('handback-seq'), 'utf8').trim(), 10);
    return Number.isFinite(n) ? n : 0;
  } catch (_) {
    return 0;
  }
}
