'use strict';
const fs = require('fs');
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
const cdpPort = () => devToolsActive().port;

function handbackCount() {
  try {
    const n = parseInt(fs.readFileSync(file('handback-seq'), 'utf8').trim(), 10);
    return Number.isFinite(n) ? n : 0;
  } catch (_) {
    return 0;
  }
}
