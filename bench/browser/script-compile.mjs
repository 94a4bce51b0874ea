// Where the element's scripts spend their parsing and compiling, from chromium's trace of a
// page that holds one empty `code-editor` element. Per script: its parse and compile on a
// background thread while it downloads, its evaluation on the page's main thread (for the
// bundle, the element's start included, since the element is in the page when the script
// defines it), and the part of that evaluation spent compiling functions on their first call
// (V8 compiles most functions lazily, so this is on the main thread). Prints medians; not a
// test.
//   node web/build.mjs && node bench/browser/script-compile.mjs [--runs N] [--variant bundle|cdn]
// The CDN variant's libraries are scripts of their own, answered from node_modules.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { builtDir, launchBrowser, offlineContext } from '../../web/test/support/browser.mjs';

const args = process.argv.slice(2);
const option = name => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(option('--runs')) || 5;
const variant = option('--variant') ?? 'bundle';
const SCRIPTS = { bundle: 'editor-component.bundle.js', cdn: 'editor-component.min.js' };
if (!SCRIPTS[variant]) throw new Error(`unknown variant ${variant}`);
const script = SCRIPTS[variant];
// Long enough after 'load' for the CDN variant's modes, which it loads once its libraries ran.
const SETTLE_MS = 1500;
const CATEGORIES = ['devtools.timeline', 'v8', 'disabled-by-default-v8.compile'];

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<script src="/${script}" defer></script></head><body><code-editor></code-editor></body></html>`;

function serve() {
  const body = readFileSync(path.join(builtDir, script));
  const server = http.createServer((request, response) => {
    const send = (type, content) => { response.writeHead(200, { 'content-type': type }); response.end(content); };
    if (request.url === '/') send('text/html; charset=utf-8', PAGE);
    else if (request.url === `/${script}`) send('text/javascript; charset=utf-8', body);
    else { response.writeHead(404); response.end(); }
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const within = (inner, outer) => inner.ts >= outer.ts && inner.ts + inner.dur <= outer.ts + outer.dur;
const ms = event => event.dur / 1000;

// { url: { background, evaluation, lazyCompile } } in milliseconds for one page's trace.
function scriptCosts(events) {
  const evaluations = events.filter(e => e.name === 'EvaluateScript' && e.ph === 'X' && e.args?.data?.url);
  const renderer = evaluations.find(e => e.args.data.url.endsWith(`/${script}`)).pid;
  const costs = {};
  const entry = url => (costs[url.slice(url.lastIndexOf('/') + 1)] ??= { background: 0, evaluation: 0, lazyCompile: 0 });
  for (const e of events) {
    if (e.pid !== renderer || e.ph !== 'X') continue;
    if (e.name === 'v8.parseOnBackground' && e.args?.data?.url) entry(e.args.data.url).background += ms(e);
  }
  const compiles = events.filter(e => e.pid === renderer && e.ph === 'X' && e.name === 'V8.CompileCode');
  for (const evaluation of evaluations.filter(e => e.pid === renderer)) {
    const cost = entry(evaluation.args.data.url);
    cost.evaluation += ms(evaluation);
    // Outermost compiles only: a function compiled while compiling another is counted once.
    const inside = compiles.filter(c => c.tid === evaluation.tid && within(c, evaluation));
    for (const c of inside) if (!inside.some(o => o !== c && within(c, o))) cost.lazyCompile += ms(c);
  }
  return costs;
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const server = await serve();
const browser = await launchBrowser();
try {
  const { context, blocked } = await offlineContext(browser);
  const perRun = [];
  for (let run = 0; run < runs; run++) {
    const page = await context.newPage();
    await browser.startTracing(page, { categories: CATEGORIES });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForTimeout(SETTLE_MS);
    perRun.push(scriptCosts(JSON.parse((await browser.stopTracing()).toString()).traceEvents));
    await page.close();
  }
  if (blocked.length > 0) throw new Error(`requests off the machine: ${blocked.join(' ')}`);
  console.log(`${script}, medians of ${runs} page loads (ms)`);
  console.log('script'.padEnd(36), 'background parse', 'evaluation', 'of it compiling on first call');
  const names = Object.keys(perRun[0]).sort((a, b) => perRun[0][b].evaluation - perRun[0][a].evaluation);
  for (const name of names) {
    const of = key => median(perRun.map(costs => costs[name]?.[key] ?? 0)).toFixed(1);
    console.log(name.padEnd(36), of('background').padStart(16), of('evaluation').padStart(10), of('lazyCompile').padStart(29));
  }
} finally {
  await browser.close();
  server.close();
}
