// The CDN-loading code-editor against a fake file API: loading, autosave, ordered saves, the
// guard after a failed load, and the theme change with its restored text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, launchBrowser } from './support/browser.mjs';
import { editorReady, openEditorPage, statusFile, waitUntil } from './support/fake-cdn-page.mjs';

const k_host = '<div style="height: 500px"><code-editor path="%PATH%"%ATTRS%></code-editor></div>';
const hostFor = (path, attrs = '') => k_host.replace('%PATH%', path).replace('%ATTRS%', attrs);
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

async function open(t, path, options = {}) {
  const opened = await openEditorPage(browser, { body: hostFor(path, options.attrs), ...options });
  t.after(() => opened.context.close());
  await editorReady(opened.page);
  assert.deepEqual(opened.blocked, []);
  // Collects every "file-saved" with the dirty flag seen at that moment.
  await opened.page.$eval('code-editor', el => {
    window.savedLog = [];
    el.addEventListener('file-saved', e => window.savedLog.push({ ...e.detail, dirty: el.isDirty() }));
  });
  return opened;
}

async function typeAtEnd(page, text) {
  await page.locator('code-editor .CodeMirror').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

const isDirty = page => page.$eval('code-editor', el => el.isDirty());
const dirtyMarkShown = page => page.locator('code-editor #status-dirty').isVisible();
const editorText = page => page.$eval('code-editor', el => el.getValue());

test('a missing file opens empty and clean; the first edit autosaves it 1500 ms later', async t => {
  const { page, api } = await open(t, 'new.txt');
  await page.locator('code-editor #status-file', { hasText: 'New file - will be created on save' }).waitFor();
  assert.equal(api.requests[0].method, 'GET');
  assert.equal(api.requests[0].headers.accept, 'text/plain');
  assert.equal(await editorText(page), '');
  assert.equal(await isDirty(page), false);

  await typeAtEnd(page, 'hello');
  const typed = Date.now();
  assert.equal(await isDirty(page), true);
  assert.equal(await dirtyMarkShown(page), true);
  await sleep(1200);
  assert.equal(api.saves().length, 0, 'no save before the pause has lasted 1500 ms');
  await page.waitForFunction(() => window.savedLog.length === 1);
  assert.ok(Date.now() - typed >= 1400);
  const [save] = api.saves();
  assert.equal(save.body, 'hello');
  assert.equal(save.headers['content-type'], 'text/plain');
  assert.equal(api.files.get('new.txt'), 'hello');
  assert.deepEqual(await page.evaluate(() => window.savedLog),
                   [{ path: 'new.txt', content: 'hello', dirty: false }]);
  assert.equal(await statusFile(page), 'File saved successfully');
  assert.equal(await dirtyMarkShown(page), false);
  // The message gives way to the path again.
  await page.locator('code-editor #status-file', { hasText: /^new\.txt$/ }).waitFor({ timeout: 4000 });

  // Ctrl+S saves at once; with Shift the key is "S" and nothing happens.
  await typeAtEnd(page, '!');
  await page.keyboard.press('Control+Shift+S');
  await sleep(200);
  assert.equal(api.saves().length, 1);
  await page.keyboard.press('Control+s');
  await page.waitForFunction(() => window.savedLog.length === 2);
  assert.equal(api.files.get('new.txt'), 'hello!');
});

test('typing during a save keeps the element dirty; saves never overlap and the latest text wins', async t => {
  const { page, api } = await open(t, 'a.txt', { files: { 'a.txt': 'x' } });
  await page.locator('code-editor #status-file', { hasText: 'File loaded successfully' }).waitFor();
  let releaseFirst;
  const firstHeld = new Promise(resolve => { releaseFirst = resolve; });
  api.intercept = async call => {
    if (call.method === 'POST' && api.saves().length === 1) await firstHeld;
  };

  await typeAtEnd(page, 'A');
  await waitUntil(() => api.saves().length === 1);
  await page.keyboard.type('B');
  // The pause after "B" ends while the first save is still unanswered.
  await sleep(2000);
  releaseFirst();
  await page.waitForFunction(() => window.savedLog.length === 2);
  await sleep(1800); // room for a stray third save

  assert.deepEqual(api.saves().map(s => s.body), ['xA', 'xAB']);
  assert.equal(api.maxInFlight, 1, 'a save was sent before the one ahead of it was answered');
  assert.equal(api.files.get('a.txt'), 'xAB');
  assert.deepEqual(await page.evaluate(() => window.savedLog.map(e => [e.content, e.dirty])),
                   [['xA', true], ['xAB', false]]);
  assert.equal(await dirtyMarkShown(page), false);
});

test('an autosave pending when the path changes goes to the old path, never to the new one', async t => {
  const cases = [
    { name: 'path only', load: false },
    // B's answer is held past the autosave delay, so the document is still A's when it is due.
    { name: 'B answered late', load: true, held: 'GET b.txt' },
    // A's save is answered once B is shown, and must leave B's saved text alone.
    { name: 'the save answered late', load: true, held: 'POST a.txt' },
  ];
  for (const { name, load, held } of cases) {
    const { page, api } = await open(t, 'a.txt', { files: { 'a.txt': 'A', 'b.txt': 'B' } });
    await page.locator('code-editor #status-file', { hasText: 'File loaded successfully' }).waitFor();
    let release;
    const gate = new Promise(resolve => { release = resolve; });
    api.intercept = async call => {
      if (`${call.method} ${call.path}` === held) await gate;
    };
    await typeAtEnd(page, '+edit');
    await page.$eval('code-editor', (el, load) => {
      el.setAttribute('path', 'b.txt');
      if (load) el.loadFile();
    }, load);
    const showsB = () => page.waitForFunction(() => document.querySelector('code-editor').getValue() === 'B');
    if (held === 'POST a.txt') await showsB();
    else await sleep(2000);
    release();
    if (load) await showsB();
    await waitUntil(() => api.files.get('a.txt') === 'A+edit');
    await sleep(300);
    assert.deepEqual(api.saves().map(s => [s.path, s.body]), [['a.txt', 'A+edit']], name);
    assert.equal(api.files.get('b.txt'), 'B', name);
    assert.equal(await isDirty(page), false, name);
    if (load) {
      // A theme change puts the saved text back: B's, not the text saved to A.
      await page.locator('code-editor #btn-theme').click();
      await editorReady(page);
      assert.equal(await editorText(page), 'B', name);
    }
  }
});

test('a save of another file never replaces one still waiting its turn', async t => {
  const { page, api } = await open(t, 'a.txt', { files: { 'a.txt': 'A', 'b.txt': 'B' } });
  await page.locator('code-editor #status-file', { hasText: 'File loaded successfully' }).waitFor();
  let releaseFirst;
  const firstHeld = new Promise(resolve => { releaseFirst = resolve; });
  api.intercept = async call => {
    if (call.method === 'POST' && api.saves().length === 1) await firstHeld;
  };
  await typeAtEnd(page, '1');
  await page.keyboard.press('Control+s');
  await waitUntil(() => api.saves().length === 1);
  await page.keyboard.type('2');
  // The switch sends A's pending text after the held save; B's save comes while it waits.
  await page.$eval('code-editor', el => { el.setAttribute('path', 'b.txt'); return el.loadFile(); });
  await typeAtEnd(page, '3');
  await page.keyboard.press('Control+s');
  releaseFirst();
  await waitUntil(() => api.saves().length === 3);
  await sleep(300);
  assert.deepEqual(api.saves().map(s => [s.path, s.body]), [['a.txt', 'A1'], ['a.txt', 'A12'], ['b.txt', 'B3']]);
  assert.deepEqual([api.files.get('a.txt'), api.files.get('b.txt')], ['A12', 'B3']);
});

test('after a failed load nothing is saved over the file until a load succeeds', async t => {
  const { page, api } = await open(t, 'keep.txt', { files: { 'keep.txt': 'precious' } });
  // The connection's load was answered before the intercept could be set; fail the reload.
  await page.locator('code-editor #status-file', { hasText: 'File loaded successfully' }).waitFor();
  api.intercept = call => (call.method === 'GET' ? { status: 500, body: 'boom' } : undefined);
  await page.locator('code-editor #btn-reload').click();
  await page.locator('code-editor #status-file',
                     { hasText: 'Failed to load file: HTTP 500: Internal Server Error' }).waitFor();
  assert.equal(await editorText(page), '');
  assert.equal(await isDirty(page), false);

  await typeAtEnd(page, 'oops');
  await page.keyboard.press('Control+s');
  await sleep(2000);
  assert.equal(api.saves().length, 0);
  assert.equal(api.files.get('keep.txt'), 'precious');
  assert.match(await statusFile(page), /^Not saved/);
  assert.equal(await isDirty(page), true);

  api.intercept = null;
  await page.locator('code-editor #btn-reload').click();
  await page.locator('code-editor #status-file', { hasText: 'File loaded successfully' }).waitFor();
  assert.equal(await editorText(page), 'precious');
  await typeAtEnd(page, '!');
  await page.waitForFunction(() => window.savedLog.length === 1);
  assert.equal(api.files.get('keep.txt'), 'precious!');
});

test('save failures show the body or the status and leave the element dirty', async t => {
  const { page, api } = await open(t, 'f.txt', { files: { 'f.txt': '' } });
  const cases = [
    { answer: { status: 507, body: 'Disk full' }, shown: 'Failed to save file: Disk full' },
    { answer: { status: 503, body: '' }, shown: 'Failed to save file: HTTP 503' },
  ];
  for (const { answer, shown } of cases) {
    api.intercept = call => (call.method === 'POST' ? answer : undefined);
    await typeAtEnd(page, 'z');
    await page.keyboard.press('Control+s');
    await page.locator('code-editor #status-file', { hasText: shown }).waitFor();
    assert.equal(await page.$eval('code-editor #status-file', e => getComputedStyle(e).color), 'rgb(220, 53, 69)');
    assert.equal(await isDirty(page), true);
  }
  assert.deepEqual(await page.evaluate(() => window.savedLog), []);
});

test('a theme change restores the saved text and autosaves it; both themes have their colours', async t => {
  const { page, api } = await open(t, 'notes.md', { files: { 'notes.md': '# Title\n\nSome *text*.' }, attrs: ' theme="light"' });
  await page.locator('code-editor #preview h1').waitFor();
  const colours = () => page.$eval('code-editor', el => {
    const style = sel => getComputedStyle(el.shadowRoot.querySelector(sel));
    return {
      container: style('.editor-container').backgroundColor,
      toolbar: style('.toolbar').backgroundColor,
      text: style('#preview').color,
      editorTheme: el.shadowRoot.querySelector('.CodeMirror').className.match(/cm-s-(\w+)/)[1],
      highlight: [...el.shadowRoot.querySelectorAll('link[id^="hljs-"]')].filter(l => l.media === 'all').map(l => l.id),
      // The text starts right of a visible gutter, at the editor's left: its sheet applied.
      laidOut: (() => {
        const editor = el.shadowRoot.querySelector('.CodeMirror').getBoundingClientRect();
        const gutter = el.shadowRoot.querySelector('.CodeMirror-gutters').getBoundingClientRect();
        const line = el.shadowRoot.querySelector('.CodeMirror-line').getBoundingClientRect();
        return gutter.width > 10 && line.left - editor.left < 80;
      })(),
    };
  });
  await page.mouse.move(0, 0);
  assert.deepEqual(await colours(), {
    container: 'rgb(255, 255, 255)', toolbar: 'rgb(248, 249, 250)', text: 'rgb(33, 37, 41)',
    editorTheme: 'eclipse', highlight: ['hljs-light'], laidOut: true,
  });
  await page.screenshot({ path: artifactPath('cdn-editor-light.png') });

  await typeAtEnd(page, '\nunsaved edit');
  await page.locator('code-editor #btn-theme').click();
  assert.equal(await page.getAttribute('code-editor', 'theme'), 'dark');
  await editorReady(page);
  assert.equal(await editorText(page), '# Title\n\nSome *text*.');
  assert.equal(await dirtyMarkShown(page), true);
  assert.equal(api.saves().length, 0);
  await page.mouse.move(0, 0);
  assert.deepEqual(await colours(), {
    container: 'rgb(33, 37, 41)', toolbar: 'rgb(52, 58, 64)', text: 'rgb(255, 255, 255)',
    editorTheme: 'dracula', highlight: ['hljs-dark'], laidOut: true,
  });
  // The preview survives the new rendering, in the new colours.
  await page.locator('code-editor #preview h1', { hasText: 'Title' }).waitFor();
  await page.screenshot({ path: artifactPath('cdn-editor-dark.png') });

  await page.waitForFunction(() => window.savedLog.length === 1, null, { timeout: 4000 });
  assert.deepEqual(api.saves().map(s => s.body), ['# Title\n\nSome *text*.']);
  assert.equal(await dirtyMarkShown(page), false);

  // "auto" turns into the opposite of what is shown (the page prefers light here).
  await page.$eval('code-editor', el => el.setAttribute('theme', 'auto'));
  await page.locator('code-editor #btn-theme').click();
  assert.equal(await page.getAttribute('code-editor', 'theme'), 'dark');
});
