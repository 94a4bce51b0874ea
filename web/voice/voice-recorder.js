// Streams microphone audio to the voice endpoint as 16 kHz mono 16-bit PCM over a WebSocket
// and hands the endpoint's transcriptions, status changes and errors to three callbacks.
//
// Client to endpoint: a JSON "start" {type, context, mode} first, then "config" {type, style}
// when a style is set, one binary message per 4096-sample block, and "stop" {type} at the end.
// Endpoint to client: JSON "transcription" {text, is_final}, "status" {state, message} and
// "error" {message, recoverable}; anything else is ignored.
import { floatToPcm16 } from './pcm.js';

const SAMPLE_RATE = 16000;
const BLOCK_FRAMES = 4096;
const CONNECT_TIMEOUT_MS = 5000;

function defaultWsUrl() {
  return `ws://${location.host}/ws/voice`;
}

function stopTracks(stream) {
  for (const track of stream.getTracks()) track.stop();
}

export class VoiceRecorder {
  constructor({
    wsUrl = defaultWsUrl(),
    onTranscription = () => {},
    onStatusChange = () => {},
    onError = message => console.error('Voice error:', message),
  } = {}) {
    this.wsUrl = wsUrl;
    this.onTranscription = onTranscription;
    this.onStatusChange = onStatusChange;
    this.onError = onError;

    this.ws = null;
    this.audioContext = null;
    this.mediaStream = null;
    this.processor = null;
    this.isRecording = false;
    this.mode = 'transcribe';
    this.style = '';

    this._source = null;
    // The start still waiting for the microphone or the socket; a second start joins it
    // instead of acquiring a second stream and connection.
    this._pendingStart = null;
    // Bumped by cleanup(); a pending start that sees it change releases what it got and gives up.
    this._generation = 0;
  }

  // Resolves once recording runs or the attempt has been reported as failed; never rejects.
  start(context = '') {
    if (this.isRecording) return Promise.resolve();
    if (this._pendingStart) return this._pendingStart;
    const attempt = this._start(String(context)).finally(() => {
      if (this._pendingStart === attempt) this._pendingStart = null;
    });
    this._pendingStart = attempt;
    return attempt;
  }

  stop() {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) {
      this.ws.send(JSON.stringify({ type: 'stop' }));
    }
    this.cleanup();
    this.isRecording = false;
    this.onStatusChange('idle', 'Stopped');
  }

  // Releases everything without a message to the endpoint or a notification; also abandons a
  // pending start, whose late microphone stream or socket is released as soon as it arrives.
  cleanup() {
    this._generation++;
    this._pendingStart = null;
    this.isRecording = false;
    if (this.processor) {
      this.processor.onaudioprocess = null;
      this.processor.disconnect();
      this.processor = null;
    }
    if (this._source) {
      this._source.disconnect();
      this._source = null;
    }
    if (this.audioContext) {
      const context = this.audioContext;
      this.audioContext = null;
      try {
        context.close().catch(() => {});
      } catch {
        // Already closed.
      }
    }
    if (this.mediaStream) {
      stopTracks(this.mediaStream);
      this.mediaStream = null;
    }
    if (this.ws) {
      // Detached first, so nothing arriving after this point is handled.
      const ws = this.ws;
      this.ws = null;
      ws.close();
    }
  }

  // Takes effect with the next start.
  setMode(mode) {
    this.mode = mode;
  }

  setStyle(style) {
    this.style = style;
    if (this.ws && this.ws.readyState === WebSocket.OPEN) {
      this.ws.send(JSON.stringify({ type: 'config', style }));
    }
  }

  async _start(context) {
    const generation = this._generation;
    const abandoned = () => generation !== this._generation;
    try {
      const stream = await navigator.mediaDevices.getUserMedia({
        audio: { channelCount: 1, sampleRate: SAMPLE_RATE, echoCancellation: true, noiseSuppression: true },
      });
      if (abandoned()) {
        stopTracks(stream);
        return;
      }
      this.mediaStream = stream;
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      this.audioContext = new AudioContextClass({ sampleRate: SAMPLE_RATE });

      // On abandonment cleanup() has closed the socket, so this rejects.
      const ws = await this._connect();

      ws.send(JSON.stringify({ type: 'start', context, mode: this.mode }));
      if (this.style) ws.send(JSON.stringify({ type: 'config', style: this.style }));

      this._source = this.audioContext.createMediaStreamSource(stream);
      this.processor = this.audioContext.createScriptProcessor(BLOCK_FRAMES, 1, 1);
      this.processor.onaudioprocess = event => this._sendBlock(event.inputBuffer.getChannelData(0));
      this._source.connect(this.processor);
      // The node outputs silence; the connection to the destination is what keeps it running.
      this.processor.connect(this.audioContext.destination);

      this.isRecording = true;
      this.onStatusChange('recording', 'Recording...');
    } catch (error) {
      if (abandoned()) return;
      this.onError(error?.message || 'Failed to start recording');
      this.stop();
    }
  }

  // Resolves with the open socket. The socket is this.ws from the moment it exists, so a
  // cleanup() during the attempt closes it.
  _connect() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(this.wsUrl);
      ws.binaryType = 'arraybuffer';
      this.ws = ws;
      const timer = setTimeout(() => {
        if (ws.readyState !== WebSocket.CONNECTING) return;
        reject(new Error('WebSocket connection timeout'));
        ws.close();
      }, CONNECT_TIMEOUT_MS);
      const failed = () => {
        clearTimeout(timer);
        reject(new Error('WebSocket connection failed'));
      };
      ws.addEventListener('open', () => {
        clearTimeout(timer);
        resolve(ws);
      }, { once: true });
      ws.addEventListener('error', failed, { once: true });
      ws.addEventListener('close', () => {
        failed();
        if (this.ws === ws && this.isRecording) this._disconnected();
      });
      ws.addEventListener('message', event => {
        if (this.ws === ws) this._handleMessage(event.data);
      });
    });
  }

  _disconnected() {
    this.cleanup();
    this.isRecording = false;
    this.onStatusChange('idle', 'Disconnected');
  }

  _handleMessage(data) {
    let message;
    try {
      if (typeof data !== 'string') throw new TypeError('binary message');
      message = JSON.parse(data);
    } catch (error) {
      console.error('Failed to parse server message:', error);
      return;
    }
    switch (message?.type) {
      case 'transcription':
        this.onTranscription(message.text, message.is_final);
        break;
      case 'status':
        this.onStatusChange(message.state, message.message);
        break;
      case 'error':
        this.onError(message.message);
        if (message.recoverable !== true) this.stop();
        break;
      default:
        break;
    }
  }

  _sendBlock(samples) {
    if (!this.isRecording || !this.ws || this.ws.readyState !== WebSocket.OPEN) return;
    this.ws.send(floatToPcm16(samples).buffer);
  }
}
