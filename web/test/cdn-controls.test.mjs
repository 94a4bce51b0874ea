// The CDN editor's own controls: the right-click menu and the Voice button with its options.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.mjs';
import { editorReady, openEditorPage, waitUntil } from './support/fake-cdn-page.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

async function box(locator) {
  const b = await locator.boundingBox();
  return { ...b, right: b.x + b.width, bottom: b.y + b.height };
}

test('the right-click menu opens at the pointer wherever the element sits, and its actions work', async t => {
  const viewport = { width: 1100, height: 700 };
  const placements = [
    { name: 'offset', wrapper: 'position: absolute; left: 250px; top: 150px', at: [450, 300] },
    { name: 'near the corner', wrapper: 'position: absolute; left: 400px; top: 200px', at: [1060, 650] },
    // A transform makes the wrapper the reference of fixed positions.
    { name: 'transformed', wrapper: 'position: absolute; left: 300px; top: 100px; transform: translateX(20px)', at: [500, 250] },
  ];
  for (const { name, wrapper, at } of placements) {
    const { context, page } = await openEditorPage(browser, {
      viewport, files: { 'a.txt': 'abc' },
      body: `<div style="${wrapper}; width: 700px; height: 500px"><code-editor path="a.txt"></code-editor></div>`,
    });
    t.after(() => context.close());
    await editorReady(page);
    const menu = page.locator('code-editor #context-menu');
    await page.mouse.click(at[0], at[1], { button: 'right' });
    await menu.waitFor();
    const m = await box(menu);
    assert.ok(m.x <= at[0] && at[0] <= m.right && m.y <= at[1] && at[1] <= m.bottom, `${name}: ${JSON.stringify(m)}`);
    assert.ok(Math.abs(m.x - Math.min(at[0], viewport.width - m.width)) <= 1, `${name}: x ${m.x}`);
    assert.ok(Math.abs(m.y - Math.min(at[1], viewport.height - m.height)) <= 1, `${name}: y ${m.y}`);
    assert.ok(m.width >= 180);
    // A click outside closes it.
    await page.locator('code-editor .status-bar').click();
    assert.equal(await menu.isVisible(), false, name);
  }

  const { context, page } = await openEditorPage(browser, {
    files: { 'a.txt': 'abc' },
    body: '<div style="position: absolute; left: 200px; top: 100px; width: 700px; height: 400px"><code-editor path="a.txt"></code-editor></div>',
  });
  t.after(() => context.close());
  await editorReady(page);
  const line = page.locator('code-editor .CodeMirror-line').first();
  // A right click inside the selection keeps it; one past the text's end puts the cursor there.
  const choose = async (action, where = 'on text') => {
    const b = await box(where === 'on text' ? line.locator('span').first() : line);
    const x = where === 'on text' ? b.x + 5 : b.right - 10;
    await page.mouse.click(x, b.y + b.height / 2, { button: 'right' });
    await page.locator(`code-editor #context-menu [data-action="${action}"]`).click();
    await sleep(100);
  };
  const state = () => page.$eval('code-editor', async el => ({
    text: el.getValue(), selection: el._editor.getSelection(), clipboard: await navigator.clipboard.readText(),
  }));
  await choose('selectAll');
  assert.deepEqual(await state(), { text: 'abc', selection: 'abc', clipboard: '' });
  await choose('copy');
  assert.deepEqual(await state(), { text: 'abc', selection: 'abc', clipboard: 'abc' });
  await page.keyboard.press('End'); // the whole text is still selected; paste would replace it
  await choose('paste', 'past the end');
  assert.equal((await state()).text, 'abcabc');
  await choose('selectAll');
  await choose('cut');
  assert.deepEqual(await state(), { text: '', selection: '', clipboard: 'abcabc' });
  assert.equal(await page.locator('code-editor #context-menu').isVisible(), false);
});

test('the Voice button: a click toggles dictation, holding opens the options, a theme change hands over', async t => {
  const { context, page, voice, errors } = await openEditorPage(browser, {
    files: { 'v.txt': 'hello' },
    body: '<div style="height: 400px"><code-editor path="v.txt"></code-editor></div>',
  });
  t.after(() => context.close());
  await editorReady(page);
  await page.$eval('code-editor', el => {
    window.voiceLog = [];
    el.addEventListener('voice-state-change', e => window.voiceLog.push(e.detail));
  });
  const button = page.locator('code-editor #btn-voice');
  const list = page.locator('code-editor #voice-dropdown');
  const indicator = page.locator('code-editor #voice-status');
  const press = async ms => {
    const b = await box(button);
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down();
    await sleep(ms);
    await page.mouse.up();
  };
  const recording = () => page.$eval('code-editor', el => el.isRecording);

  // Held for 500 ms: the list opens and stays open on release; nothing starts.
  await press(700);
  assert.equal(await list.isVisible(), true);
  await sleep(100);
  assert.equal(await list.isVisible(), true);
  assert.equal(voice.connections.length, 0);
  await page.locator('code-editor .status-bar').click();
  assert.equal(await list.isVisible(), false);

  // A short press is a click: dictation starts with the document as context.
  await press(100);
  await waitUntil(() => voice.last?.messages.length === 1);
  assert.deepEqual(voice.last.messages, [{ type: 'start', context: 'hello', mode: 'transcribe' }]);
  await page.waitForFunction(() => document.querySelector('code-editor').isRecording);
  assert.equal(await list.isVisible(), false);
  assert.match(await button.getAttribute('class'), /\brecording\b/);
  assert.equal(await indicator.isVisible(), true);
  assert.equal(await page.locator('code-editor #voice-status-text').textContent(), 'Recording...');

  // Only final transcriptions with text are typed, spaced from the word before.
  await page.$eval('code-editor', el => el._editor.setCursor({ line: 0, ch: 5 }));
  voice.send({ type: 'transcription', text: 'nope', is_final: false });
  voice.send({ type: 'transcription', text: '   ', is_final: true });
  voice.send({ type: 'transcription', text: 'world', is_final: true });
  await page.waitForFunction(() => document.querySelector('code-editor').getValue() === 'hello world');

  // The theme change keeps the running dictation under the new controls.
  await page.locator('code-editor #btn-theme').click();
  await editorReady(page);
  assert.match(await button.getAttribute('class'), /\brecording\b/);
  assert.equal(await indicator.isVisible(), true);
  assert.equal(voice.last.closed, false);
  voice.send({ type: 'transcription', text: 'again', is_final: true });
  await page.waitForFunction(() => /again/.test(document.querySelector('code-editor').getValue()));
  await button.click();
  await waitUntil(() => voice.last.closed);
  assert.deepEqual(voice.last.messages.at(-1), { type: 'stop' });
  assert.equal(await recording(), false);
  assert.doesNotMatch(await button.getAttribute('class'), /\brecording\b/);
  assert.equal(await indicator.isVisible(), false);

  // Choosing an option sets its mode and style and starts dictation.
  await press(700);
  await list.locator('.dropdown-item', { hasText: 'Prose' }).click();
  assert.equal(await list.isVisible(), false);
  await waitUntil(() => voice.connections.length === 2 && voice.last.messages.length === 2);
  assert.deepEqual(voice.last.messages.map(m => [m.type, m.mode ?? m.style]), [['start', 'enhance'], ['config', 'prose']]);
  assert.equal(await list.locator('.dropdown-item.active').textContent(), 'Prose');
  await page.waitForFunction(() => document.querySelector('code-editor').isRecording);

  // A voice item of the right-click menu toggles, so while recording it stops.
  const editorBox = await box(page.locator('code-editor .CodeMirror'));
  await page.mouse.click(editorBox.x + 100, editorBox.y + 100, { button: 'right' });
  await page.locator('code-editor #context-menu [data-action="voice-technical"]').click();
  await waitUntil(() => voice.last.closed);
  assert.equal(await list.locator('.dropdown-item.active').textContent(), 'Technical');

  // An error from the endpoint is shown after "Voice: ".
  await press(100);
  await waitUntil(() => voice.connections.length === 3 && voice.last.messages.length === 2);
  voice.send({ type: 'error', message: 'recogniser gone', recoverable: false });
  await page.locator('code-editor #status-file', { hasText: 'Voice: recogniser gone' }).waitFor();
  await waitUntil(() => voice.last.closed);

  const log = await page.evaluate(() => window.voiceLog.map(d => [d.state, d.isRecording]));
  assert.deepEqual(log, [['recording', true], ['idle', false], ['recording', true], ['idle', false],
                         ['recording', true], ['idle', false]]);
  assert.deepEqual(errors, []);
});
