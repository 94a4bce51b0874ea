// Measures, in headless chromium, (1) the time from navigation to the `code-editor` element
// showing a loaded 1,000-line Markdown file with its preview, (2) the preview re-render after a
// keystroke on that file, and (3) the time the browser spends compiling and evaluating the
// element's script. Prints the numbers; not a test.
//   node web/build.mjs && node bench/browser/editor-render.mjs [--runs N] [--variant bundle|cdn]
// bundle: editor-component.bundle.js, every library inside; cdn: editor-component.min.js, its
// libraries answered from node_modules as the CDN would send them.
// The page, the script and the file API are served by a node:http server on an ephemeral
// loopback port, from memory, as the real server serves its assets.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { builtDir, launchBrowser, offlineContext } from '../../web/test/support/browser.mjs';

const args = process.argv.slice(2);
const option = name => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined);
const runs = Number(option('--runs')) || 10;
const variant = option('--variant') ?? 'bundle';
const SCRIPTS = { bundle: 'editor-component.bundle.js', cdn: 'editor-component.min.js' };
if (!SCRIPTS[variant]) throw new Error(`unknown variant ${variant}`);
const script = SCRIPTS[variant];
const KEYSTROKES = 10;

// 50 sections of 20 lines: heading, paragraph, list, a fenced block, a table and a quote.
function markdownFile() {
  const lines = [];
  const languages = ['js', 'python', 'rust', 'go', 'yaml'];
  for (let s = 0; s < 50; s++) {
    lines.push(`## Section ${s}`, '',
      `Some *emphasis* and **strong** text with \`inline code\` and a [link](https://example.invalid/${s}).`,
      'A second line of the same paragraph, long enough to wrap in a narrow pane of the editor.', '',
      `- item one of ${s}`, '- item two', '- item three', '',
      '```' + languages[s % languages.length], `let value_${s} = compute(${s}, "text");`, `print(value_${s})`, '```', '',
      '| key | value |', '|---|---|', `| k${s} | v${s} |`, '',
      `> quoted line ${s}`);
  }
  return lines.join('\n');
}

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>html, body { margin: 0; height: 100%; } code-editor { height: 100vh; }</style>
<script src="/${script}" defer></script></head>
<body><code-editor path="bench.md" preview="true"></code-editor></body></html>`;

function serve(text) {
  // Marks around the script: from the end of its download to the first mark is the part of
  // its compiling that holds up its run; between the marks it runs, which includes the
  // functions compiled on first call and the element's start.
  const body = 'performance.mark("script-start");' + readFileSync(path.join(builtDir, script), 'utf8') +
    ';performance.mark("script-end");';
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://x');
    const send = (type, body) => { response.writeHead(200, { 'content-type': type }); response.end(body); };
    if (url.pathname === '/') send('text/html; charset=utf-8', PAGE);
    else if (url.pathname === `/${script}`) send('text/javascript; charset=utf-8', body);
    else if (url.pathname === '/api/file') send('text/plain; charset=utf-8', text);
    else { response.writeHead(404); response.end(); }
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const stats = values => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = q => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `median ${at(0.5).toFixed(1)} ms, min ${sorted[0].toFixed(1)} ms, p90 ${at(0.9).toFixed(1)} ms (n=${values.length})`;
};

const text = markdownFile();
const server = await serve(text);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchBrowser();
try {
  const { context, blocked } = await offlineContext(browser, { viewport: { width: 1280, height: 720 } });
  const toShown = [];
  const compiling = [];
  const running = [];
  const changes = [];
  const frames = [];
  for (let run = 0; run < runs; run++) {
    const page = await context.newPage();
    // Milliseconds since navigation start, at the first frame after the preview holds the end
    // of the file.
    await page.addInitScript(length => {
      // The editor and the preview pane of either variant.
      window.__parts = el => ({
        editor: el.editor ?? el._editor,
        pane: el.previewContainer ?? el.shadowRoot?.getElementById('preview'),
      });
      window.__shown = new Promise(resolve => {
        const check = () => {
          const el = document.querySelector('code-editor');
          const parts = el && window.__parts(el);
          const done = parts?.editor && el.getValue().length === length &&
            parts.pane?.lastElementChild?.textContent.includes('quoted line 49');
          requestAnimationFrame(done ? () => resolve(performance.now()) : check);
        };
        requestAnimationFrame(check);
      });
    }, text.length);
    await page.goto(`${origin}/`);
    toShown.push(await page.evaluate(() => window.__shown));
    const [compile, run] = await page.evaluate(name => {
      const download = performance.getEntriesByType('resource').find(e => e.name.endsWith(name));
      const [start, end] = ['script-start', 'script-end'].map(m => performance.getEntriesByName(m)[0].startTime);
      return [start - download.responseEnd, end - start];
    }, `/${script}`);
    compiling.push(compile);
    running.push(run);

    // Each keystroke types one character at the end of a line in the middle of the file:
    // |changes| is the editor's change handling (preview re-render included), |frames| the
    // time from the key to the first frame showing the new preview.
    await page.evaluate(() => {
      const { editor } = window.__parts(document.querySelector('code-editor'));
      window.__changes = [];
      editor.on('beforeChange', () => { window.__t0 = performance.now(); });
      editor.on('change', () => { window.__changes.push(performance.now() - window.__t0); });
      editor.focus();
      editor.setCursor({ line: 502, ch: 1e9 });
    });
    for (let k = 0; k < KEYSTROKES; k++) {
      await page.evaluate(() => new Promise(requestAnimationFrame));
      const shown = page.evaluate(() => new Promise(resolve => {
        const el = document.querySelector('code-editor');
        const observer = new MutationObserver(() => {
          observer.disconnect();
          requestAnimationFrame(() => resolve(performance.now() - window.__keydown));
        });
        observer.observe(window.__parts(el).pane, { childList: true, subtree: true, characterData: true });
        el.addEventListener('keydown', () => { window.__keydown = performance.now(); }, { once: true, capture: true });
        window.__armed = true;
      }));
      await page.waitForFunction(() => window.__armed);
      await page.evaluate(() => { window.__armed = false; });
      await page.keyboard.type('x');
      frames.push(await shown);
    }
    changes.push(...await page.evaluate(() => window.__changes));
    await page.close();
  }
  if (blocked.length > 0) throw new Error(`requests off the machine: ${blocked.join(' ')}`);
  console.log(`${script}`);
  console.log(`navigation -> loaded 1,000-line Markdown shown with preview: ${stats(toShown)}`);
  console.log(`keystroke change handling incl. preview re-render:           ${stats(changes)}`);
  console.log(`keystroke -> first frame with the new preview:               ${stats(frames)}`);
  console.log(`script: downloaded -> starts running (compiling):            ${stats(compiling)}`);
  console.log(`script: running, the element's start included:               ${stats(running)}`);
} finally {
  await browser.close();
  server.close();
}
