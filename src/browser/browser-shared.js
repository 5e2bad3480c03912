'use strict';
const fs = require('fs');
const path = require('path');
const readline = require('readline');

// The folder and port are fixed in a sandbox; a test runs the programs against a folder and
// browser of its own.
const dir = process.env.CORVANE_BROWSER_DIR || '/tmp/corvane-browser';
const cdpPort = Number(process.env.CORVANE_BROWSER_PORT) || 9222;
const file = (name) => path.join(dir, name);
const exists = (name) => fs.existsSync(file(name));

function handbackCount() {
  try {
    const n = parseInt(fs.readFileSync(file('handback-seq'), 'utf8').trim(), 10);
    return Number.isFinite(n) ? n : 0;
  } catch (_) {
    return 0;
  }
}
