// The single-file editor page (index2.html) with a stub editor element.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { editorLog, emit, fakeSite, openPage, stopClock } from './support/fake-pages.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

test('the file comes from the "file" query parameter, shown as text', async t => {
  const site = await fakeSite(browser);
  t.after(() => site.context.close());
  const cases = [
    ['/edit', 'test.md'],
    ['/edit?file=', 'test.md'],
    ['/edit?file=docs%2Fnotes.md', 'docs/notes.md'],
    ['/edit?file=docs/notes.md', 'docs/notes.md'],
    ['/edit?file=%3Cimg%20src%3Dx%20onerror%3D%22window.pwned%3D1%22%3E%26amp%3B.md', '<img src=x onerror="window.pwned=1">&amp;.md'],
  ];
  for (const [target, expected] of cases) {
    const page = await openPage(site, target);
    assert.equal(await page.title(), expected + ' - Orbik Editor', target);
    assert.equal(await page.textContent('#file-title'), expected, target);
    assert.equal(await page.locator('#file-title img').count(), 0, target);
    assert.equal(await page.evaluate(() => window.pwned), undefined, target);
    const attributes = Object.fromEntries(await editorLog(page));
    assert.equal(attributes.path, expected, target);
    assert.equal(attributes['api-url'], '/api/file', target);
    assert.equal('preview' in attributes, false, `${target}: no preview on this page`);
    await page.close();
  }
});

test('each "file-saved" marks the title for 2000 ms on its own timer', async t => {
  const site = await fakeSite(browser);
  t.after(() => site.context.close());
  const page = await openPage(site, '/edit?file=a.md', { beforeGoto: stopClock });
  const title = () => page.textContent('#file-title');

  await emit(page, 'file-saved', { path: 'a.md', size: '1' });
  assert.equal(await title(), 'a.md ✓');
  await page.clock.runFor(1000);
  await emit(page, 'file-saved', { path: 'a.md', size: '2' });
  await page.clock.runFor(999);
  assert.equal(await title(), 'a.md ✓');
  await page.clock.runFor(1);
  assert.equal(await title(), 'a.md', 'the first save\'s timer clears the mark');

  for (const type of ['file-save-error', 'file-saving']) await emit(page, type, { path: 'a.md', error: 'x' });
  assert.equal(await title(), 'a.md', 'only a successful save is marked');
});
