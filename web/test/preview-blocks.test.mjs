// The preview's block rendering against a sanitising of the whole document at once: markup
// that spans blocks, leaks formatting or hides in other namespaces must come out the same,
// through any sequence of edits, and an edit must sanitise only the blocks it touched.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { launchBrowser } from './support/browser.mjs';

const bundleDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'bundle');
const ORIGIN = 'http://127.0.0.1:8134';

// The renderers and the patcher of both elements: the bundle's with the libraries it bundles,
// the CDN element's with the same libraries as page globals (a marked of its own, since
// marked's options are per instance).
async function rendererScript() {
  const result = await build({
    stdin: {
      contents: `
        import { marked, Marked } from 'marked';
        import hljs from 'highlight.js';
        import DOMPurify from 'dompurify';
        import { createMarkdownRenderer } from './markdown.js';
        import { showBlocks } from '../shared/dom-patch.js';
        import { markdownRenderer } from '../cdn/markdown.js';
        const markdown = createMarkdownRenderer({ marked, hljs, DOMPurify });
        markdown.configure();
        Object.assign(window, { marked: new Marked(), hljs, DOMPurify });
        window.preview = { renderers: { bundle: markdown, cdn: markdownRenderer() }, showBlocks };`,
      resolveDir: bundleDir,
    },
    bundle: true, format: 'iife', write: false, logLevel: 'warning',
  });
  return result.outputFiles[0].text;
}

let browser;
let page;
before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  const script = await rendererScript();
  await page.route(`${ORIGIN}/`, route => route.fulfill({
    contentType: 'text/html; charset=utf-8', body: '<!doctype html><meta charset="utf-8"><body></body>',
  }));
  await page.route(`${ORIGIN}/preview.js`, route => route.fulfill({ contentType: 'text/javascript; charset=utf-8', body: script }));
  await page.goto(`${ORIGIN}/`);
  await page.addScriptTag({ url: `${ORIGIN}/preview.js` });
});
after(() => browser?.close());

// Renders each text in turn into one container; returns, for each, the container's markup,
// the whole-document markup, and how many blocks were not already in the previous render.
const renderInTurn = (texts, variant = 'bundle') => page.evaluate(([texts, variant]) => {
  const { renderers: { [variant]: markdown }, showBlocks } = window.preview;
  const container = document.createElement('div');
  const whole = document.createElement('div');
  let shown = [];
  let previous = new Set();
  return texts.map(text => {
    const blocks = markdown.renderBlocks(text, previous);
    shown = showBlocks(container, shown, blocks);
    whole.replaceChildren(markdown.renderFragment(text));
    const fresh = blocks.filter(block => !previous.has(block)).length;
    previous = new Set(blocks);
    return { patched: container.innerHTML, whole: whole.innerHTML, fresh };
  });
}, [texts, variant]);

// Each is rendered alone, and after the one before it as if edited from it.
const DOCUMENTS = [
  ['html block around Markdown', '<div class="box">\n\n# inside\n\nstill inside\n\n</div>\n\nafter'],
  ['formatting left open', 'a <b>bold\n\nnext paragraph\n\n- list item\n\n<i>open'],
  ['head elements first', '<style>p { color: red }</style>\n\n<meta name="x">\n\ntext'],
  ['leading whitespace', '  <div>x</div>\n\ntext'],
  ['HTML only in a list', '- a <b>open\n- b\n\nafter'],
  ['HTML only in a table cell', '| a |\n|---|\n| <textarea> |\n\nafter'],
  ['table split over blocks', '<table><tr><td>\n\n**cell**\n\n</td></tr></table>\n\nafter'],
  ['comment over blocks', '<!-- start\n\n# not a heading\n\nend -->\n\n# heading'],
  ['text in a foreign style', '<svg><style>&lt;a&gt;&lt;/a&gt;</style></svg>\n\nx'],
  ['element in a foreign style', '<svg><style><a></a></style></svg>\n\nx'],
  ['script and handlers', '<p onclick="x()">\n\n<script>bad()</script>\n\n<img src="x.png" onerror="y()">'],
  ['template content', '<template><img src="x.png" onerror="y()"><b>t</b></template>\n\nz'],
  ['dropped element keeps content', '<foo-bar><i>kept</i></foo-bar> and <marquee>m</marquee>'],
  ['dropped block keeps content', '<foo-bar>\n<i>kept</i> <b>too</b>\n</foo-bar>\n\nafter'],
  ['the block after it edited', '<foo-bar>\n<i>kept</i> <b>too</b>\n</foo-bar>\n\nafter!'],
  ['frames', '<iframe src="https://elsewhere.example/v" allow="microphone; autoplay"></iframe>\n\n' +
    '<iframe src="/dav/own.html"></iframe>\n\n<iframe src="javascript:parent.x=1"></iframe>'],
  ['line breaks and GFM', 'one\ntwo ~~gone~~ www.example.invalid\n\n- [ ] task\n- [x] done'],
  ['reference defined later', '[a][r] and [b][r]\n\n- [c][r]\n\n[r]: https://example.invalid/r'],
  ['repeated blocks', 'same\n\nsame\n\n---\n\nsame\n\n---'],
  ['code blocks', '```js\nlet a = 1;\n```\n\n```\nSELECT 1;\n```\n\n```nosuchlang\nx\n```'],
  ['editing inside a code block', '```js\nlet a = 1;\n\nlet b = <b>2</b>;\n```\n\n```mermaid\ngraph TD\n  A --> B\n```'],
  ['empty', ''],
];

for (const variant of ['bundle', 'cdn']) {
  test(`every document renders as a whole-document sanitising does, alone and after another: ${variant}`, async () => {
    for (const [name, text] of DOCUMENTS) {
      const [{ patched, whole }] = await renderInTurn(['', text], variant).then(r => r.slice(1));
      assert.equal(patched, whole, name);
    }
    const results = await renderInTurn(DOCUMENTS.map(([, text]) => text), variant);
    results.forEach(({ patched, whole }, i) => assert.equal(patched, whole, `after the previous: ${DOCUMENTS[i][0]}`));
  });
}

// With HTML written in the text, and without, which takes no parse of the whole markup.
for (const [kind, inline] of [['written HTML', '<b>b</b>'], ['Markdown only', '**b**']]) {
  test(`edits sanitise only the blocks they touch, and leave a whole-document result: ${kind}`, async () => {
    const sections = Array.from({ length: 30 }, (_, i) => `## Part ${i}\n\nText ${i} ${inline}\n\n- item ${i}`);
    const base = sections.join('\n\n');
    const edits = [
      ['same text again', base, 0],
      ['typing in a paragraph', base.replace('Text 12', 'Text 12x'), 1],
      ['opening a tag that reaches the end', base.replace('Text 12', 'Text 12 <div>'), null],
      ['closing it again', base.replace('Text 12', 'Text 12 <div></div>'), null],
      ['typing after it', base.replace('Text 12', 'Text 12 <div></div>x'), 1],
      ['back to the start', base, null],
      ['a new section', base.replace('## Part 20', '## New\n\nnew\n\n## Part 20'), 2],
    ];
    const results = await renderInTurn([base, ...edits.map(([, text]) => text)]);
    edits.forEach(([name, , fresh], i) => {
      const result = results[i + 1];
      assert.equal(result.patched, result.whole, name);
      if (fresh !== null) assert.equal(result.fresh, fresh, name);
    });
  });
}
