// Serves the two pages from assets/ at a loopback origin where nothing listens, with a fake
// directory listing API, a fake file API and, by default, a stub `code-editor` element, so
// the pages' own logic is tested without the real element.
import { existsSync } from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { assetsDir, builtDir, offlineContext } from './browser.mjs';

export const ORIGIN = 'http://127.0.0.1:8131';
export const realBundle = path.join(builtDir, 'editor-component.bundle.js');

// Records every attribute change (including those replayed at upgrade) in window.__editorLog
// and answers toggleVoiceRecording() the way the element does, with a "voice-state-change".
const STUB_ELEMENT = `(() => {
  const log = window.__editorLog = [];
  customElements.define('code-editor', class extends HTMLElement {
    static get observedAttributes() { return ['path', 'theme', 'api-url', 'preview']; }
    attributeChangedCallback(name, oldValue, value) { log.push([name, value]); }
    toggleVoiceRecording() {
      this.recording = !this.recording;
      this.dispatchEvent(new CustomEvent('voice-state-change', {
        detail: { state: this.recording ? 'recording' : 'idle', message: '', isRecording: this.recording },
      }));
    }
  });
})();`;

const PAGES = { '/': 'index.html', '/editor': 'index.html', '/edit': 'index2.html' };

// |listings| maps a directory path ('' for the root) to an entry array, to { status } for an
// error answer, to { body } for a raw body, or to an async function(route) answering itself.
// |files| maps a path to the text GET /api/file returns; POSTs are recorded and stored.
// |extraPages| maps further pathnames to HTML bodies (such as a parent page with frames).
export async function fakeSite(browser, {
  listings = {}, files = {}, bundle = 'stub', extraPages = {}, contextOptions = {},
} = {}) {
  const { context, blocked } = await offlineContext(browser, contextOptions);
  const listingRequests = [];
  const fileRequests = [];
  const stored = { ...files };

  await context.route(url => url.origin === ORIGIN, async route => {
    const request = route.request();
    const url = new URL(request.url());
    if (PAGES[url.pathname]) return route.fulfill({ path: path.join(assetsDir, PAGES[url.pathname]), contentType: 'text/html; charset=utf-8' });
    if (extraPages[url.pathname] !== undefined) return route.fulfill({ body: extraPages[url.pathname], contentType: 'text/html; charset=utf-8' });
    if (url.pathname === '/favicon.svg') {
      const icon = path.join(assetsDir, 'favicon.svg');
      return existsSync(icon) ? route.fulfill({ path: icon, contentType: 'image/svg+xml' }) : route.fulfill({ status: 404 });
    }
    if (url.pathname === '/editor-component.bundle.js') {
      const type = 'text/javascript; charset=utf-8';
      return bundle === 'real' ? route.fulfill({ path: realBundle, contentType: type }) : route.fulfill({ body: STUB_ELEMENT, contentType: type });
    }
    if (url.pathname === '/api/files') {
      const dir = url.searchParams.get('path') ?? '';
      listingRequests.push({ search: url.search, dir });
      const answer = listings[dir];
      if (typeof answer === 'function') return answer(route);
      if (Array.isArray(answer)) return route.fulfill({ json: answer });
      if (answer?.status) return route.fulfill({ status: answer.status, body: 'failed' });
      if (answer?.body !== undefined) return route.fulfill({ body: answer.body, contentType: 'application/json' });
      return route.fulfill({ status: 404, body: 'Not found' });
    }
    if (url.pathname === '/api/file') {
      const file = url.searchParams.get('path');
      const body = request.postData();
      fileRequests.push({ method: request.method(), search: url.search, file, body });
      if (request.method() === 'POST') {
        stored[file] = body;
        return route.fulfill({ status: 200, body: '' });
      }
      return file in stored ? route.fulfill({ body: stored[file], contentType: 'text/plain; charset=utf-8' })
                            : route.fulfill({ status: 404, body: 'Not found' });
    }
    return route.fulfill({ status: 404, body: 'Not found' });
  });

  return { context, blocked, listingRequests, fileRequests };
}

// Opens |target| on a new page of |site| and checks that no off-machine request went unanswered.
export async function openPage(site, target, { beforeGoto } = {}) {
  const page = await site.context.newPage();
  page.setDefaultTimeout(5000);
  if (beforeGoto) await beforeGoto(page);
  await page.goto(ORIGIN + target);
  if (site.blocked.length) throw new Error('unserved CDN requests: ' + site.blocked.join(', '));
  return page;
}

// Stops the page's clock before it loads, so the page's timers fire only through runFor().
export async function stopClock(page) {
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
}

export const file = (name, size, dir = '') => ({ name, path: dir ? `${dir}/${name}` : name, is_dir: false, size });
export const folder = (name, dir = '') => ({ name, path: dir ? `${dir}/${name}` : name, is_dir: true, size: null });

// Polls on the Node side, so it keeps working while a test has the page's clock stopped.
export async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await sleep(20);
  }
}

export function listedItems(page) {
  return page.$$eval('#file-list li', items => items.map(li => ({
    text: li.textContent,
    name: li.querySelector('.file-name')?.textContent,
    note: li.querySelector('.file-note')?.textContent,
    path: li.dataset.path,
    title: li.title,
    directory: li.classList.contains('directory'),
    active: li.classList.contains('active'),
  })));
}

// Waits until the list shows entries (or a note) other than "Loading..." that satisfy |accept|.
export function waitForList(page, accept = () => true, what = 'the listing') {
  return until(async () => {
    const items = await listedItems(page);
    return items.length && items[0].text !== 'Loading...' && accept(items) && items;
  }, what);
}

export const editorLog = page => page.evaluate(() => window.__editorLog);
export const editorPaths = async page => (await editorLog(page)).filter(([name]) => name === 'path').map(([, value]) => value);

export function emit(page, type, detail) {
  return page.$eval('#editor', (editor, [type, detail]) => editor.dispatchEvent(new CustomEvent(type, { detail })), [type, detail]);
}
