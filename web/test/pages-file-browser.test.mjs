// The file-browser page (index.html) against a fake listing API and a stub editor element.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './support/browser.mjs';
import {
  editorPaths, emit, fakeSite, file, folder, listedItems, openPage, stopClock, until, waitForList,
} from './support/fake-pages.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

// The clock is stopped unless a test runs it, so the automatic opening stays out of the way.
async function browse(options, { target = '/', beforeGoto } = {}) {
  const site = await fakeSite(browser, options);
  const page = await openPage(site, target, {
    beforeGoto: async page => { await stopClock(page); await beforeGoto?.(page); },
  });
  return { site, page };
}

const names = items => items.map(item => item.name);

describe('listing', () => {
  test('directories come first, then files, each group in locale order', async t => {
    const { site, page } = await browse({ listings: { '': [
      file('b.md', 1), folder('z'), file('a.md', 1), file('B.md', 1), file('Ärger.md', 1), folder('Alpha'),
    ] } });
    t.after(() => site.context.close());
    const items = await waitForList(page);
    assert.deepEqual(names(items), ['📁 Alpha', '📁 z', '📄 a.md', '📄 Ärger.md', '📄 b.md', '📄 B.md']);
    assert.deepEqual(items.map(i => i.directory), [true, true, false, false, false, false]);
    assert.deepEqual(items.map(i => i.note).slice(0, 2), ['→', '→']);
  });

  test('size texts switch units at 1024 and 1048576 bytes', async t => {
    const cases = [[0, '0 B'], [512, '512 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
      [1048575, '1024.0 KB'], [1048576, '1.0 MB'], [2097152, '2.0 MB'], [null, '']];
    const { site, page } = await browse({ listings: {
      '': cases.map(([size], i) => file(`f${String(i).padStart(2, '0')}`, size)),
    } });
    t.after(() => site.context.close());
    const items = await waitForList(page);
    assert.deepEqual(items.map(i => i.note), cases.map(([, text]) => text));
  });

  test('failures and an empty directory each show one note', async t => {
    const cases = [
      ['server error', { status: 500 }, 'Error loading files', 'text-danger'],
      ['body that is not JSON', { body: '<html>' }, 'Error loading files', 'text-danger'],
      ['JSON that is not a listing', { body: '{"entries":[]}' }, 'Error loading files', 'text-danger'],
      ['network failure', route => route.abort('connectionrefused'), 'Error loading files', 'text-danger'],
      ['empty array', [], 'Empty directory', 'text-muted'],
    ];
    for (const [label, answer, text, colour] of cases) {
      const errors = [];
      const { site, page } = await browse({ listings: { '': answer } }, {
        beforeGoto: page => page.on('console', message => message.type() === 'error' && errors.push(message.text())),
      });
      t.after(() => site.context.close());
      const items = await waitForList(page, undefined, label);
      assert.deepEqual(items.map(i => i.text), [text], label);
      assert.equal(await page.$eval('#file-list li', (li, c) => li.classList.contains(c), colour), true, label);
      if (colour === 'text-danger') await until(() => errors.some(e => e.startsWith('Error loading files:')), `console error for ${label}`);
    }
  });

  test('names with markup characters are shown literally and open their own path', async t => {
    const tricky = `<img src=x onerror="window.pwned=1">"q'&amp;.md`;
    const trickyDir = `<i>&amp;"dir'`;
    const { site, page } = await browse({ listings: {
      '': [folder(trickyDir), file(tricky, 3)],
      [trickyDir]: [file('inner.md', 1, trickyDir)],
    } });
    t.after(() => site.context.close());
    await waitForList(page);
    const item = (await listedItems(page)).find(i => !i.directory);
    assert.equal(item.name, '📄 ' + tricky);
    assert.equal(item.title, tricky);
    assert.equal(await page.locator('#file-list img, #file-list i').count(), 0);

    await page.locator('#file-list li:not(.directory)').click();
    assert.deepEqual(await editorPaths(page), [tricky]);
    assert.equal(await page.textContent('#current-file-name'), tricky);

    await page.locator('#file-list li.directory').click();
    await waitForList(page, items => items[0].path === `${trickyDir}/inner.md`);
    assert.equal(site.listingRequests.at(-1).dir, trickyDir);
    assert.deepEqual(await page.$$eval('#breadcrumb a', links => links.map(a => a.textContent)), ['📁 root', trickyDir]);
    assert.equal(await page.locator('#breadcrumb i').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });
});

describe('navigation', () => {
  const listings = {
    '': [folder('docs'), file('top.md', 10)],
    docs: [folder('api', 'docs'), file('guide.md', 20, 'docs')],
    'docs/api': [file('ref.md', 30, 'docs/api')],
  };

  test('breadcrumb follows the directory and its links list their directory', async t => {
    const { site, page } = await browse({ listings });
    t.after(() => site.context.close());
    await waitForList(page);
    assert.equal(site.listingRequests[0].search, '');

    await page.click('#file-list li.directory');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[0].path === 'docs/api/ref.md');
    assert.equal(site.listingRequests.at(-1).search, '?path=docs%2Fapi');
    assert.equal(await page.textContent('#breadcrumb'), '📁 root/docs/api');
    assert.equal(await page.locator('#breadcrumb .breadcrumb-sep').count(), 2);

    await page.click('#breadcrumb a:text-is("docs")');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    assert.equal(site.listingRequests.at(-1).search, '?path=docs');
    assert.equal(await page.textContent('#breadcrumb'), '📁 root/docs');

    await page.click('#breadcrumb a:text-is("📁 root")');
    await waitForList(page, items => items[1]?.path === 'top.md');
    assert.equal(site.listingRequests.at(-1).search, '');
    assert.equal(new URL(page.url()).hash, '', 'breadcrumb links do not navigate');
  });

  test('the open file stays marked active across listings', async t => {
    const { site, page } = await browse({ listings });
    t.after(() => site.context.close());
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    await page.click('#file-list li:not(.directory)');
    const active = async () => (await listedItems(page)).filter(i => i.active).map(i => i.path);
    assert.deepEqual(await active(), ['docs/guide.md']);

    await page.click('#breadcrumb a:text-is("📁 root")');
    await waitForList(page, items => items[1]?.path === 'top.md');
    assert.deepEqual(await active(), []);
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    assert.deepEqual(await active(), ['docs/guide.md']);
  });

  test('the refresh button and every "file-saved" list the current directory again', async t => {
    const { site, page } = await browse({ listings });
    t.after(() => site.context.close());
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    const count = site.listingRequests.length;
    await page.click('#refresh-files');
    await until(() => site.listingRequests.length === count + 1, 'refresh request');
    await emit(page, 'file-saved', { path: 'docs/new.md', size: '3' });
    await until(() => site.listingRequests.length === count + 2, 'request after save');
    assert.deepEqual(site.listingRequests.slice(count).map(r => r.dir), ['docs', 'docs']);
  });

  test('a slow answer for an earlier directory does not replace the current listing', async t => {
    let releaseRoot;
    const rootHeld = new Promise(resolve => { releaseRoot = resolve; });
    let rootCalls = 0;
    const { site, page } = await browse({ listings: {
      ...listings,
      '': async route => {
        if (++rootCalls === 2) await rootHeld;   // the refresh below
        return route.fulfill({ json: listings[''] });
      },
    } });
    t.after(() => site.context.close());
    await waitForList(page);
    await page.click('#refresh-files');
    await until(() => rootCalls === 2, 'held refresh');
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[1]?.path === 'docs/guide.md');
    releaseRoot();
    await sleep(300);
    assert.deepEqual((await listedItems(page)).map(i => i.path), ['docs/api', 'docs/guide.md']);
  });
});

describe('new files', () => {
  const listings = { '': [folder('docs')], docs: [file('a.md', 1, 'docs')] };

  async function inDocs(t) {
    const { site, page } = await browse({ listings });
    t.after(() => site.context.close());
    await page.click('#file-list li.directory');
    await waitForList(page, items => items[0].path === 'docs/a.md');
    return { site, page };
  }

  test('"+" trims the name, opens it in the current directory and empties the field', async t => {
    const { site, page } = await inDocs(t);
    const dialogs = [];
    page.on('dialog', dialog => { dialogs.push(dialog.message()); dialog.accept(); });

    await page.fill('#new-file-name', '   ');
    await page.click('#create-file');
    assert.deepEqual(dialogs, ['Please enter a file name']);
    assert.deepEqual(await editorPaths(page), []);

    await page.fill('#new-file-name', '  notes.md \t');
    await page.click('#create-file');
    assert.deepEqual(await editorPaths(page), ['docs/notes.md']);
    assert.equal(await page.inputValue('#new-file-name'), '');
    assert.equal(await page.textContent('#current-file-name'), 'docs/notes.md');
    assert.equal(site.fileRequests.length, 0);
  });

  test('"New" takes the prompt answer as typed and ignores a cancelled or empty answer', async t => {
    const { site, page } = await inDocs(t);
    const answers = [null, '', '  spaced.md'];
    const prompts = [];
    page.on('dialog', dialog => {
      prompts.push([dialog.type(), dialog.message(), dialog.defaultValue()]);
      const answer = answers.shift();
      return answer === null ? dialog.dismiss() : dialog.accept(answer);
    });
    for (let i = 0; i < 3; i++) await page.click('#btn-new');
    assert.deepEqual(prompts, Array(3).fill(['prompt', 'Enter file name:', 'new-file.md']));
    assert.deepEqual(await editorPaths(page), ['docs/  spaced.md']);
    assert.equal(site.fileRequests.length, 0);
  });
});

describe('start', () => {
  test('500 ms after start the first file in the server\'s order opens', async t => {
    const { site, page } = await browse(
      { listings: { '': [folder('a'), file('z.md', 1), file('b.md', 1)] } });
    t.after(() => site.context.close());
    await waitForList(page);
    assert.equal((await listedItems(page))[1].path, 'b.md', 'the sorted list shows b.md first');

    await page.clock.runFor(499);
    await sleep(200);
    assert.equal(site.listingRequests.length, 1);
    assert.deepEqual(await editorPaths(page), []);

    await page.clock.runFor(1);
    await until(async () => (await editorPaths(page)).length, 'automatic opening');
    assert.deepEqual(site.listingRequests.map(r => r.search), ['', '']);
    assert.deepEqual(await editorPaths(page), ['z.md']);
    assert.equal(await page.textContent('#current-file-name'), 'z.md');
    assert.deepEqual((await listedItems(page)).filter(i => i.active).map(i => i.path), ['z.md']);
  });

  test('a file opened before the automatic opening is replaced by the root\'s first file', async t => {
    const { site, page } = await browse(
      { listings: { '': [file('first.md', 1), file('a.md', 1)] } });
    t.after(() => site.context.close());
    await waitForList(page);
    await page.click('#file-list li:has-text("a.md")');
    await page.clock.runFor(500);
    await until(async () => (await editorPaths(page)).length === 2, 'automatic opening');
    assert.deepEqual(await editorPaths(page), ['a.md', 'first.md']);
  });

  test('nothing opens when the root has no file or its listing fails', async t => {
    const cases = [['only directories', [folder('x')]], ['server error', { status: 500 }], ['not JSON', { body: 'nope' }]];
    for (const [label, answer] of cases) {
      const { site, page } = await browse({ listings: { '': answer } });
      t.after(() => site.context.close());
      await page.clock.runFor(500);
      await until(() => site.listingRequests.length === 2, `second request (${label})`);
      await sleep(200);
      assert.deepEqual(await editorPaths(page), [], label);
      assert.equal(await page.textContent('#current-file-name'), 'No file selected', label);
    }
  });
});

describe('theme message', () => {
  const parentPage = `<!DOCTYPE html><meta charset="utf-8">
    <iframe id="app" src="/" width="800" height="500"></iframe>
    <iframe id="other" srcdoc="<p>other</p>"></iframe>`;

  test('is taken from the parent window only, and remembered', async t => {
    const site = await fakeSite(browser, {
      listings: { '': [] }, extraPages: { '/parent.html': parentPage }, contextOptions: { colorScheme: 'light' },
    });
    t.after(() => site.context.close());
    const parent = await openPage(site, '/parent.html');
    const app = parent.frame({ url: /\/$/ });
    await app.waitForFunction(() => window.__editorLog);
    const theme = () => app.evaluate(() => [document.documentElement.dataset.bsTheme, document.getElementById('editor').getAttribute('theme')]);
    assert.deepEqual(await theme(), ['light', 'light']);

    await app.evaluate(() => { window.__seen = []; addEventListener('message', e => window.__seen.push(e.data)); });
    const message = { type: 'orbik-os-theme', theme: 'dark' };
    await parent.frame({ url: 'about:srcdoc' }).evaluate(m => parent.document.getElementById('app').contentWindow.postMessage(m, '*'), message);
    await parent.evaluate(() => document.getElementById('app').contentWindow.postMessage({ type: 'other', theme: 'dark' }, '*'));
    await until(() => app.evaluate(() => window.__seen.length === 2), 'both messages delivered');
    assert.deepEqual(await theme(), ['light', 'light']);

    await parent.evaluate(m => document.getElementById('app').contentWindow.postMessage(m, '*'), message);
    await until(async () => (await theme())[0] === 'dark', 'theme from the parent');
    assert.deepEqual(await theme(), ['dark', 'dark']);
    assert.equal(await app.textContent('#theme-icon'), '🌙');

    const revisit = await openPage(site, '/');
    assert.equal(await revisit.getAttribute('html', 'data-bs-theme'), 'dark');
  });
});
