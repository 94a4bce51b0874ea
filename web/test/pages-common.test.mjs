// What both pages share: the theme in local storage, the voice button, the layout, screenshots,
// and a smoke test with the real editor element when it has been built.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { artifactPath, launchBrowser } from './support/browser.mjs';
import {
  fakeSite, file, folder, openPage, realBundle, stopClock, until, waitForList,
} from './support/fake-pages.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const PAGES = ['/', '/edit'];

async function themeState(page) {
  return {
    root: await page.getAttribute('html', 'data-bs-theme'),
    editor: await page.getAttribute('#editor', 'theme'),
    stored: await page.evaluate(() => localStorage.getItem('theme')),
    icon: await page.textContent('#theme-icon'),
  };
}
const themed = theme => ({ root: theme, editor: theme, stored: theme, icon: theme === 'dark' ? '🌙' : '☀️' });

// A click's effects may land a moment after the click returns on a loaded machine: wait for
// them, and show the last state seen when they never come.
async function expectTheme(page, theme) {
  let last;
  try {
    await until(async () => {
      last = await themeState(page);
      return JSON.stringify(last) === JSON.stringify(themed(theme));
    }, `theme ${theme}`);
  } catch {
    assert.deepEqual(last, themed(theme));
  }
}

describe('theme', () => {
  test('the stored theme wins over the colour-scheme preference', async t => {
    const cases = [
      [null, 'light', 'light'],
      [null, 'dark', 'dark'],
      ['dark', 'light', 'dark'],
      ['light', 'dark', 'light'],
    ];
    for (const target of PAGES) {
      for (const [stored, colorScheme, expected] of cases) {
        const site = await fakeSite(browser, { listings: { '': [] }, contextOptions: { colorScheme } });
        t.after(() => site.context.close());
        if (stored) await site.context.addInitScript(theme => localStorage.setItem('theme', theme), stored);
        const page = await openPage(site, target);
        assert.deepEqual(await themeState(page), themed(expected), `${target} stored=${stored} scheme=${colorScheme}`);
      }
    }
  });

  test('the theme button switches the theme, and both pages keep the choice', async t => {
    const site = await fakeSite(browser, { listings: { '': [] }, contextOptions: { colorScheme: 'light' } });
    t.after(() => site.context.close());
    const edit = await openPage(site, '/edit');
    await edit.click('#theme-toggle');
    await expectTheme(edit, 'dark');

    const browse = await openPage(site, '/');
    await expectTheme(browse, 'dark');
    await browse.click('#theme-toggle');
    await expectTheme(browse, 'light');
    await edit.reload();
    await expectTheme(edit, 'light');
  });
});

test('the voice button toggles recording and follows "voice-state-change"', async t => {
  const site = await fakeSite(browser, { listings: { '': [] } });
  t.after(() => site.context.close());
  for (const target of PAGES) {
    const page = await openPage(site, target);
    const button = () => page.$eval('#voice-toggle', b => {
      const style = getComputedStyle(b);
      return {
        recording: b.classList.contains('recording'),
        icon: b.querySelector('#voice-icon').textContent,
        background: style.backgroundColor,
        animation: `${style.animationDuration} ${style.animationIterationCount}`,
      };
    });
    const click = async () => { await page.click('#voice-toggle'); await page.mouse.move(0, 0); };
    await click();
    await until(async () => (await button()).background === 'rgb(220, 53, 69)', `red button on ${target}`);
    assert.deepEqual(await button(), { recording: true, icon: '⏹️', background: 'rgb(220, 53, 69)', animation: '1.5s infinite' }, target);
    await click();
    const { background, ...off } = await button();   // the background is still fading back
    assert.deepEqual(off, { recording: false, icon: '🎤', animation: '0s 1' }, target);
    await page.close();
  }
});

describe('layout', () => {
  test('the sidebar narrows at 768 px and disappears at 576 px', async t => {
    const site = await fakeSite(browser, { listings: { '': [] } });
    t.after(() => site.context.close());
    const page = await openPage(site, '/', { beforeGoto: stopClock });
    const cases = [[1280, 250], [769, 250], [768, 200], [577, 200], [576, 0], [400, 0]];
    for (const [width, sidebar] of cases) {
      await page.setViewportSize({ width, height: 600 });
      const measured = await page.evaluate(() => ({
        sidebar: document.querySelector('.sidebar').getBoundingClientRect().width,
        editor: document.getElementById('editor').getBoundingClientRect().width,
      }));
      assert.equal(measured.sidebar, sidebar, `sidebar at ${width} px`);
      assert.equal(Math.round(measured.editor + measured.sidebar), width, `editor fills the rest at ${width} px`);
    }
  });

  test('the window never scrolls: a long list scrolls inside the sidebar, the editor fills the rest', async t => {
    const site = await fakeSite(browser, { listings: { '': Array.from({ length: 200 }, (_, i) => file(`f${i}.md`, i)) } });
    t.after(() => site.context.close());
    for (const target of PAGES) {
      const page = await openPage(site, target, { beforeGoto: stopClock });
      await page.setViewportSize({ width: 1000, height: 500 });
      if (target === '/') await waitForList(page);
      const box = await page.evaluate(() => {
        const list = document.getElementById('file-list');
        return {
          pageScrolls: document.documentElement.scrollHeight > innerHeight || document.body.scrollHeight > innerHeight,
          listScrolls: list ? list.scrollHeight > list.clientHeight : null,
          editorBottom: document.getElementById('editor').getBoundingClientRect().bottom,
        };
      });
      assert.equal(box.pageScrolls, false, target);
      assert.equal(box.editorBottom, 500, target);
      if (target === '/') assert.equal(box.listScrolls, true);
      await page.close();
    }
  });
});

test('screenshots of both pages, wide and narrow, light and dark', async t => {
  const bundle = existsSync(realBundle) ? 'real' : 'stub';
  const site = await fakeSite(browser, {
    bundle,
    listings: { '': [folder('docs'), file('README.md', 1536), file('notes.md', 812), file('<odd> & "name".txt', 2097152)] },
    files: { 'README.md': '# Orbik Editor\n\nSome *Markdown* with `code`.\n\n- one\n- two\n' },
  });
  t.after(() => site.context.close());
  for (const theme of ['light', 'dark']) {
    for (const width of [1280, 500]) {
      for (const [target, name] of [['/', 'browser'], ['/edit?file=README.md', 'editor']]) {
        const page = await openPage(site, target, {
          beforeGoto: page => page.addInitScript(theme => localStorage.setItem('theme', theme), theme),
        });
        await page.setViewportSize({ width, height: 720 });
        if (target === '/') await until(() => page.textContent('#current-file-name').then(text => text === 'README.md'), 'automatic opening');
        await page.screenshot({ path: artifactPath(`pages-${name}-${width}-${theme}.png`) });
        await page.close();
      }
    }
  }
});

test('the real element loads and saves through both pages', { skip: !existsSync(realBundle) && 'editor bundle not built' }, async t => {
  const site = await fakeSite(browser, {
    bundle: 'real',
    listings: { '': [folder('docs'), file('notes.md', 5)] },
    files: { 'notes.md': 'hello', 'docs/a b.md': 'inner' },
  });
  t.after(() => site.context.close());
  const value = page => page.$eval('#editor', editor => editor.getValue?.());

  const browse = await openPage(site, '/');
  await until(async () => (await value(browse)) === 'hello', 'the first root file in the editor');
  const listed = site.listingRequests.length;
  await browse.click('#editor .CodeMirror');
  await browse.keyboard.press('Control+s');
  await until(() => site.fileRequests.some(r => r.method === 'POST' && r.file === 'notes.md'), 'save of notes.md');
  await until(() => site.listingRequests.length > listed, 'listing refreshed after the save');

  const edit = await openPage(site, '/edit?file=docs%2Fa%20b.md');
  await until(async () => (await value(edit)) === 'inner', 'docs/a b.md in the editor');
  assert.ok(site.fileRequests.some(r => r.method === 'GET' && r.search === '?path=docs%2Fa%20b.md'));
  await edit.click('#editor .CodeMirror');
  await edit.keyboard.press('Control+s');
  await until(async () => (await edit.textContent('#file-title')) === 'docs/a b.md ✓', 'save mark');
  assert.equal(await edit.getAttribute('#editor', 'preview'), null);
});
