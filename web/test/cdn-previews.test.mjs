// Previews by file kind, diagrams, and the set-up of the CDN libraries.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { editorReady, openEditorPage } from './support/fake-cdn-page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const k_host = '<div style="height: 500px"><code-editor path="diagram.md"></code-editor></div>';
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

const k_markdown = [
  '# Diagrams',
  '```mermaid', 'graph TD', '  A[Start] --> B{Ok?}', '```',
  '```mermaid', 'graph TD', '  A -->', '```',
  '```python', 'def f():', '    return 1', '```',
  '<script>window.fromMarkdown = 1</script><img src="x" onerror="window.fromMarkdown = 2">',
  '<iframe src="/dav/widget.html"></iframe><iframe src="https://player.example/embed"></iframe>',
].join('\n');

test('a Markdown file turns the preview on, draws its diagrams and shows a broken one as an error', async t => {
  const { context, page, blocked, errors } = await openEditorPage(browser, {
    body: k_host, files: { 'diagram.md': k_markdown, 'other.txt': 'plain' },
  });
  t.after(() => context.close());
  await editorReady(page);
  assert.deepEqual(blocked, []);
  const preview = page.locator('code-editor #preview');
  await preview.locator('.mermaid svg').waitFor();
  await preview.locator('.mermaid-error').waitFor();
  assert.equal(await page.locator('code-editor #main-content').getAttribute('class'), 'main-content split');
  assert.match(await page.locator('code-editor #btn-preview').getAttribute('class'), /\bactive\b/);

  assert.equal(await preview.locator('.mermaid').count(), 1);
  assert.match(await preview.locator('.mermaid svg').textContent(), /Start/);
  assert.match(await preview.locator('.mermaid-error').textContent(), /^Mermaid error: \S/);
  assert.equal(await page.locator('[id^="dmermaid-"]').count(), 0, 'scratch elements left in the page');
  const code = preview.locator('pre code.language-python');
  assert.equal(await code.getAttribute('class'), 'hljs language-python');
  assert.equal(await code.locator('.hljs-keyword').first().textContent(), 'def');
  assert.equal(await preview.locator('script').count(), 0);
  assert.equal(await preview.locator('img').getAttribute('onerror'), null);
  assert.equal(await page.evaluate(() => window.fromMarkdown), undefined);
  assert.equal(await preview.locator('iframe').count(), 0, 'this preview embeds no frames at all');

  // Another file afterwards leaves the preview on.
  await page.$eval('code-editor', el => { el.setAttribute('path', 'other.txt'); return el.loadFile(); });
  assert.equal(await page.locator('code-editor #main-content').getAttribute('class'), 'main-content split');
  assert.deepEqual(errors, []);
});

test('an edit keeps the diagrams drawn outside it and draws the one it adds', async t => {
  const text = ['# D', '```mermaid', 'graph TD', '  A[First] --> B', '```', '', 'text'].join('\n');
  const { context, page, errors } = await openEditorPage(browser, { body: k_host, files: { 'diagram.md': text } });
  t.after(() => context.close());
  await editorReady(page);
  const preview = page.locator('code-editor #preview');
  await preview.locator('.mermaid svg', { hasText: 'First' }).waitFor();
  await page.$eval('code-editor', el => {
    window.firstDiagram = el.shadowRoot.querySelector('#preview .mermaid svg');
    el._editor.replaceRange('\n\n```mermaid\ngraph TD\n  C[Second] --> D\n```', { line: el._editor.lastLine() });
  });
  await preview.locator('.mermaid svg', { hasText: 'Second' }).waitFor();
  assert.equal(await preview.locator('.mermaid svg').count(), 2);
  assert.ok(await page.$eval('code-editor', el => el.shadowRoot.querySelector('#preview .mermaid svg') === window.firstDiagram));
  assert.deepEqual(errors, []);
});

test('other files are previewed as sanitised HTML or highlighted source', async t => {
  const files = {
    'notes.py': 'import os\n\ndef main():\n    return os.getcwd()\n',
    // No language is called "zzz": highlight.js has to detect one.
    'data.zzz': '{\n  "name": "x",\n  "list": [1, 2, true, null]\n}\n',
    'page.html': '<h2>Hi</h2><script>window.ran = 1</script><p onclick="window.ran = 2">text</p>' +
                 '<iframe src="https://player.example/embed"></iframe>',
    'marks.txt': '<b>not bold</b> & more',
  };
  const { context, page, errors } = await openEditorPage(browser, {
    body: '<div style="height: 500px"><code-editor></code-editor></div>', files,
  });
  t.after(() => context.close());
  await editorReady(page);
  await page.locator('code-editor #btn-preview').click();
  const preview = page.locator('code-editor #preview');
  const open = name => page.$eval('code-editor', (el, p) => { el.setAttribute('path', p); return el.loadFile(); }, name);

  await open('notes.py');
  await preview.locator('pre > code.hljs .hljs-keyword', { hasText: 'def' }).waitFor();
  assert.equal(await preview.locator('code').getAttribute('class'), 'hljs');

  await open('data.zzz');
  await preview.locator('pre > code.hljs').waitFor();
  assert.ok(await preview.locator('code.hljs span[class^="hljs-"]').count() >= 3, 'no language was detected');
  assert.equal(await preview.locator('code').textContent(), files['data.zzz']);

  await open('page.html');
  await preview.locator('h2', { hasText: 'Hi' }).waitFor();
  assert.equal(await preview.locator('script').count(), 0);
  assert.equal(await preview.locator('p').getAttribute('onclick'), null);
  assert.equal(await preview.locator('iframe').count(), 0);
  await preview.locator('p').click();
  assert.equal(await page.evaluate(() => window.ran), undefined);

  // "txt" names no language either; markup in it stays text.
  await open('marks.txt');
  assert.equal(await preview.locator('b').count(), 0);
  assert.equal(await preview.locator('code').textContent(), files['marks.txt']);
  assert.equal(await page.locator('code-editor #status-mode').textContent(), 'markdown');
  assert.deepEqual(errors, []);
});

const k_cdn = 'https://cdnjs.cloudflare.com/ajax/libs/';

test('a script still loading for another element is awaited; a script on the page counts as loaded', async t => {
  const marked = k_cdn + 'marked/12.0.1/marked.min.js';
  const { context, page, blocked, errors } = await openEditorPage(browser, {
    body: `<script src="${marked}"></script>
           <div style="height: 300px"><code-editor id="first" path="a.md"></code-editor></div>
           <div id="later" style="height: 300px"></div>`,
    files: { 'a.md': '# A', 'b.md': '# B' },
    cdnDelay: { 'codemirror.min.js': 1500 },
    waitUntil: 'domcontentloaded',
  });
  t.after(() => context.close());
  // The first element has asked for the editor library; the second comes while it is on its way.
  assert.equal(await page.evaluate(() => typeof window.CodeMirror), 'undefined');
  await page.evaluate(() => {
    const second = document.createElement('code-editor');
    second.id = 'second';
    second.setAttribute('path', 'b.md');
    document.getElementById('later').appendChild(second);
  });
  await editorReady(page, '#first');
  await editorReady(page, '#second');
  await page.locator('#second #preview h1', { hasText: 'B' }).waitFor();
  assert.deepEqual(errors, []);
  assert.deepEqual(blocked, []);
  const scripts = await page.evaluate(() => [...document.scripts].map(s => s.src).filter(Boolean));
  const count = part => scripts.filter(s => s.includes(part)).length;
  assert.equal(count('marked.min.js'), 1);
  assert.equal(count('codemirror.min.js'), 1);
  assert.equal(count('mode/markdown/markdown.min.js'), 1);
});

test('a library that fails keeps the element loading; a mode that fails only warns', async t => {
  const cases = [
    { fail: 'purify.min.js', built: false, warning: null },
    { fail: 'mode/toml/toml.min.js', built: true, warning: 'Could not load mode: toml' },
    { fail: 'addon/mode/simple.min.js', built: true, warning: 'Could not load simple-mode addon' },
  ];
  for (const { fail, built, warning } of cases) {
    const { context, page } = await openEditorPage(browser, { body: k_host, files: { 'diagram.md': '# x' } });
    t.after(() => context.close());
    const warnings = [];
    page.on('console', m => { if (m.type() === 'warning') warnings.push(m.text()); });
    await context.route(url => url.href.endsWith(fail), route => route.abort('failed'));
    await page.reload();
    if (built) {
      await editorReady(page);
      assert.ok(warnings.includes(warning), `${fail}: ${warnings}`);
    } else {
      await sleep(1500);
      assert.equal(await page.locator('code-editor #editor-wrapper').textContent(), 'Loading editor...');
    }
  }
});

test('markup in diagram labels runs nothing, and a plain diagram still draws', async t => {
  // Labels with KaTeX were measured through innerHTML before the library sanitised them.
  const payloads = [
    'participant A as <img src=x onerror="window.ranAlias=1">$$x^2$$\n  A->>A: hi',
    'Alice->>Bob: <img src=x onerror="window.ranMessage=1">$$x^2$$',
    'participant P\n  Note over P: <img src=x onerror="window.ranNote=1">$$x^2$$',
  ];
  const text = [
    ...payloads.flatMap(p => ['```mermaid', 'sequenceDiagram', '  ' + p, '```']),
    '```mermaid', 'sequenceDiagram', '  Alice->>Bob: plain hello', '```',
  ].join('\n');
  const { context, page, blocked, errors } = await openEditorPage(browser, {
    body: k_host, files: { 'diagram.md': text },
  });
  t.after(() => context.close());
  await editorReady(page);
  assert.deepEqual(blocked, []);
  const preview = page.locator('code-editor #preview');
  await preview.locator('.mermaid svg', { hasText: 'plain hello' }).waitFor();
  await sleep(500); // room for a failed image to fire its handler
  assert.deepEqual(await page.evaluate(() => Object.keys(window).filter(k => k.startsWith('ran'))), []);
  assert.deepEqual(errors, []);
});
