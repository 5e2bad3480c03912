// Peer of bench_liquid: renders one template for every set of variables with liquidjs, timing
// itself so that starting node is not counted.
//
//   node liquid_render.js TEMPLATE_FILE VARIABLES_FILE
//
// VARIABLES_FILE holds a JSON array of objects, one per render. Commands come one per line on
// standard input:
//   round       render every set once; answers with the nanoseconds per render
//   check FILE  writes the rendered texts to FILE as a JSON array; answers "ok"
// Any failure is answered with "error: <text>" on one line.
'use strict';

const fs = require('fs');
const readline = require('readline');
const { Liquid } = require('liquidjs');

const [templateFile, variablesFile] = process.argv.slice(2);
const engine = new Liquid({ strictFilters: true, strictVariables: true });
const template = engine.parse(fs.readFileSync(templateFile, 'utf8'));
const variables = JSON.parse(fs.readFileSync(variablesFile, 'utf8'));

let sink = 0; // keeps the renders from being optimised away

function round() {
  const start = process.hrtime.bigint();
  for (const scope of variables)
    sink += engine.renderSync(template, scope).length;
  return Number(process.hrtime.bigint() - start) / variables.length;
}

const input = readline.createInterface({ input: process.stdin, terminal: false });
input.on('line', (line) => {
  try {
    if (line === 'round') {
      console.log(String(round()));
    } else if (line.startsWith('check ')) {
      fs.writeFileSync(line.slice(6), JSON.stringify(variables.map((scope) => engine.renderSync(template, scope))));
      console.log('ok');
    } else {
      console.log('error: unknown command ' + JSON.stringify(line));
    }
  } catch (error) {
    console.log('error: ' + String(error && error.message ? error.message : error).replace(/\n/g, ' '));
  }
});
input.on('close', () => process.exit(sink >= 0 ? 0 : 1));
