// Both pages against the real server started with --file-api: no fakes between the browser and
// the files on disk. The server binds its fixed address, so this file needs 127.0.0.1:8080 free.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { artifactPath, launchBrowser, offlineContext } from './support/browser.mjs';
import { listedItems, until, waitForList } from './support/fake-pages.mjs';

const ORIGIN = 'http://127.0.0.1:8080';
const USER = 'alice';
const PASS = 's3cret';
const binary = process.env.ORBIK_BINARY ||
  path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'build', 'src', 'main', 'orbik_editor_ui');

let browser;
let server;
let home;
let content;

// Starts the binary and resolves once it prints the line that follows binding.
function startServer() {
  const child = spawn(binary, ['-c', content, '--dav-user', USER, '--dav-pass', PASS, '--file-api'],
    { env: { PATH: process.env.PATH, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', chunk => { stderr += chunk; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start: ' + stderr)), 10000);
    createInterface({ input: child.stdout }).on('line', line => {
      if (line.startsWith('RPC Socket path (configured): ')) { clearTimeout(timer); resolve(child); }
    });
    child.on('exit', code => { clearTimeout(timer); reject(new Error(`server exited with ${code}: ${stderr}`)); });
  });
}

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'orbik-pages-'));
  content = path.join(home, 'content');
  mkdirSync(path.join(content, 'docs'), { recursive: true });
  writeFileSync(path.join(content, 'alpha.md'), '# Alpha\n');
  writeFileSync(path.join(content, 'notes.txt'), 'first line\n');
  writeFileSync(path.join(content, 'docs', 'guide.md'), '# Guide\n');
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  server?.kill('SIGKILL');
  rmSync(home, { recursive: true, force: true });
});

const onDisk = relative => {
  const file = path.join(content, relative);
  return existsSync(file) ? readFileSync(file, 'utf8') : null;
};

async function openPage(target, { password = PASS } = {}) {
  const { context, blocked } = await offlineContext(browser, { httpCredentials: { username: USER, password } });
  const page = await context.newPage();
  page.setDefaultTimeout(5000);
  await page.goto(ORIGIN + target);
  assert.deepEqual(blocked, []);
  return { context, page };
}

const editorText = page => page.$eval('#editor', editor => editor.getValue());

// Waits until the element holds |text| for |file|, as loaded from the server.
async function waitForDocument(page, text, what) {
  await until(async () => (await editorText(page)) === text, what);
}

// Types at the end of the document and saves with the keyboard shortcut.
async function appendAndSave(page, addition) {
  await page.locator('#editor .CodeMirror').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(addition);
  await page.keyboard.press('Control+s');
}

describe('file browser page with the real file API', () => {
  test('lists the content directory, opens, edits and saves a file', async t => {
    const { context, page } = await openPage('/');
    t.after(() => context.close());
    const items = await waitForList(page, list => list.length === 3);
    assert.deepEqual(items.map(i => i.name), ['📁 docs', '📄 alpha.md', '📄 notes.txt']);
    assert.deepEqual(items.map(i => i.note), ['→', '8 B', '11 B']);
    // The first file of the server's own order opens by itself at start.
    await until(async () => (await page.textContent('#current-file-name')) === 'alpha.md', 'the automatic opening');
    await waitForDocument(page, '# Alpha\n', 'alpha.md loaded');

    await page.locator('#file-list li[data-path="notes.txt"]').click();
    await waitForDocument(page, 'first line\n', 'notes.txt loaded');
    await appendAndSave(page, 'second line');
    await until(() => onDisk('notes.txt') === 'first line\nsecond line', 'the edit on disk');
    // The page lists again after the save, with the new size.
    await waitForList(page, list => list.some(i => i.path === 'notes.txt' && i.note === '22 B'), 'the new size');
    await page.screenshot({ path: artifactPath('real-server-file-browser.png'), fullPage: true });
  });

  test('"+" in a folder creates the file and its missing parents on the first save', async t => {
    const { context, page } = await openPage('/');
    t.after(() => context.close());
    await until(async () => (await page.textContent('#current-file-name')) === 'alpha.md', 'the automatic opening');
    await page.locator('#file-list li[data-path="docs"]').click();
    await waitForList(page, list => list.some(i => i.path === 'docs/guide.md'), 'the docs listing');
    await page.fill('#new-file-name', 'daily/today.md');
    await page.click('#create-file');
    await until(async () => (await page.textContent('#current-file-name')) === 'docs/daily/today.md', 'the new path');
    await waitForDocument(page, '', 'an empty new document');
    assert.equal(onDisk('docs/daily/today.md'), null);
    await appendAndSave(page, 'made in the browser');
    await until(() => onDisk('docs/daily/today.md') === 'made in the browser', 'the new file on disk');
    await waitForList(page, list => list.some(i => i.path === 'docs/daily' && i.directory), 'the new folder listed');
  });

  // Headless chromium leaves a challenge without any credentials pending for ever, where a
  // person would see the login prompt; a refused login is what cancelling it leads to.
  test('without valid credentials the list shows its error', async t => {
    const { context, page } = await openPage('/', { password: 'wrong' });
    t.after(() => context.close());
    const items = await waitForList(page);
    assert.deepEqual(items.map(i => i.text), ['Error loading files']);
    assert.deepEqual((await listedItems(page)).length, 1);
  });
});

describe('same-origin guard in a real browser', () => {
  const FOREIGN = `<!doctype html><meta charset="utf-8">
<iframe id="framed" src="${ORIGIN}/" width="900" height="500"></iframe>
<script>
window.attempts = (async () => {
  const out = {};
  try {
    const r = await fetch('${ORIGIN}/api/files', { credentials: 'include' });
    out.list = 'read ' + r.status;
  } catch (e) { out.list = 'refused'; }
  try {
    await fetch('${ORIGIN}/api/file?path=notes.txt', { method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: { 'Content-Type': 'text/plain' }, body: 'written by another site' });
    out.save = 'sent';
  } catch (e) { out.save = 'refused'; }
  return out;
})();
</script>`;

  test('another site can frame the pages, which work, but cannot use the routes itself', async t => {
    const { context } = await offlineContext(browser, { httpCredentials: { username: USER, password: PASS } });
    t.after(() => context.close());
    // Another origin on the same machine (a real listener, so that the browser's own
    // local-network rules let its requests out and the server's guard is what stops them).
    const foreign = createServer((request, response) => {
      response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      response.end(FOREIGN);
    });
    await new Promise(resolve => foreign.listen(0, '127.0.0.1', resolve));
    t.after(() => { foreign.closeAllConnections(); foreign.close(); });
    const before = onDisk('notes.txt');
    const page = await context.newPage();
    page.setDefaultTimeout(5000);
    const seen = [];
    page.on('request', request => request.url().includes('/api/') && seen.push(request.method() + ' ' + request.url()));
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    const attempts = await page.evaluate(() => window.attempts);
    // The browser let the write out; the server refused it, and it cannot read the listing.
    assert.ok(seen.includes(`POST ${ORIGIN}/api/file?path=notes.txt`), seen.join(', '));
    assert.equal(attempts.list, 'refused');
    assert.equal(onDisk('notes.txt'), before);
    const framed = page.frames().find(frame => frame.url().startsWith(ORIGIN));
    await until(async () => (await framed.$$eval('#file-list li', items => items.map(li => li.dataset.path)))
      .includes('notes.txt'), 'the framed listing');
  });
});

describe('single-file editor page with the real file API', () => {
  test('/edit?file=... opens the file, and Ctrl+S writes the edit to disk', async t => {
    const { context, page } = await openPage('/edit?file=docs%2Fguide.md');
    t.after(() => context.close());
    await waitForDocument(page, '# Guide\n', 'guide.md loaded');
    await appendAndSave(page, 'More text.');
    await until(() => onDisk('docs/guide.md') === '# Guide\nMore text.', 'the edit on disk');
    await until(async () => (await page.textContent('#file-title')) === 'docs/guide.md ✓', 'the saved mark');
  });
});
