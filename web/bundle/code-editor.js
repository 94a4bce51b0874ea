// The `code-editor` element: one text file in a CodeMirror editor, an optional Markdown preview
// beside it, loading and saving through the HTTP file API or the JSON-RPC file service, and
// voice dictation into the document.
//
// The libraries come in through createCodeEditorClass, so this module holds no library code:
//   CodeMirror     the editor, with its modes and add-ons registered
//   markdown       { configure(), renderBlocks(text, reuse) } from createMarkdownRenderer
//   sheets         library style sheets as text (see editorStyleSheet)
//   VoiceRecorder  the voice recorder class
import { isDarkTheme } from '../shared/dark-mode.js';
import { insertTranscription } from '../shared/dictation.js';
import { showBlocks } from '../shared/dom-patch.js';
import { fetchFile, storeFile } from '../shared/file-api.js';
import { bindSaveShortcut } from '../shared/save-shortcut.js';
import { postJsonRpc } from './json-rpc.js';
import { contentTypeFor, editorModeFor, fileNameOf, isMarkdownPath } from './modes.js';
import { editorStyleSheet } from './styles.js';
import { base64ToBytes, bytesToBase64, utf8Decode, utf8Encode } from './text-codec.js';

const MAX_SAVE_BYTES = 7 * 1048576;
const AUTOSAVE_DELAY_MS = 1000;
const VOICE_CONTEXT_LENGTH = 1000;
const NOT_LOADED_MESSAGE = 'File is not loaded; saving would overwrite the stored file';

function tooLargeMessage(bytes) {
  return `File too large (${(bytes / 1048576).toFixed(1)}MB). Maximum allowed size is 7MB.`;
}

const LOAD_FAILURE = { describe: response => `Failed to load file: ${response.statusText}` };
const SAVE_FAILURE = { describe: response => `Failed to save file: ${response.statusText}` };

export function createCodeEditorClass({ CodeMirror, markdown, sheets, VoiceRecorder }) {
  return class CodeEditor extends HTMLElement {
    static get observedAttributes() {
      return ['path', 'file-sid', 'parent-sid', 'api-url', 'rpc-url', 'theme', 'preview'];
    }

    constructor() {
      super();
      this.attachShadow({ mode: 'open' });
      this.editor = null;
      this.originalContent = '';
      this.previewContainer = null;
      // The rendered blocks the preview pane holds, for showBlocks.
      this._previewBlocks = [];
      this.resourcesLoaded = false;
      this._rpcId = 0;
      this._autosaveTimer = null;
      this._isSaving = false;
      this._voice = null;
      this._isRecording = false;
      // Loads are not ordered; each takes the next number and only the latest one's answer
      // becomes the document.
      this._loadSeq = 0;
      // The path whose stored content the document holds, or null while none does (its load
      // failed or is unanswered). A save that would overwrite a stored file needs it to be the
      // current path, so an empty document left by a failed load never replaces the file.
      this._documentPath = null;
      this._suppressPreview = false;
      this._resizeObserver = new ResizeObserver(() => this.editor?.refresh());
      bindSaveShortcut(this, () => this.save());
    }

    get path() { return this.getAttribute('path') ?? ''; }
    set path(value) { this.setAttribute('path', value); }
    get fileSid() { return this.getAttribute('file-sid') ?? ''; }
    set fileSid(value) { this.setAttribute('file-sid', value); }
    get parentSid() { return this.getAttribute('parent-sid') ?? ''; }
    set parentSid(value) { this.setAttribute('parent-sid', value); }
    get apiUrl() { return this.getAttribute('api-url') ?? '/api/file'; }
    set apiUrl(value) { this.setAttribute('api-url', value); }
    get rpcUrl() { return this.getAttribute('rpc-url') ?? ''; }
    set rpcUrl(value) { this.setAttribute('rpc-url', value); }
    get theme() { return this.getAttribute('theme') ?? 'auto'; }
    set theme(value) { this.setAttribute('theme', value); }
    get preview() { return this.getAttribute('preview') === 'true'; }
    set preview(value) { this.setAttribute('preview', value ? 'true' : 'false'); }
    get useRpc() { return this.rpcUrl !== ''; }
    get isRecording() { return this._isRecording; }

    connectedCallback() {
      if (!this.resourcesLoaded) {
        markdown.configure();
        this.resourcesLoaded = true;
      }
      this._build();
      this._resizeObserver.observe(this);
      this._voice = new VoiceRecorder({
        onTranscription: (text, isFinal) => {
          if (this.editor) insertTranscription(this.editor, text, isFinal);
        },
        onStatusChange: (state, message) => this._onVoiceStatus(state, message),
        onError: message => console.error('Voice: ' + message),
      });
      if (this.path) this.loadFile();
    }

    disconnectedCallback() {
      this._resizeObserver.disconnect();
      this._voice?.cleanup();
      this._voice = null;
    }

    // Before the first connection there is no editor: the connection builds with the
    // attributes then current, so changes before it need no action here.
    attributeChangedCallback(name, oldValue, newValue) {
      if (oldValue === newValue) return;
      if (name === 'path') {
        // In the RPC mode the identifier names the file; without one there is nothing to read.
        if (this.editor && (!this.useRpc || this.fileSid)) this.loadFile();
      } else if (name === 'theme') {
        if (this.editor) {
          this._build();
          this._showDocument(this.originalContent);
        }
      } else if (name === 'preview') {
        if (this.previewContainer) {
          this._updatePreviewPane();
          this.editor?.refresh();
        }
      }
    }

    async loadFile() {
      const path = this.path;
      if (!path) return;
      const seq = ++this._loadSeq;
      this._documentPath = null;
      let text;
      let loaded = true;
      try {
        text = await this._readDocument(path);
      } catch (error) {
        console.error('Error loading file:', error);
        text = '';
        loaded = false;
      }
      if (seq !== this._loadSeq || path !== this.path || !this.editor) return;
      this.editor.setOption('mode', editorModeFor(path));
      this._showDocument(text);
      this.editor.clearHistory();
      this._documentPath = loaded ? path : null;
    }

    async save() {
      const path = this.path;
      if (!path || this._isSaving) return false;
      this._isSaving = true;
      this._dispatch('file-saving', { path });
      const text = this.getValue();
      const loadSeq = this._loadSeq;
      try {
        const bytes = utf8Encode(text);
        if (bytes.length > MAX_SAVE_BYTES) throw new Error(tooLargeMessage(bytes.length));
        // Only the RPC create flow makes a new file; every other save replaces a stored one.
        const creates = this.useRpc && !this.fileSid;
        if (!creates && this._documentPath !== path) throw new Error(NOT_LOADED_MESSAGE);
        if (this.useRpc) await this._writeOverRpc(path, bytes, loadSeq);
        else await storeFile(this.apiUrl, path, text, SAVE_FAILURE);
      } catch (error) {
        console.error('Error saving file:', error);
        this._isSaving = false;
        this._dispatch('file-save-error', { path, error: error?.message ?? String(error) });
        return false;
      }
      // A load answered during the save has replaced the document; the saved text is not its
      // clean text.
      if (loadSeq === this._loadSeq) {
        this.originalContent = text;
        this._documentPath = path;
      }
      this._isSaving = false;
      this._dispatch('file-saved', { path, size: text.length });
      return true;
    }

    getValue() {
      return this.editor ? this.editor.getValue() : '';
    }

    setValue(text) {
      if (!this.editor) return;
      this.originalContent = text;
      this.editor.setValue(text);
    }

    isDirty() {
      return this.editor ? this.editor.getValue() !== this.originalContent : false;
    }

    rpcCall(method, params = {}) {
      return postJsonRpc(this.rpcUrl, String(++this._rpcId), method, params);
    }

    toggleVoiceRecording() {
      return this._isRecording ? this.stopVoice() : this.startVoice();
    }

    startVoice() {
      if (this._isRecording || !this._voice) return undefined;
      const context = this.editor ? this.editor.getValue().slice(0, VOICE_CONTEXT_LENGTH) : '';
      return this._voice.start(context);
    }

    stopVoice() {
      if (this._isRecording) this._voice?.stop();
    }

    // Replaces the shadow content and the editor; the document starts empty.
    _build() {
      const dark = isDarkTheme(this.theme);
      const style = document.createElement('style');
      style.textContent = editorStyleSheet(sheets, dark);
      const container = document.createElement('div');
      container.className = 'container';
      container.innerHTML =
        '<div class="editor-pane"><textarea id="code"></textarea></div>' +
        '<div id="preview" class="preview-pane"></div>';
      this.shadowRoot.replaceChildren(style, container);
      this.previewContainer = container.querySelector('#preview');
      this._previewBlocks = [];
      this.previewContainer.classList.toggle('hidden', !this._previewWanted());

      this.editor = CodeMirror.fromTextArea(container.querySelector('#code'), {
        mode: editorModeFor(this.path),
        theme: dark ? 'dracula' : 'eclipse',
        lineNumbers: true,
        lineWrapping: true,
        tabSize: 2,
        indentWithTabs: false,
        autoCloseBrackets: true,
        matchBrackets: true,
        styleActiveLine: true,
      });
      this.editor.on('change', () => this._onChange());
    }

    // Sets the document and its clean text together, so no autosave follows, and renders the
    // preview once for it.
    _showDocument(text) {
      this._cancelAutosave();
      this.originalContent = text;
      this._suppressPreview = true;
      try {
        // One operation: the editor lays itself out once, with the preview already in place.
        // Its change notification comes at the end of the operation, still suppressed.
        this.editor.operation(() => {
          this.editor.setValue(text);
          this._updatePreviewPane();
          this.editor.refresh();
        });
      } finally {
        this._suppressPreview = false;
      }
    }

    async _readDocument(path) {
      // A file that does not exist yet starts empty.
      if (!this.useRpc) return (await fetchFile(this.apiUrl, path, LOAD_FAILURE)) ?? '';
      const fileSid = this.fileSid;
      if (!fileSid) return '';
      const result = await this.rpcCall('fileservice.read_content', { file_sid: fileSid });
      if (typeof result?.content !== 'string') throw new Error('read_content returned no content');
      return utf8Decode(base64ToBytes(result.content));
    }

    // A created file's identifier names this save's file only. The host may have switched to
    // another file while init_upload was pending; the element takes the identifier as its own
    // only when it still shows the document this save started from, or its next save would
    // write the other file's text into the new one.
    async _writeOverRpc(path, bytes, loadSeq) {
      let fileSid = this.fileSid;
      if (!fileSid) {
        console.log('[Editor] Creating new file via init_upload:', path);
        const result = await this.rpcCall('fileservice.init_upload', {
          request: {
            parent_sid: this.parentSid || null,
            filename: fileNameOf(path),
            mime_type: contentTypeFor(path),
            size: bytes.length,
            checksum: '',
          },
        });
        if (result?.file_sid == null || result.file_sid === '') throw new Error('init_upload returned no file_sid');
        fileSid = result.file_sid;
        console.log('[Editor] File created with SID:', fileSid);
        if (!this.fileSid && this.path === path && this._loadSeq === loadSeq) this.fileSid = fileSid;
      }
      await this.rpcCall('fileservice.write_content', { file_sid: fileSid, content: bytesToBase64(bytes) });
    }

    _previewWanted() {
      return isMarkdownPath(this.path) && this.preview;
    }

    _updatePreviewPane() {
      const shown = this._previewWanted();
      this.previewContainer.classList.toggle('hidden', !shown);
      if (shown) this._renderPreview();
    }

    _renderPreview() {
      const blocks = markdown.renderBlocks(this.getValue(), this._previewBlocks.map(shown => shown.block));
      this._previewBlocks = showBlocks(this.previewContainer, this._previewBlocks, blocks);
    }

    _onChange() {
      if (!this._suppressPreview && this._previewWanted()) this._renderPreview();
      this._scheduleAutosave();
    }

    _cancelAutosave() {
      clearTimeout(this._autosaveTimer);
      this._autosaveTimer = null;
    }

    // Only the RPC mode autosaves; an autosave that finds a save running is dropped, and the
    // next edit schedules another.
    _scheduleAutosave() {
      this._cancelAutosave();
      if (!this.useRpc || !this.fileSid || !this.editor || !this.isDirty()) return;
      this._autosaveTimer = setTimeout(() => {
        this._autosaveTimer = null;
        if (!this._isSaving) this.save();
      }, AUTOSAVE_DELAY_MS);
    }

    _onVoiceStatus(state, message) {
      if (state === 'recording') this._isRecording = true;
      else if (state === 'idle') this._isRecording = false;
      this._dispatch('voice-state-change', { state, message, isRecording: this._isRecording });
    }

    _dispatch(name, detail) {
      this.dispatchEvent(new CustomEvent(name, { detail }));
    }
  };
}
