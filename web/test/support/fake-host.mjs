// A host page for the built `code-editor` bundle at a loopback origin where nothing listens:
// the page and the bundle are answered by routes, so each test writes only the body markup.
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { builtDir, offlineContext } from './browser.mjs';

export const HOST_ORIGIN = 'http://127.0.0.1:8133';
export const bundlePath = path.join(builtDir, 'editor-component.bundle.js');

const JS = 'text/javascript; charset=utf-8';

function hostHtml(body) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>host</title>
<style>html, body { margin: 0; height: 100%; } code-editor { height: 400px; }</style>
<script src="/editor-component.bundle.js" defer></script></head><body>${body}</body></html>`;
}

// A page that will show |body| once goto() is called; routes for fakes go on |page| before it.
// |logs| collects the page's console lines, |errors| its uncaught exceptions.
export async function hostPage(browser, body, contextOptions = {}) {
  const { context, blocked } = await offlineContext(browser, contextOptions);
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const logs = [];
  const errors = [];
  page.on('console', message => logs.push(message.text()));
  page.on('pageerror', error => errors.push(error));
  await page.route(`${HOST_ORIGIN}/`, route => route.fulfill({ body: hostHtml(body), contentType: 'text/html; charset=utf-8' }));
  await page.route(`${HOST_ORIGIN}/editor-component.bundle.js`, route => route.fulfill({ path: bundlePath, contentType: JS }));
  return {
    context, page, blocked, logs, errors,
    // Resolves once every `code-editor` in the page has its editor.
    async goto() {
      await page.goto(`${HOST_ORIGIN}/`);
      await page.waitForFunction(() => [...document.querySelectorAll('code-editor')].every(e => e.editor));
    },
    close: () => context.close(),
  };
}

// Polls |condition| (sync or async) until it is truthy or |timeoutMs| passes.
export async function until(condition, { timeoutMs = 5000, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Starts recording the element's events in window.__events: [name, detail].
export function recordEvents(page, selector = 'code-editor') {
  return page.evaluate(selector => {
    window.__events = [];
    const element = document.querySelector(selector);
    for (const name of ['file-saving', 'file-saved', 'file-save-error', 'voice-state-change']) {
      element.addEventListener(name, event => window.__events.push([name, event.detail, event.bubbles]));
    }
  }, selector);
}

export const events = page => page.evaluate(() => window.__events);
