// The `code-editor` element against a fake HTTP file API: loading, saving, the size limit,
// the save shortcut, and the guards that keep one file's text out of another.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './support/browser.mjs';
import { events, hostPage, recordEvents, until } from './support/fake-host.mjs';
import { fakeFileApi } from './support/fake-file-api.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const NOT_LOADED = 'File is not loaded; saving would overwrite the stored file';

// A page with one element (attributes as markup) over a fake file API holding |files|.
async function open(t, attributes, files = {}) {
  const host = await hostPage(browser, `<code-editor ${attributes}></code-editor>`);
  t.after(() => host.close());
  const api = await fakeFileApi(host.page, files);
  await host.goto();
  await recordEvents(host.page);
  return { ...host, api };
}

const call = (page, script, arg) => page.evaluate(
  ([script, arg]) => new Function('el', 'arg', script)(document.querySelector('code-editor'), arg), [script, arg]);
const value = page => call(page, 'return el.getValue()');
const edit = (page, text) => call(page, 'el.editor.replaceRange(arg, el.editor.posFromIndex(1e9))', text);
const loadsSettled = page => sleep(300).then(() => page.evaluate(() => 0));

describe('loading and saving', () => {
  test('a stored file loads clean, and a save posts its UTF-8 text and reports the UTF-16 length', async t => {
    const text = 'héllo 😀\nline two';
    const { page, api } = await open(t, 'path="docs/a b.md"', { 'docs/a b.md': text });
    await until(async () => (await value(page)) === text, { what: 'document' });
    assert.deepEqual(api.requests.map(r => [r.method, r.search]), [['GET', '?path=docs%2Fa%20b.md']]);
    assert.equal(await call(page, 'return el.isDirty()'), false);

    await edit(page, ' ✓');
    assert.equal(await call(page, 'return el.isDirty()'), true);
    assert.equal(await call(page, 'return el.save()'), true);

    const [post] = api.posts();
    assert.equal(post.search, '?path=docs%2Fa%20b.md');
    assert.equal(post.contentType, 'text/plain');
    assert.equal(post.body.toString('utf8'), text + ' ✓');
    assert.deepEqual(await events(page), [
      ['file-saving', { path: 'docs/a b.md' }, false],
      ['file-saved', { path: 'docs/a b.md', size: (text + ' ✓').length }, false],
    ]);
    assert.equal(await call(page, 'return el.isDirty()'), false);
  });

  test('a 404 gives an empty, clean document that a save creates', async t => {
    const { page, api } = await open(t, 'path="new.md"');
    await until(() => api.requests.length === 1, { what: 'GET' });
    await loadsSettled(page);
    assert.equal(await value(page), '');
    assert.equal(await call(page, 'return el.isDirty()'), false);
    await edit(page, '# New');
    assert.equal(await call(page, 'return el.save()'), true);
    assert.equal(api.files.get('new.md').toString(), '# New');
  });

  test('the size limit counts UTF-8 bytes: 7340032 is saved, one more is refused unsent', async t => {
    const { page, api } = await open(t, 'path="big.txt"', { 'big.txt': 'x' });
    await until(async () => (await value(page)) === 'x');
    // 1023 two-byte characters and two line breaks: 2048 bytes, 1025 UTF-16 units per chunk.
    const chunk = 'é'.repeat(1023) + '\n\n';
    const fill = extra => call(page, 'el.editor.setValue(arg.chunk.repeat(3584) + arg.extra)', { chunk, extra });

    await fill('');
    assert.equal(await call(page, 'return el.save()'), true);
    assert.equal(api.posts()[0].body.length, 7340032);
    assert.deepEqual((await events(page)).at(-1), ['file-saved', { path: 'big.txt', size: 3584 * 1025 }, false]);

    await fill('a');
    assert.equal(await call(page, 'return el.save()'), false);
    assert.equal(api.posts().length, 1);
    assert.deepEqual((await events(page)).at(-1), ['file-save-error', {
      path: 'big.txt', error: 'File too large (7.0MB). Maximum allowed size is 7MB.',
    }, false]);
  });

  test('a byte-order mark and bad UTF-8 are decoded away, and the save carries no mark', async t => {
    const stored = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('hi'), Buffer.from([0xff])]);
    const { page, api } = await open(t, 'path="bom.txt"', { 'bom.txt': stored });
    await until(async () => (await value(page)) === 'hi\uFFFD', { what: 'decoded document' });
    assert.equal(await call(page, 'return el.save()'), true);
    assert.deepEqual([...api.posts()[0].body], [...Buffer.from('hi\uFFFD')]);
  });

  test('a failed save keeps the text dirty and reports the status text', async t => {
    const { page, api } = await open(t, 'path="a.md"', { 'a.md': 'A' });
    await until(async () => (await value(page)) === 'A');
    api.fail('POST', 'a.md', 500);
    await edit(page, '!');
    assert.equal(await call(page, 'return el.save()'), false);
    assert.deepEqual(await events(page), [
      ['file-saving', { path: 'a.md' }, false],
      ['file-save-error', { path: 'a.md', error: 'Failed to save file: Internal Server Error' }, false],
    ]);
    assert.equal(await call(page, 'return el.isDirty()'), true);
  });
});

describe('failed and out-of-order loads', () => {
  test('after a failed load no save reaches the file until a load of it succeeds', async t => {
    const { page, api, logs } = await open(t, 'path="a.md"', { 'a.md': 'precious' });
    api.fail('GET', 'a.md', 500);
    await call(page, 'return el.loadFile()');
    assert.equal(await value(page), '');
    assert.equal(await call(page, 'return el.isDirty()'), false);
    assert.ok(logs.some(l => l.startsWith('Error loading file:') && l.includes('Failed to load file: Internal Server Error')), logs.join('\n'));

    await edit(page, 'oops');
    assert.equal(await call(page, 'return el.save()'), false);
    assert.equal(api.posts().length, 0);
    assert.deepEqual((await events(page)).at(-1), ['file-save-error', { path: 'a.md', error: NOT_LOADED }, false]);
    assert.equal(api.files.get('a.md').toString(), 'precious');

    api.failures.clear();
    await call(page, 'return el.loadFile()');
    assert.equal(await value(page), 'precious');
    assert.equal(await call(page, 'return el.save()'), true);
    assert.equal(api.posts().length, 1);
  });

  test('an answer to an earlier path never becomes the document of a later one', async t => {
    const host = await hostPage(browser, '<code-editor path="a.md" preview="true"></code-editor>');
    t.after(() => host.close());
    const api = await fakeFileApi(host.page, { 'a.md': '# A', 'b.rs': 'fn b() {}' });
    const releaseA = api.hold('GET', 'a.md');
    await host.goto();
    const { page } = host;
    await call(page, 'el.path = "b.rs"');
    await until(async () => (await value(page)) === 'fn b() {}', { what: 'b.rs' });
    releaseA();
    await until(() => api.requests.length === 2);
    await loadsSettled(page);
    assert.equal(await value(page), 'fn b() {}');
    assert.equal(await call(page, 'return el.editor.getOption("mode")'), 'rust');
    assert.equal(await call(page, 'return el.previewContainer.classList.contains("hidden")'), true);
  });

  test('while the next path is loading, a save does not write the previous text into it', async t => {
    const { page, api } = await open(t, 'path="a.md"', { 'a.md': 'A', 'b.md': 'B' });
    await until(async () => (await value(page)) === 'A');
    const releaseB = api.hold('GET', 'b.md');
    await call(page, 'el.path = "b.md"');
    await until(() => api.requests.length === 2);
    assert.equal(await call(page, 'return el.save()'), false);
    releaseB();
    await until(async () => (await value(page)) === 'B');
    assert.equal(api.posts().length, 0);
    assert.equal(api.files.get('b.md').toString(), 'B');
  });

  test('setting the current path again loads nothing; another path loads and drops the edits', async t => {
    const { page, api } = await open(t, 'path="a.md"', { 'a.md': 'A', 'b.md': 'B' });
    await until(async () => (await value(page)) === 'A');
    await edit(page, '+');
    await call(page, 'el.setAttribute("path", "a.md")');
    await loadsSettled(page);
    assert.equal(api.requests.length, 1);
    assert.equal(await value(page), 'A+');
    await call(page, 'el.path = "b.md"');
    await until(async () => (await value(page)) === 'B');
    assert.equal(await call(page, 'return el.isDirty()'), false);
  });
});

describe('save shortcut', () => {
  test('Ctrl+S and Cmd+S save; edits alone and Ctrl+Shift+S do not', async t => {
    const { page, api } = await open(t, 'path="k.md"', { 'k.md': 'K' });
    await until(async () => (await value(page)) === 'K');
    await page.locator('code-editor .CodeMirror').click();
    await page.keyboard.type('typed');
    await sleep(1300);
    await page.keyboard.press('Control+Shift+S');
    await sleep(200);
    assert.equal(api.posts().length, 0);

    await page.keyboard.press('Control+s');
    await until(() => api.posts().length === 1, { what: 'Ctrl+S save' });
    assert.match(api.posts()[0].body.toString(), /typed/);
    await page.keyboard.press('Meta+s');
    await until(() => api.posts().length === 2, { what: 'Cmd+S save' });
  });

  test('a save requested while one is in progress is refused without events', async t => {
    const { page, api } = await open(t, 'path="s.md"', { 's.md': 'S' });
    await until(async () => (await value(page)) === 'S');
    const release = api.hold('POST', 's.md');
    const results = page.evaluate(async () => {
      const el = document.querySelector('code-editor');
      const first = el.save();
      const second = await el.save();
      return [second, window.__events.length];
    });
    await until(() => api.posts().length === 1);
    release();
    assert.deepEqual(await results, [false, 1]);
    await until(async () => (await events(page)).length === 2);
    assert.deepEqual((await events(page)).map(e => e[0]), ['file-saving', 'file-saved']);
    assert.equal(api.posts().length, 1);
  });
});
