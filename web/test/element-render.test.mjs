// What the `code-editor` element shows: the bundled libraries and modes, the mode and preview
// rules of a path, the sanitised Markdown preview, and the light and dark themes.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser } from './support/browser.mjs';
import { hostPage, until } from './support/fake-host.mjs';
import { fakeFileApi } from './support/fake-file-api.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

async function open(t, body, files = {}, contextOptions = {}) {
  const host = await hostPage(browser, body, contextOptions);
  t.after(() => host.close());
  const api = await fakeFileApi(host.page, files);
  await host.goto();
  return { ...host, api };
}

const call = (page, script, arg) => page.evaluate(
  ([script, arg]) => new Function('el', 'arg', script)(document.querySelector('code-editor'), arg), [script, arg]);
const value = page => call(page, 'return el.getValue()');
const previewHtml = page => call(page, 'return el.previewContainer.innerHTML');
const previewHidden = page => call(page, 'return el.previewContainer.classList.contains("hidden")');

const SAMPLE = `# Notes
First line
second line

| a | b |
|---|---|
| 1 | 2 |

> quoted

<script>window.pwned = 'script'</script>
<img src="x.png" onerror="window.pwned = 'onerror'">
<a href="javascript:window.pwned = 'link'">bad link</a>
<iframe src="https://player.example/embed" allow="autoplay" allowfullscreen frameborder="0" scrolling="no" onload="window.pwned = 'iframe'"></iframe>

\`\`\`js
const answer = 42;
\`\`\`

\`\`\`nosuchlang
def f(x): return x
\`\`\`

\`\`\`
SELECT name FROM users WHERE id = 1;
\`\`\`
`;

describe('bundle', () => {
  test('publishes CodeMirror with exactly the listed modes, and reaches nothing off-machine', async t => {
    const { page, blocked, errors } = await open(t, '<code-editor path="a.md"></code-editor>');
    const info = await page.evaluate(() => ({
      version: CodeMirror.version,
      modes: Object.keys(CodeMirror.modes).sort(),
      meta: typeof CodeMirror.findModeByName,
      defined: customElements.get('code-editor') === document.querySelector('code-editor').constructor,
    }));
    assert.deepEqual(info, {
      version: '5.65.16',
      modes: ['css', 'go', 'htmlmixed', 'javascript', 'markdown', 'null', 'rust', 'toml', 'xml', 'yaml'],
      meta: 'function',
      defined: true,
    });
    assert.deepEqual(blocked, []);
    assert.deepEqual(errors, []);
  });

  test('Markdown highlights fenced blocks in other modes, and the editor add-ons work', async t => {
    const { page } = await open(t, '<code-editor path="a.md"></code-editor>');
    await call(page, 'el.setValue("```rust\\nfn main() {}\\n```\\n")');
    assert.equal(await call(page, 'return el.editor.getTokenTypeAt({ line: 1, ch: 1 })'), 'keyword');

    await call(page, 'el.editor.setCursor({ line: 3, ch: 0 })');
    await page.locator('code-editor .CodeMirror-code').click();
    await call(page, 'el.editor.setCursor({ line: 3, ch: 0 })');
    await page.keyboard.type('(');
    assert.equal(await call(page, 'return el.editor.getLine(3)'), '()');
    assert.equal(await page.locator('code-editor .CodeMirror-activeline').count(), 1);
    assert.ok(await page.locator('code-editor .CodeMirror-matchingbracket').count() > 0);
  });
});

describe('path rules', () => {
  test('the extension selects the editor mode, and only Markdown files get a preview', async t => {
    const { page, api } = await open(t, '<code-editor preview="true"></code-editor>');
    const cases = [
      ['README', 'markdown', false], ['Notes.MD', 'markdown', true], ['x.markdown', 'markdown', true],
      ['data.json', { name: 'javascript', json: true }, false], ['main.v', 'go', false], ['app.ts', 'javascript', false],
      ['lib.rs', 'rust', false], ['c.yml', 'yaml', false], ['c.toml', 'toml', false], ['page.HTM', 'htmlmixed', false],
      ['s.css', 'css', false], ['dir.d/notes.txt', 'markdown', false],
    ];
    for (const [path, mode, preview] of cases) {
      const before = api.requests.length;
      await call(page, 'el.path = arg', path);
      await until(() => api.requests.length > before);
      await until(async () => JSON.stringify(await call(page, 'return el.editor.getOption("mode")')) === JSON.stringify(mode),
        { what: `mode of ${path}` });
      assert.equal(await previewHidden(page), !preview, path);
    }
  });
});

describe('preview', () => {
  test('is sanitised, keeps iframes with their attributes, and highlights code blocks', async t => {
    const { page, api } = await open(t, '<code-editor path="n.md" preview="true"></code-editor>', { 'n.md': SAMPLE });
    await page.route(url => url.pathname === '/embed', route => route.fulfill({ body: 'embedded', contentType: 'text/html' }));
    await until(async () => (await value(page)) === SAMPLE);
    const html = await previewHtml(page);
    const shape = await call(page, `
      const p = el.previewContainer;
      const iframe = p.querySelector('iframe');
      return {
        scripts: p.querySelectorAll('script').length,
        handlers: [...p.querySelectorAll('*')].flatMap(e => [...e.attributes].map(a => a.name)).filter(n => n.startsWith('on')),
        iframe: iframe && ['allow', 'allowfullscreen', 'frameborder', 'scrolling'].map(a => iframe.getAttribute(a)),
        href: p.querySelector('a').getAttribute('href'),
        codeClasses: [...p.querySelectorAll('pre > code')].map(c => c.getAttribute('class')),
        keyword: p.querySelector('code.language-js .hljs-keyword')?.textContent,
        detected: [...p.querySelectorAll('pre > code')].map(c => c.querySelectorAll('span').length > 0),
        breaks: p.querySelector('p').innerHTML,
        table: p.querySelectorAll('table td').length,
      };`);
    assert.deepEqual(shape, {
      scripts: 0,
      handlers: [],
      iframe: ['autoplay', '', '0', 'no'],
      href: null,
      // The renderer writes "hljs " for a block without info string; the sanitiser trims it.
      codeClasses: ['hljs language-js', 'hljs language-nosuchlang', 'hljs'],
      keyword: 'const',
      detected: [true, true, true],
      breaks: 'First line<br>second line',
      table: 2,
    }, html);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.deepEqual(api.requests.map(r => r.method), ['GET']);
  });

  test('keeps only frames of other sites, and lets them use only what a player needs', async t => {
    const frame = (title, attributes) => `<iframe title="${title}" ${attributes}></iframe>`;
    const removed = [
      ['own path', 'src="/dav/notes/widget.html"'],
      ['relative', 'src="widget.html"'],
      ['own origin', 'src="http://127.0.0.1:8133/dav/notes/widget.html"'],
      ['scheme-relative', 'src="//127.0.0.1:8133/dav/notes/widget.html"'],
      ['scheme without slashes', 'src="http:/dav/notes/widget.html"'],
      ['no src', ''],
      ['about', 'src="about:blank"'],
      ['blob', 'src="blob:http://127.0.0.1:8133/0b9f7c1e-0000-4000-8000-000000000000"'],
      ['data', 'src="data:text/html,<script>parent.pwned = 1</script>"'],
      ['javascript', 'src="javascript:parent.pwned = 1"'],
    ];
    // [title, allow as written, allow afterwards (null: no attribute)]
    const kept = [
      ['media asked', 'microphone; camera; autoplay; fullscreen', 'autoplay; fullscreen'],
      ['video embed', 'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share',
        'accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture; web-share'],
      ['allow-lists', "autoplay 'self' https://a.example;microphone *; fullscreen 'none'", "autoplay 'self' https://a.example; fullscreen 'none'"],
      ['spacing', '  ;; autoplay\t ;  web-share  ', 'autoplay; web-share'],
      ['nothing left', 'microphone; camera; geolocation; display-capture; MICROPHONE; unknown-feature', null],
      ['no allow', null, null],
    ];
    const doc = [
      ...removed.map(([title, attributes]) => frame(title, attributes)),
      ...kept.map(([title, allow], i) => frame(title, `src="https://elsewhere.example/${i}"` + (allow === null ? '' : ` allow="${allow}"`))),
      frame('srcdoc', 'src="https://elsewhere.example/s" srcdoc="<script>parent.pwned = 1</script>"'),
    ].join('\n\n');
    const { page } = await open(t, '<code-editor path="n.md" preview="true"></code-editor>', { 'n.md': doc });
    // A page of our own origin in a frame could script the element's page.
    await page.route(url => url.pathname.startsWith('/dav/'), route =>
      route.fulfill({ body: '<script>parent.pwned = "same origin"</script>', contentType: 'text/html' }));
    await until(async () => (await value(page)) === doc);
    const frames = await call(page, `return [...el.previewContainer.querySelectorAll('iframe')].map(f =>
      [f.title, f.getAttribute('allow'), f.getAttribute('src'), f.hasAttribute('srcdoc')]);`);
    assert.deepEqual(frames, [
      ...kept.map(([title, , allow], i) => [title, allow, `https://elsewhere.example/${i}`, false]),
      ['srcdoc', null, 'https://elsewhere.example/s', false],
    ]);
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });

  test('a frame of another site that asks for the microphone is refused', async t => {
    const probe = `<script>navigator.mediaDevices.getUserMedia({ audio: true }).then(
      () => parent.postMessage([location.hash, 'granted'], '*'),
      error => parent.postMessage([location.hash, error.name], '*'));</script>`;
    const note = '<iframe src="https://elsewhere.example/probe#preview" allow="microphone; autoplay"></iframe>';
    // The same frame outside the preview shows that the page could delegate the microphone.
    const body = '<script>window.answers = {}; addEventListener("message", e => { answers[e.data[0]] = e.data[1]; });</script>' +
      '<iframe src="https://elsewhere.example/probe#control" allow="microphone"></iframe>' +
      '<code-editor path="n.md" preview="true"></code-editor>';
    const host = await hostPage(browser, body);
    t.after(() => host.close());
    await host.page.route('https://elsewhere.example/probe', route => route.fulfill({ body: probe, contentType: 'text/html' }));
    await fakeFileApi(host.page, { 'n.md': note });
    await host.goto();
    const answers = await until(() => host.page.evaluate(() => answers['#preview'] && answers['#control'] && answers),
      { what: 'both frames to answer' });
    assert.deepEqual(answers, { '#control': 'granted', '#preview': 'NotAllowedError' });
  });

  test('follows every edit, and the switch shows and hides it', async t => {
    const { page } = await open(t, '<code-editor path="n.md"></code-editor>', { 'n.md': '# One' });
    await until(async () => (await value(page)) === '# One');
    assert.equal(await previewHidden(page), true);
    await call(page, 'el.preview = true');
    assert.equal(await previewHidden(page), false);
    assert.equal(await call(page, 'return el.getAttribute("preview")'), 'true');
    assert.match(await previewHtml(page), /<h1[^>]*>One<\/h1>/);

    await page.locator('code-editor .CodeMirror-code').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('\n## Two');
    assert.match(await previewHtml(page), /<h2[^>]*>Two<\/h2>/);

    await call(page, 'el.preview = false');
    assert.equal(await previewHidden(page), true);
    assert.equal(await call(page, 'return el.getAttribute("preview")'), 'false');
  });
});

test('edits anywhere give the preview a fresh render gives, and an untouched iframe stays loaded', async t => {
  const doc = '# Top\n\npara one\n\n<iframe src="https://player.example/embed"></iframe>\n\n- a\n- b\n\npara two\n\n```js\nlet a;\n```\n\nend\n';
  const { page } = await open(t, '<code-editor path="e.md" preview="true"></code-editor>', { 'e.md': doc });
  await page.route(url => url.pathname === '/embed', route => route.fulfill({ body: 'embedded', contentType: 'text/html' }));
  await until(async () => (await value(page)) === doc);
  await call(page, 'window.frame = el.previewContainer.querySelector("iframe")');
  const edits = [
    ['insert a block at the end', 'el.editor.replaceRange("\\n## Added\\n", el.editor.posFromIndex(1e9))'],
    ['change the first block', 'el.editor.replaceRange("Very ", { line: 0, ch: 2 })'],
    ['delete the list', 'el.editor.replaceRange("", { line: 6, ch: 0 }, { line: 9, ch: 0 })'],
    ['split a paragraph', 'el.editor.replaceRange("\\n\\n", { line: 2, ch: 4 })'],
    ['join everything after the iframe', 'el.editor.replaceRange(" ", { line: 7, ch: 0 }, { line: 12, ch: 0 })'],
  ];
  for (const [name, script] of edits) {
    await call(page, script);
    const [patched, fresh] = await call(page, `
      const other = document.createElement('code-editor');
      other.setAttribute('preview', 'true');
      document.body.append(other);
      other.setAttribute('path', 'fresh.md');
      other.setValue(el.getValue());
      const html = other.previewContainer.innerHTML;
      other.remove();
      return [el.previewContainer.innerHTML, html];`);
    assert.equal(patched, fresh, name);
  }
  assert.equal(await call(page, 'return el.previewContainer.querySelector("iframe") === window.frame'), true);
});

describe('themes', () => {
  const colours = page => call(page, `
    const p = getComputedStyle(el.previewContainer);
    const quote = getComputedStyle(el.previewContainer.querySelector('blockquote'));
    return {
      editor: el.shadowRoot.querySelector('.CodeMirror').className.match(/cm-s-\\w+/)[0],
      background: p.backgroundColor, text: p.color, border: p.borderLeftColor,
      quote: quote.borderLeftColor, link: getComputedStyle(el.previewContainer.querySelector('a')).color,
    };`);
  const LIGHT = {
    editor: 'cm-s-eclipse', background: 'rgb(255, 255, 255)', text: 'rgb(51, 51, 51)', border: 'rgb(221, 221, 221)',
    quote: 'rgb(221, 221, 221)', link: 'rgb(3, 102, 214)',
  };
  const DARK = {
    editor: 'cm-s-dracula', background: 'rgb(30, 30, 30)', text: 'rgb(212, 212, 212)', border: 'rgb(68, 68, 68)',
    quote: 'rgb(85, 85, 85)', link: 'rgb(108, 182, 255)',
  };
  const DOC = '# Theme\n\n> quote\n\n[link](https://example.invalid/)\n\n```js\nlet x = 1;\n```\n';

  test('light and dark colours, with screenshots; a change rebuilds and drops unsaved edits', async t => {
    const { page } = await open(t, '<code-editor path="t.md" preview="true" theme="light"></code-editor>', { 't.md': DOC });
    await until(async () => (await value(page)) === DOC);
    assert.deepEqual(await colours(page), LIGHT);
    await page.screenshot({ path: artifactPath('element-light.png') });

    await call(page, 'el.editor.replaceRange("unsaved ", { line: 0, ch: 0 })');
    await call(page, 'el.theme = "dark"');
    assert.deepEqual(await colours(page), DARK);
    assert.equal(await value(page), DOC);
    assert.equal(await call(page, 'return el.isDirty()'), false);
    assert.match(await previewHtml(page), /<h1[^>]*>Theme<\/h1>/);
    await page.screenshot({ path: artifactPath('element-dark.png') });
  });

  test('"auto" follows the colour-scheme preference or the root\'s data-bs-theme', async t => {
    const cases = [
      [{ colorScheme: 'dark' }, '', DARK],
      [{ colorScheme: 'light' }, '<script>document.documentElement.dataset.bsTheme = "dark"</script>', DARK],
      [{ colorScheme: 'light' }, '', LIGHT],
    ];
    for (const [options, script, expected] of cases) {
      const host = await hostPage(browser, script + '<code-editor path="t.md" preview="true"></code-editor>', options);
      try {
        await fakeFileApi(host.page, { 't.md': DOC });
        await host.goto();
        await until(async () => (await value(host.page)) === DOC);
        assert.deepEqual(await colours(host.page), expected, JSON.stringify(options) + script);
      } finally {
        await host.close();
      }
    }
  });
});
