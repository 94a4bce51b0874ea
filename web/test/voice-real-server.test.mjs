// Dictation end to end with nothing faked but the microphone: the real server with --voice and
// its recogniser, the file-browser page it serves, and chromium playing a real recording of
// "go forward ten meters" as the microphone.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, offlineContext } from './support/browser.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const binary = process.env.ORBIK_BINARY || path.join(root, 'build', 'src', 'main', 'orbik_editor_ui');
const recording = '/usr/share/pocketsphinx/test/data/goforward.raw'; // 16 kHz mono s16le
const ORIGIN = 'http://127.0.0.1:8080';
const SAMPLE_RATE = 16000;

// The recording as a WAV, with a second of silence on each side; chromium plays it in a loop.
function writeWav(file) {
  const silence = Buffer.alloc(2 * SAMPLE_RATE);
  const pcm = Buffer.concat([silence, readFileSync(recording), silence]);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0); header.writeUInt32LE(36 + pcm.length, 4); header.write('WAVE', 8);
  header.write('fmt ', 12); header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(1, 22);
  header.writeUInt32LE(SAMPLE_RATE, 24); header.writeUInt32LE(2 * SAMPLE_RATE, 28); header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34); header.write('data', 36); header.writeUInt32LE(pcm.length, 40);
  writeFileSync(file, Buffer.concat([header, pcm]));
}

async function portIsFree() {
  return new Promise(resolve => {
    const probe = net.createServer().once('error', () => resolve(false));
    probe.listen(8080, '127.0.0.1', () => probe.close(() => resolve(true)));
  });
}

// Starts the binary and resolves once it has printed its last start-up line.
async function startServer(home, args) {
  for (let i = 0; i < 100 && !(await portIsFree()); i++) await sleep(100);
  const server = spawn(binary, args, { env: { PATH: process.env.PATH, HOME: home }, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('server did not start: ' + out)), 10000);
    server.stdout.on('data', chunk => {
      out += chunk;
      if (out.includes('RPC Socket path (configured): ')) { clearTimeout(timer); resolve(); }
    });
    server.once('exit', code => { clearTimeout(timer); reject(new Error(`server exited with ${code}: ${out}`)); });
  });
  return server;
}

const missing = [binary, recording].filter(f => !existsSync(f));
let dir, wav, server, browser;
before(async () => {
  if (missing.length) return;
  dir = mkdtempSync(path.join(os.tmpdir(), 'orbik-voice-'));
  wav = path.join(dir, 'goforward.wav');
  writeWav(wav);
  server = await startServer(dir, ['--voice', '-c', path.join(dir, 'content')]);
  browser = await launchBrowser([`--use-file-for-fake-audio-capture=${wav}`]);
});
after(async () => {
  await browser?.close();
  server?.kill();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the voice button types what the microphone heard into the editor', { skip: missing.length ? `missing ${missing}` : false }, async t => {
  const { context, blocked } = await offlineContext(browser);
  t.after(() => context.close());
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const frames = [];
  page.on('websocket', ws => ws.on('framereceived', f => frames.push(String(f.payload))));
  await page.goto(ORIGIN + '/');
  assert.deepEqual(blocked, []);
  await page.waitForFunction(() => document.getElementById('editor')?.editor);

  await page.click('#voice-toggle');
  await page.waitForFunction(() => document.getElementById('editor').isRecording);
  // One pass of the recording is 4.8 s; the final text comes with the pause after it.
  await page.waitForFunction(() => document.getElementById('editor').getValue().includes('forward'), null, { timeout: 15000 });
  await page.click('#voice-toggle');
  await page.waitForFunction(() => !document.getElementById('editor').isRecording);

  const text = await page.evaluate(() => document.getElementById('editor').getValue());
  assert.match(text, /forward/);
  assert.equal(await page.textContent('#voice-icon'), '🎤');
  assert.ok(frames.some(f => f.includes('"is_final":true')), frames.join('\n'));
  assert.ok(!frames.some(f => f.includes('"type":"error"')), frames.join('\n'));
});
