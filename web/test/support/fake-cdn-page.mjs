// A page with the CDN-loading code-editor: the built script, the CDN answered from node_modules,
// an in-memory file API and a scripted voice endpoint. Nothing listens on the page's address;
// every request is answered by the browser's router.
import path from 'node:path';
import { builtDir, offlineContext } from './browser.mjs';

export const k_origin = 'http://127.0.0.1:8131';
export const k_script = path.join(builtDir, 'editor-component.min.js');

export function pageHtml(body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>editor</title>
<style>html, body { margin: 0; height: 100%; }</style></head>
<body>${body}<script src="/editor-component.min.js"></script></body></html>`;
}

// The file API: |files| maps paths to stored texts; |requests| records every call in order.
// |intercept|, when set, may answer a request itself (return { status, body }) or wait before
// the default handling (return nothing).
export class FakeFileApi {
  constructor(files = {}) {
    this.files = new Map(Object.entries(files));
    this.requests = [];
    this.intercept = null;
    this.inFlight = 0;
    this.maxInFlight = 0;
  }

  saves(filePath) {
    return this.requests.filter(r => r.method === 'POST' && (!filePath || r.path === filePath));
  }

  async handle(route) {
    const request = route.request();
    const call = {
      method: request.method(),
      path: new URL(request.url()).searchParams.get('path'),
      body: request.postData() ?? '',
      headers: await request.allHeaders(),
    };
    this.requests.push(call);
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      const answer = this.intercept && await this.intercept(call);
      if (answer) return await route.fulfill({ contentType: 'text/plain', ...answer });
      if (call.method === 'POST') {
        this.files.set(call.path, call.body);
        return await route.fulfill({ status: 200, body: '' });
      }
      if (!this.files.has(call.path)) return await route.fulfill({ status: 404, body: 'Not found' });
      return await route.fulfill({ contentType: 'text/plain; charset=utf-8', body: this.files.get(call.path) });
    } finally {
      this.inFlight--;
    }
  }
}

// The voice endpoint: records what each connection sent; |answer| may reply to a message.
export class FakeVoiceEndpoint {
  constructor() {
    this.connections = [];
    this.answer = null;
  }

  attach(ws) {
    const connection = { ws, messages: [], audioBlocks: 0, closed: false };
    this.connections.push(connection);
    ws.onMessage(data => {
      if (typeof data !== 'string') {
        connection.audioBlocks++;
        return;
      }
      const message = JSON.parse(data);
      connection.messages.push(message);
      this.answer?.(message, connection);
    });
    ws.onClose(() => { connection.closed = true; });
  }

  get last() {
    return this.connections.at(-1);
  }

  send(message) {
    this.last.ws.send(JSON.stringify(message));
  }
}

// Opens |body| on a fresh page. |cdnDelay| (url substring to milliseconds) holds CDN answers back.
export async function openEditorPage(browser, {
  body, files, colorScheme = 'light', viewport, cdnDelay, waitUntil = 'load',
} = {}) {
  const { context, blocked } = await offlineContext(browser, {
    colorScheme, viewport: viewport ?? { width: 1100, height: 700 },
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  if (cdnDelay) {
    // Registered after the offline route, so it runs first and then hands over to it.
    await context.route(url => url.hostname !== '127.0.0.1', async route => {
      const entry = Object.entries(cdnDelay).find(([part]) => route.request().url().includes(part));
      if (entry) await new Promise(resolve => setTimeout(resolve, entry[1]));
      return route.fallback();
    });
  }
  const api = new FakeFileApi(files);
  const voice = new FakeVoiceEndpoint();
  await context.routeWebSocket('**/ws/voice', ws => voice.attach(ws));
  const page = await context.newPage();
  // The page waits for all five libraries, mermaid's megabytes among them, while the other test
  // files load their own browsers: a bound for a hang, not a speed check.
  page.setDefaultTimeout(30000);
  const errors = [];
  page.on('pageerror', error => errors.push(error.message));
  await page.route(k_origin + '/', r => r.fulfill({ contentType: 'text/html; charset=utf-8', body: pageHtml(body) }));
  await page.route(k_origin + '/editor-component.min.js',
                   r => r.fulfill({ path: k_script, contentType: 'text/javascript; charset=utf-8' }));
  await page.route(url => url.pathname === '/api/file', r => api.handle(r));
  await page.goto(k_origin + '/', { waitUntil });
  return { context, page, api, voice, blocked, errors };
}

// Resolves when the element matched by |selector| has built its editor.
export function editorReady(page, selector = 'code-editor') {
  return page.locator(selector).locator('.CodeMirror').first().waitFor();
}

export const statusFile = (page, selector = 'code-editor') =>
  page.locator(selector).locator('#status-file').textContent();

// Polls |condition| on the test's side until it holds; fails after |timeout| ms.
export async function waitUntil(condition, timeout = 5000) {
  const deadline = Date.now() + timeout;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('condition not met within ' + timeout + ' ms');
    await new Promise(resolve => setTimeout(resolve, 25));
  }
}
