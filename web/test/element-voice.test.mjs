// Voice dictation: the recorder's wire protocol and failure paths against a fake voice
// endpoint and the fake microphone, and the element's binding (insertion, flag, events).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './support/browser.mjs';
import { HOST_ORIGIN, events, hostPage, recordEvents, until } from './support/fake-host.mjs';
import { fakeFileApi } from './support/fake-file-api.mjs';
import { fakeVoiceEndpoint } from './support/fake-voice.mjs';

const voiceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'voice');

let browser;
// The host page is answered by a route and so has no address of its own; chromium's local
// network checks would then refuse the loopback sockets the failure tests open.
before(async () => { browser = await launchBrowser(['--disable-features=LocalNetworkAccessChecks']); });
after(() => browser?.close());

// A page with window.VoiceRecorder taken from the module itself, and window.log collecting
// every callback as [name, ...arguments]. getUserMedia is wrapped so tests can count the
// microphone requests (window.microphone.requests), hold them (window.microphone.hold()) and
// see every stream granted (window.microphone.streams).
async function recorderPage(t, options = {}) {
  const host = await hostPage(browser, `<script type="module">
    import { VoiceRecorder } from '/voice/voice-recorder.js';
    window.VoiceRecorder = VoiceRecorder;
    window.log = [];
    window.newRecorder = (options = {}) => new VoiceRecorder({
      onTranscription: (...a) => log.push(['transcription', ...a]),
      onStatusChange: (...a) => log.push(['status', ...a]),
      onError: (...a) => log.push(['error', ...a]),
      ...options,
    });
    const real = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
    window.microphone = { requests: 0, streams: [], gate: null };
    microphone.hold = () => { let release; microphone.gate = new Promise(r => { release = r; }); return release; };
    navigator.mediaDevices.getUserMedia = async constraints => {
      microphone.requests++;
      microphone.constraints = constraints;
      if (microphone.gate) await microphone.gate;
      if (microphone.refuse) throw microphone.refuse;
      const stream = await real(constraints);
      microphone.streams.push(stream);
      return stream;
    };
  </script>`);
  t.after(() => host.close());
  await host.page.route(url => url.origin === HOST_ORIGIN && url.pathname.startsWith('/voice/'), route =>
    route.fulfill({ path: path.join(voiceDir, path.basename(new URL(route.request().url()).pathname)), contentType: 'text/javascript; charset=utf-8' }));
  const voice = await fakeVoiceEndpoint(host.page, options);
  await host.goto();
  await host.page.waitForFunction(() => window.newRecorder);
  return { ...host, voice };
}

const log = page => page.evaluate(() => window.log);
const tracksLive = page => page.evaluate(() => microphone.streams.flatMap(s => s.getTracks()).filter(t => t.readyState === 'live').length);

describe('recorder on the wire', () => {
  test('start and config come first, audio follows in 8192-byte blocks, stop ends the connection', async t => {
    const { page, voice } = await recorderPage(t);
    await page.evaluate(async () => {
      window.recorder = newRecorder();
      recorder.setMode('enhance');
      recorder.setStyle('prose');
      await recorder.start('the context');
    });
    assert.deepEqual(await page.evaluate(() => microphone.constraints),
      { audio: { channelCount: 1, sampleRate: 16000, echoCancellation: true, noiseSuppression: true } });
    assert.equal(await page.evaluate(() => recorder.audioContext.sampleRate), 16000);
    const connection = voice.last;
    await until(() => connection.binaries().length >= 2, { what: 'audio blocks' });
    await page.evaluate(() => { recorder.setStyle('technical'); recorder.setMode('transcribe'); });
    await until(() => connection.messages.at(-1).bytes && connection.binaries().length >= 3);
    await page.evaluate(() => recorder.stop());
    await until(() => connection.closed, { what: 'close' });

    const kinds = connection.messages.map(m => m.text ?? m.bytes.length);
    assert.deepEqual(kinds.slice(0, 3), ['{"type":"start","context":"the context","mode":"enhance"}', '{"type":"config","style":"prose"}', 4096]);
    assert.deepEqual(kinds.filter(k => typeof k === 'string').slice(2), ['{"type":"config","style":"technical"}', '{"type":"stop"}']);
    assert.equal(kinds.at(-1), '{"type":"stop"}');
    assert.ok(kinds.filter(k => typeof k === 'number').every(n => n === 4096));
    assert.deepEqual(await log(page), [['status', 'recording', 'Recording...'], ['status', 'idle', 'Stopped']]);
    assert.equal(await tracksLive(page), 0);
    assert.equal(await page.evaluate(() => recorder.wsUrl), `ws://${new URL(HOST_ORIGIN).host}/ws/voice`);
  });

  test('samples are clamped, scaled to -32768..32767 and truncated toward zero', async t => {
    const { page, voice } = await recorderPage(t);
    const input = [-2, -1, -0.5, -0.3, -1e-9, 0, 0.3, 0.5, 1, 7, NaN];
    const expected = [-32768, -32768, -16384, -9830, 0, 0, 9830, 16383, 32767, 32767, 0];
    await page.evaluate(async input => {
      window.recorder = newRecorder();
      await recorder.start();
      const block = new Float32Array(4096);
      block.set(input);
      recorder.processor.onaudioprocess({ inputBuffer: { getChannelData: channel => (channel === 0 ? block : null) } });
    }, input);
    await until(() => voice.last.binaries().some(m => m.bytes[0] === -32768 && m.bytes[1] === -32768), { what: 'the test block' });
    const block = voice.last.binaries().find(m => m.bytes[0] === -32768 && m.bytes[1] === -32768).bytes;
    assert.deepEqual([...block.slice(0, input.length)], expected);
    assert.equal(block.length, 4096);
  });

  test('endpoint messages reach the callbacks; a non-recoverable error stops, junk is ignored', async t => {
    const { page, voice, logs } = await recorderPage(t);
    await page.evaluate(async () => { window.recorder = newRecorder(); await recorder.start(); });
    const connection = voice.last;
    connection.send({ type: 'transcription', text: 'partial', is_final: false });
    connection.send({ type: 'status', state: 'processing', message: 'Thinking' });
    connection.sendRaw('not json');
    connection.sendRaw(Buffer.from([1, 2, 3]));
    connection.send({ type: 'unknown', text: 'x' });
    connection.send({ type: 'error', message: 'soft', recoverable: true });
    await until(async () => (await log(page)).length === 4);
    assert.equal(await page.evaluate(() => recorder.isRecording), true);
    connection.send({ type: 'error', message: 'hard', recoverable: false });
    await until(() => connection.closed);
    assert.deepEqual(await log(page), [
      ['status', 'recording', 'Recording...'],
      ['transcription', 'partial', false],
      ['status', 'processing', 'Thinking'],
      ['error', 'soft'],
      ['error', 'hard'],
      ['status', 'idle', 'Stopped'],
    ]);
    assert.equal(connection.texts().at(-1).type, 'stop');
    assert.equal(logs.filter(l => l.startsWith('Failed to parse server message:')).length, 2);
  });
});

// A loopback port where a connection is refused, and one where it is accepted but never answered.
async function loopbackPorts(t) {
  const silent = net.createServer(socket => { t.after(() => socket.destroy()); });
  await new Promise(resolve => silent.listen(0, '127.0.0.1', resolve));
  t.after(() => silent.close());
  const probe = net.createServer();
  await new Promise(resolve => probe.listen(0, '127.0.0.1', resolve));
  const refused = probe.address().port;
  await new Promise(resolve => probe.close(resolve));
  return { refused, silent: silent.address().port };
}

describe('recorder failures and concurrent starts', () => {
  test('a failed start reports its error, then "Stopped", and releases the microphone', async t => {
    const { page } = await recorderPage(t);
    const ports = await loopbackPorts(t);
    const cases = [
      ['refused microphone', { refuse: ['NotAllowedError', 'Permission denied'] }, 'Permission denied'],
      ['error without message', { refuse: ['Error', ''] }, 'Failed to start recording'],
      ['connection refused', { wsUrl: `ws://127.0.0.1:${ports.refused}/refused` }, 'WebSocket connection failed'],
      ['no answer for 5 s', { wsUrl: `ws://127.0.0.1:${ports.silent}/silent` }, 'WebSocket connection timeout'],
    ];
    for (const [name, setup, message] of cases) {
      const started = Date.now();
      const result = await page.evaluate(async ({ refuse, wsUrl }) => {
        window.log = [];
        microphone.refuse = refuse && Object.assign(new Error(refuse[1]), { name: refuse[0] });
        const recorder = newRecorder(wsUrl ? { wsUrl } : {});
        await recorder.start();
        return { log, recording: recorder.isRecording, ws: recorder.ws, stream: recorder.mediaStream };
      }, setup);
      assert.deepEqual(result, { log: [['error', message], ['status', 'idle', 'Stopped']], recording: false, ws: null, stream: null }, name);
      assert.equal(await tracksLive(page), 0, name);
      if (name.startsWith('no answer')) assert.ok(Date.now() - started >= 4900, `${name} took ${Date.now() - started} ms`);
    }
  });

  test('a start while one is pending takes no second microphone or connection', async t => {
    const { page, voice } = await recorderPage(t);
    await page.evaluate(() => {
      window.recorder = newRecorder();
      window.release = microphone.hold();
      window.starts = [recorder.start('one'), recorder.start('two')];
    });
    await sleep(100);
    await page.evaluate(async () => { release(); await Promise.all(starts); });
    await sleep(200);
    assert.equal(await page.evaluate(() => microphone.requests), 1);
    assert.equal(voice.connections.length, 1);
    assert.equal(voice.last.texts()[0].context, 'one');
    assert.equal(await tracksLive(page), 1);
  });

  test('a stop during a pending start leaves nothing running, and a new start works', async t => {
    const { page, voice } = await recorderPage(t);
    await page.evaluate(() => {
      window.recorder = newRecorder();
      window.release = microphone.hold();
      window.pending = recorder.start();
      recorder.stop();
    });
    await page.evaluate(async () => { release(); await pending; });
    await sleep(300);
    assert.equal(voice.connections.length, 0);
    assert.equal(await tracksLive(page), 0);
    assert.deepEqual(await log(page), [['status', 'idle', 'Stopped']]);

    await page.evaluate(() => { microphone.gate = null; return recorder.start(); });
    await until(() => voice.connections.length === 1, { what: 'connection' });
    assert.equal(await page.evaluate(() => recorder.isRecording), true);
  });
});

describe('element binding', () => {
  async function editorWithVoice(t, { onText } = {}) {
    const host = await hostPage(browser, '<code-editor path="v.md"></code-editor>');
    t.after(() => host.close());
    const api = await fakeFileApi(host.page, { 'v.md': 'x' });
    const voice = await fakeVoiceEndpoint(host.page, { onText });
    await host.goto();
    await until(() => host.page.evaluate(() => document.querySelector('code-editor').getValue() === 'x'));
    await recordEvents(host.page);
    return { ...host, api, voice };
  }
  const call = (page, script, arg) => page.evaluate(
    ([script, arg]) => new Function('el', 'arg', script)(document.querySelector('code-editor'), arg), [script, arg]);

  test('the toggle records with the first 1000 UTF-16 units as context and reports its state', async t => {
    const { page, voice } = await editorWithVoice(t);
    const text = 'a' + '😀'.repeat(600);
    await call(page, 'el.setValue(arg)', text);
    await call(page, 'return el.toggleVoiceRecording()');
    assert.equal(await call(page, 'return el.isRecording'), true);
    await until(() => voice.last?.texts().length > 0, { what: 'start message' });
    assert.deepEqual(voice.last.texts()[0], { type: 'start', context: text.slice(0, 1000), mode: 'transcribe' });
    voice.last.send({ type: 'status', state: 'processing', message: 'Thinking' });
    await until(async () => (await events(page)).length === 2);
    await call(page, 'return el.toggleVoiceRecording()');
    assert.equal(voice.last.texts().at(-1).type, 'stop');
    assert.deepEqual(await events(page), [
      ['voice-state-change', { state: 'recording', message: 'Recording...', isRecording: true }, false],
      ['voice-state-change', { state: 'processing', message: 'Thinking', isRecording: true }, false],
      ['voice-state-change', { state: 'idle', message: 'Stopped', isRecording: false }, false],
    ]);
  });

  test('final, non-blank transcriptions are inserted at the cursor with the spacing rule', async t => {
    // An answer to the stop message arrives after the client stopped listening.
    const { page, voice } = await editorWithVoice(t, {
      onText: (connection, json) => { if (json?.type === 'stop') connection.send({ type: 'transcription', text: 'late', is_final: true }); },
    });
    await call(page, 'return el.startVoice()');
    const cases = [
      // [document, cursor (line, ch), selection anchor or null, message, document after, cursor after]
      ['hello', [0, 5], null, ['world', true], 'hello world', [0, 11]],
      ['hello ', [0, 6], null, ['world', true], 'hello world', [0, 11]],
      ['a\n', [1, 0], null, ['world', true], 'a\nworld', [1, 5]],
      ['ab', [0, 1], null, ['world', true], 'a worldb', [0, 7]],
      ['x\t', [0, 2], null, ['world', true], 'x\t world', [0, 8]],
      ['hello there', [0, 5], [0, 0], ['world', true], 'hello world there', [0, 11]],
      ['hello', [0, 5], null, ['world', false], 'hello', [0, 5]],
      ['hello', [0, 5], null, [' \t\n', true], 'hello', [0, 5]],
    ];
    for (const [doc, [line, ch], anchor, [message, isFinal], expected, [lineAfter, chAfter]] of cases) {
      await call(page, `el.setValue(arg.doc);
        el.editor.setSelection(arg.anchor ? { line: arg.anchor[0], ch: arg.anchor[1] } : { line: arg.line, ch: arg.ch },
                               { line: arg.line, ch: arg.ch });
        el.editor.getInputField().blur();`, { doc, line, ch, anchor });
      voice.last.send({ type: 'transcription', text: message, is_final: isFinal });
      voice.last.send({ type: 'status', state: 'recording', message: 'marker' });
      await until(async () => (await events(page)).some(e => e[1].message === 'marker'));
      await page.evaluate(() => { window.__events = []; });
      const after = await call(page, 'const c = el.editor.getCursor(); return [el.getValue(), c.line, c.ch, el.editor.hasFocus()]');
      assert.deepEqual(after.slice(0, 3), [expected, lineAfter, chAfter], JSON.stringify(message) + ' into ' + JSON.stringify(doc));
      if (expected !== doc) assert.equal(after[3], true, 'editor focused');
    }
    await call(page, 'el.setValue("")');
    await call(page, 'return el.stopVoice()');
    await sleep(300);
    assert.equal(await call(page, 'return el.getValue()'), '');
  });

  test('a recoverable error keeps recording; the endpoint closing reports "Disconnected"', async t => {
    const { page, voice, logs } = await editorWithVoice(t);
    await call(page, 'return el.startVoice()');
    voice.last.send({ type: 'error', message: 'hiccup', recoverable: true });
    await until(() => logs.includes('Voice: hiccup'), { what: 'console report' });
    assert.equal(await call(page, 'return el.isRecording'), true);
    voice.last.close();
    await until(async () => (await events(page)).length === 2, { what: 'disconnect event' });
    assert.deepEqual((await events(page)).at(-1), ['voice-state-change', { state: 'idle', message: 'Disconnected', isRecording: false }, false]);
    assert.equal(await call(page, 'return el._voice.mediaStream'), null);
  });

  test('removal releases the recorder silently; a re-inserted element builds and loads again', async t => {
    const { page, voice, api } = await editorWithVoice(t);
    await call(page, 'return el.startVoice()');
    const connection = voice.last;
    const stream = await call(page, 'window.stream = el._voice.mediaStream; return !!window.stream');
    assert.ok(stream);
    await call(page, 'window.parked = el; el.remove()');
    await until(() => connection.closed, { what: 'socket closed on removal' });
    assert.equal(connection.texts().some(m => m.type === 'stop'), false);
    assert.deepEqual((await events(page)).map(e => e[1].state), ['recording']);
    assert.equal(await page.evaluate(() => stream.getTracks().every(t => t.readyState === 'ended')), true);

    const firstEditor = await page.evaluate(() => { window.oldEditor = parked.editor; document.body.append(parked); return true; });
    assert.ok(firstEditor);
    await until(() => api.requests.length === 2, { what: 'second load' });
    assert.equal(await page.evaluate(() => parked.editor !== oldEditor && parked._voice !== null), true);
  });
});
