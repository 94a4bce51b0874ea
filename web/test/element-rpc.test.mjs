// The `code-editor` element against a fake JSON-RPC file service: the exact requests, the
// create-then-write flow, autosave timing, decoding, and how reply errors surface.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './support/browser.mjs';
import { events, hostPage, recordEvents, until } from './support/fake-host.mjs';
import { RPC_PATH, fakeFileService } from './support/fake-rpc.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser?.close());

const NOT_LOADED = 'File is not loaded; saving would overwrite the stored file';

// One element in the RPC mode per entry of |attributes|, over a service holding |files|.
async function open(t, attributes, files = {}, { beforeGoto } = {}) {
  const list = Array.isArray(attributes) ? attributes : [attributes];
  const host = await hostPage(browser, list.map(a => `<code-editor rpc-url="${RPC_PATH}" ${a}></code-editor>`).join(''));
  t.after(() => host.close());
  const service = await fakeFileService(host.page, files);
  await beforeGoto?.(host.page);
  await host.goto();
  await recordEvents(host.page);
  return { ...host, service };
}

const call = (page, script, arg) => page.evaluate(
  ([script, arg]) => new Function('el', 'arg', script)(document.querySelector('code-editor'), arg), [script, arg]);
const value = page => call(page, 'return el.getValue()');
const edit = (page, text) => call(page, 'el.editor.replaceRange(arg, el.editor.posFromIndex(1e9))', text);
const writes = service => service.calls.filter(c => c.method === 'fileservice.write_content');

describe('file service requests', () => {
  test('a new file is created by init_upload, then written, and keeps its identifier', async t => {
    const { page, service, logs } = await open(t, 'path="notes/new.md"');
    await sleep(200);
    assert.deepEqual(service.calls, []);
    assert.equal(await value(page), '');

    await edit(page, 'héllo');
    assert.equal(await call(page, 'return el.save()'), true);
    assert.deepEqual(service.calls.map(c => c.raw), [
      '{"jsonrpc":"2.0","id":"1","method":"fileservice.init_upload","params":{"request":' +
        '{"parent_sid":null,"filename":"new.md","mime_type":"text/markdown","size":6,"checksum":""}}}',
      `{"jsonrpc":"2.0","id":"2","method":"fileservice.write_content","params":{"file_sid":"sid-1","content":"${Buffer.from('héllo').toString('base64')}"}}`,
    ]);
    assert.deepEqual(service.calls.map(c => [c.httpMethod, c.contentType]), [['POST', 'application/json'], ['POST', 'application/json']]);
    assert.equal(await call(page, 'return el.getAttribute("file-sid")'), 'sid-1');
    assert.ok(logs.includes('[Editor] Creating new file via init_upload: notes/new.md'), logs.join('\n'));
    assert.ok(logs.includes('[Editor] File created with SID: sid-1'), logs.join('\n'));
    assert.deepEqual((await events(page)).at(-1), ['file-saved', { path: 'notes/new.md', size: 5 }, false]);

    await edit(page, '!');
    assert.equal(await call(page, 'return el.save()'), true);
    assert.deepEqual(service.methods().slice(2), ['fileservice.write_content']);
    assert.equal(service.files.get('sid-1').toString(), 'héllo!');
  });

  test('a file opened while its create is pending keeps its identifier, and each file its text', async t => {
    const { page, service } = await open(t, 'path="draft.md"', { fx: 'X' });
    await edit(page, 'draft');
    const release = service.hold('fileservice.init_upload');
    const saved = call(page, 'return el.save()');
    await until(() => service.calls.length === 1, { what: 'init_upload' });
    await call(page, 'el.fileSid = "fx"; el.path = "x.md"');
    await until(async () => (await value(page)) === 'X', { what: 'X loaded' });
    release();
    assert.equal(await saved, true);
    assert.equal(await call(page, 'return el.fileSid'), 'fx');

    await edit(page, ' edited');
    await until(() => writes(service).length === 2, { what: 'autosave of X' });
    assert.deepEqual(writes(service).map(c => c.params.file_sid), ['sid-1', 'fx']);
    assert.equal(service.files.get('sid-1').toString(), 'draft');
    assert.equal(service.files.get('fx').toString(), 'X edited');
  });

  test('init_upload names the folder and the content type of the path', async t => {
    const { page, service } = await open(t, 'path="a.md"');
    const cases = [
      ['notes.MD', 'p1', 'text/markdown'], ['x/data.json', '', 'application/json'], ['site/page.htm', '', 'text/html'],
      ['style.css', '', 'text/css'], ['app.js', '', 'text/javascript'], ['c.yml', '', 'text/yaml'],
      ['c.toml', '', 'text/toml'], ['README', '', 'text/plain'], ['app.ts', '', 'text/plain'],
    ];
    for (const [path, parent, mime] of cases) {
      await call(page, 'el.removeAttribute("file-sid"); el.parentSid = arg.parent; el.path = arg.path', { path, parent });
      assert.equal(await call(page, 'return el.save()'), true, path);
      const { request } = service.calls.at(-2).params;
      assert.deepEqual([request.parent_sid, request.filename, request.mime_type],
        [parent || null, path.slice(path.lastIndexOf('/') + 1), mime], path);
    }
  });

  test('every element counts its own request ids from "1"', async t => {
    const { page, service } = await open(t, ['path="a.md" file-sid="fa"', 'path="b.md" file-sid="fb"'], { fa: 'A', fb: 'B' });
    await until(() => service.calls.length === 2);
    assert.deepEqual(service.calls.map(c => [c.id, c.params.file_sid]).sort(), [['1', 'fa'], ['1', 'fb']]);
    service.replies.set('x.ping', call => ({ body: JSON.stringify({ jsonrpc: '2.0', id: call.id, result: 'pong' }) }));
    assert.equal(await page.evaluate(() => document.querySelectorAll('code-editor')[1].rpcCall('x.ping')), 'pong');
    assert.equal(service.calls[2].raw, '{"jsonrpc":"2.0","id":"2","method":"x.ping","params":{}}');
  });

  test('a path change reads the identifier current then, and without one reads nothing', async t => {
    const { page, service } = await open(t, 'path="a.md" file-sid="fa"', { fa: 'A', fb: 'B' });
    await until(async () => (await value(page)) === 'A');
    await call(page, 'el.fileSid = "fb"; el.path = "b.md"');
    await until(async () => (await value(page)) === 'B');
    await call(page, 'el.removeAttribute("file-sid"); el.path = "c.md"');
    await sleep(200);
    assert.deepEqual(service.calls.map(c => c.params.file_sid), ['fa', 'fb']);
  });
});

describe('decoding and errors', () => {
  test('content is Base64 of UTF-8: the byte-order mark is dropped and bad bytes become U+FFFD', async t => {
    const stored = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('é'), Buffer.from([0xff])]);
    const { page, service } = await open(t, 'path="a.txt" file-sid="f1"', { f1: stored });
    await until(async () => (await value(page)) === 'é\uFFFD', { what: 'decoded document' });
    assert.equal(await call(page, 'return el.save()'), true);
    assert.deepEqual([...service.files.get('f1')], [...Buffer.from('é\uFFFD')]);
  });

  test('reply errors fail the call with their message, "RPC error", or the parser\'s error', async t => {
    const { page, service } = await open(t, 'path="a.md"');
    const cases = [
      [{ status: 500, body: '{"jsonrpc":"2.0","id":"1","error":{"code":-32603,"message":"Internal error: RPC proxy not yet implemented"}}' },
        /^Internal error: RPC proxy not yet implemented$/],
      [{ body: '{"jsonrpc":"2.0","id":"1","error":{"code":-1,"message":""}}' }, /^RPC error$/],
      [{ body: '{"jsonrpc":"2.0","id":"1","error":{"code":-1}}' }, /^RPC error$/],
      [{ body: 'not json' }, /JSON/],
    ];
    for (const [reply, message] of cases) {
      service.replies.set('x.fail', () => reply);
      const error = await call(page, 'return el.rpcCall("x.fail").then(() => "resolved", e => e.message)');
      assert.match(error, message, reply.body);
    }
    service.replies.set('x.ok', call => ({ body: JSON.stringify({ jsonrpc: '2.0', id: call.id, error: null, result: 42 }) }));
    assert.equal(await call(page, 'return el.rpcCall("x.ok")'), 42);
  });

  test('a failed read leaves an empty document whose edits are neither autosaved nor saved', async t => {
    const { page, service, logs } = await open(t, 'path="a.md" file-sid="f1"', { f1: 'precious' });
    await until(async () => (await value(page)) === 'precious');
    service.replies.set('fileservice.read_content', call => ({
      body: JSON.stringify({ jsonrpc: '2.0', id: call.id, error: { code: -1, message: 'backend down' } }),
    }));
    await call(page, 'return el.loadFile()');
    assert.equal(await value(page), '');
    assert.ok(logs.some(l => l.startsWith('Error loading file:') && l.includes('backend down')), logs.join('\n'));

    await edit(page, 'oops');
    await sleep(1400);
    assert.equal(await call(page, 'return el.save()'), false);
    assert.deepEqual(writes(service), []);
    // The autosave and the manual save both end in the refusal.
    assert.deepEqual((await events(page)).filter(e => e[0] === 'file-save-error').map(e => e[1].error), [NOT_LOADED, NOT_LOADED]);
    assert.equal(service.files.get('f1').toString(), 'precious');
  });
});

describe('autosave', () => {
  test('runs 1000 ms after the last edit, and never after a load', async t => {
    const { page, service } = await open(t, 'path="a.md" file-sid="f1"', { f1: 'A' }, {
      beforeGoto: async page => { await page.clock.install({ time: 0 }); await page.clock.pauseAt(1000); },
    });
    await until(async () => (await value(page)) === 'A');
    await page.clock.runFor(3000);
    await sleep(100);
    assert.deepEqual(writes(service), []);

    await edit(page, '1');
    await page.clock.runFor(600);
    await edit(page, '2');
    await page.clock.runFor(999);
    await sleep(100);
    assert.deepEqual(writes(service), []);
    await page.clock.runFor(1);
    await until(() => writes(service).length === 1, { what: 'autosave' });
    assert.equal(Buffer.from(writes(service)[0].params.content, 'base64').toString(), 'A12');

    // Clean again after the save: nothing further is scheduled.
    await page.clock.runFor(3000);
    await sleep(100);
    assert.equal(writes(service).length, 1);
  });

  test('an autosave due while a save is running is dropped', async t => {
    const { page, service } = await open(t, 'path="a.md" file-sid="f1"', { f1: 'A' }, {
      beforeGoto: async page => { await page.clock.install({ time: 0 }); await page.clock.pauseAt(1000); },
    });
    await until(async () => (await value(page)) === 'A');
    const release = service.hold('fileservice.write_content');
    await edit(page, '1');
    const manual = call(page, 'return el.save()');
    await until(() => writes(service).length === 1);
    await edit(page, '2');
    await page.clock.runFor(1500);
    await sleep(100);
    release();
    assert.equal(await manual, true);
    assert.equal(writes(service).length, 1);
    assert.equal(await call(page, 'return el.isDirty()'), true);
  });
});
