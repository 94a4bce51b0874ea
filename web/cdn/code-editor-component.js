// The code-editor element that brings its own controls and loads its libraries from the CDN.
import { isDarkTheme } from '../shared/dark-mode.js';
import { insertTranscription } from '../shared/dictation.js';
import { showBlocks } from '../shared/dom-patch.js';
import { fetchFile, storeFile } from '../shared/file-api.js';
import { bindSaveShortcut } from '../shared/save-shortcut.js';
import { VoiceRecorder } from '../voice/voice-recorder.js';
import { closeMenu, placeMenuAt, runClipboardAction } from './context-menu.js';
import { editorModeFor, isMarkdownPath, modeNameFor } from './languages.js';
import { attachStyleSheets, loadEditorModes, loadLibraries, styleSheetsSettled } from './libraries.js';
import { markdownRenderer } from './markdown.js';
import { drawDiagrams, mermaidOptions, previewMarkup } from './preview.js';
import { createSaveQueue } from './save-queue.js';
import { elementStyles } from './styles.js';
import { k_markup, k_voice_options } from './template.js';
import { isOnVoiceControls, markActiveOption, showVoiceState, wireVoiceButton } from './voice-controls.js';

const k_message_ms = 3000;
const k_layout_refresh_ms = 10;
const k_voice_context_chars = 1000;
const k_menu_voice_options = {
  'voice-transcribe': 0, 'voice-spellcheck': 1, 'voice-prose': 2, 'voice-technical': 3,
};
const k_load_failure = {
  headers: { Accept: 'text/plain' },
  describe: response => 'HTTP ' + response.status + ': ' + response.statusText,
};
// The server's own words when it gave any.
const k_save_failure = {
  describe: async response => (await response.text().catch(() => '')) || 'HTTP ' + response.status,
};

export class CodeEditorComponent extends HTMLElement {
  static get observedAttributes() {
    return ['path', 'api-url', 'theme', 'preview'];
  }

  constructor() {
    super();
    this.attachShadow({ mode: 'open' });
    this._editor = null;
    this._content = '';
    this._isDirty = false;
    this._previewMode = false;
    this._autoSaveTimer = null;
    this._autoSaveDelay = 1500;
    this._autoSavePath = null;   // the path the pending autosave's text was typed under
    this._voiceRecorder = null;
    this._isRecording = false;

    this._styleLinks = null;
    this._connection = 0;        // bumped on removal, so a set-up still running is abandoned
    this._loadCount = 0;         // only the latest load's answer becomes the document
    this._failedLoadPath = null; // saves to this path would replace a file never shown
    this._submitSave = createSaveQueue();
    this._message = null;
    this._messageTimer = null;
    this._previewRun = 0;
    this._previewBlocks = [];    // the rendered blocks the preview pane holds, for showBlocks
    this._voiceOption = 0;
    this._voiceStatus = null;
    this._startingRecorder = null;
    this._onDocumentClick = event => this._closePopups(event.composedPath());

    bindSaveShortcut(this, () => this.saveFile());
  }

  get path() { return this.getAttribute('path') || ''; }
  set path(value) { this.setAttribute('path', value); }
  get apiUrl() { return this.getAttribute('api-url') || '/api/file'; }
  get theme() { return this.getAttribute('theme') || 'auto'; }
  set theme(value) { this.setAttribute('theme', value); }
  get preview() { return this.getAttribute('preview') === 'true'; }
  set preview(value) { this.setAttribute('preview', value ? 'true' : 'false'); }
  get isRecording() { return this._isRecording; }

  async connectedCallback() {
    const connection = ++this._connection;
    this._voiceRecorder = this._makeRecorder();
    this._voiceOption = 0;
    document.addEventListener('click', this._onDocumentClick);
    this._render();
    try {
      await this._setUpLibraries();
    } catch {
      return; // the element keeps showing "Loading editor..."
    }
    if (connection !== this._connection) return;
    this._buildEditor();
    if (this.path) this.loadFile();
  }

  disconnectedCallback() {
    this._connection++;
    document.removeEventListener('click', this._onDocumentClick);
    this._cancelAutosave();
    this._editor = null;
    this._voiceRecorder?.cleanup();
    this._voiceRecorder = null;
    this._isRecording = false;
  }

  attributeChangedCallback(name, oldValue, value) {
    const rendered = this.shadowRoot.getElementById('main-content') !== null;
    if (name === 'preview') {
      if (rendered) this._setPreviewMode(value === 'true');
      else this._previewMode = value === 'true';
    } else if (name === 'theme' && oldValue !== value) {
      if (this._editor) this._rebuildForTheme();
      else if (rendered) this._render();
    } else if (name === 'path') {
      // Text typed under the old path is that file's; the new path must never receive it.
      if (oldValue !== value) this._flushAutosave();
      if (rendered) this._updateStatus();
    }
  }

  getValue() {
    return this._editor ? this._editor.getValue() : this._content;
  }

  setValue(text) {
    this._content = text;
    this._editor?.setValue(text);
  }

  isDirty() {
    return this._isDirty;
  }

  async loadFile() {
    const path = this.path;
    if (!path) {
      this._showMessage('No file path specified', 'error');
      return;
    }
    const load = ++this._loadCount;
    this._showMessage('Loading ' + path + '...');
    let stored;
    try {
      stored = await fetchFile(this.apiUrl, path, k_load_failure);
    } catch (error) {
      if (load !== this._loadCount) return;
      this._failedLoadPath = path;
      this._putDocument('', path);
      this._showMessage('Failed to load file: ' + error.message, 'error');
      return;
    }
    if (load !== this._loadCount) return;
    this._failedLoadPath = null;
    this._putDocument(stored ?? '', path);
    if (stored === null) this._showMessage('New file - will be created on save');
    else this._showMessage('File loaded successfully', 'success');
    if (isMarkdownPath(path) && !this._previewMode) this._setPreviewMode(true);
  }

  async saveFile() {
    const path = this.path;
    if (!path) {
      this._showMessage('No file path specified', 'error');
      return;
    }
    if (!this._editor) {
      this._showMessage('Editor not initialized', 'error');
      return;
    }
    await this._saveText(path, this._editor.getValue());
  }

  renderPreview() {
    const pane = this.shadowRoot.getElementById('preview');
    if (!pane) return;
    const path = this.path;
    const markdown = isMarkdownPath(path) ? markdownRenderer() : null;
    if (markdown) {
      // Only the blocks an edit touched are replaced; the others keep their nodes, drawn
      // diagrams included.
      const blocks = markdown.renderBlocks(this.getValue(), this._previewBlocks.map(shown => shown.block));
      this._previewBlocks = showBlocks(pane, this._previewBlocks, blocks);
    } else {
      pane.innerHTML = previewMarkup(this.getValue(), path);
      this._previewBlocks = [];
    }
    const run = ++this._previewRun;
    if (isMarkdownPath(path)) {
      drawDiagrams(pane, this._isDark(), () => run === this._previewRun && pane.isConnected);
    }
  }

  toggleVoiceRecording() {
    if (this._isRecording) this.stopVoice();
    else this.startVoice();
  }

  async startVoice() {
    const recorder = this._voiceRecorder;
    if (this._isRecording || !recorder) return;
    const context = this._editor ? this._editor.getValue().slice(0, k_voice_context_chars) : '';
    this._startingRecorder = recorder;
    try {
      await recorder.start(context);
    } finally {
      if (this._startingRecorder === recorder) this._startingRecorder = null;
    }
  }

  stopVoice() {
    if (this._isRecording) this._voiceRecorder?.stop();
  }

  // --- rendering -------------------------------------------------------------------------

  _isDark() {
    return isDarkTheme(this.theme);
  }

  _render() {
    const dark = this._isDark();
    const style = document.createElement('style');
    style.textContent = elementStyles(dark);
    const template = document.createElement('template');
    template.innerHTML = k_markup;
    // The library style sheets stay in place: taken out and put back, they would be applied
    // anew only after the editor has measured itself.
    const links = this._styleLinks ?? [];
    for (const node of [...this.shadowRoot.childNodes]) if (!links.includes(node)) node.remove();
    this.shadowRoot.append(style, template.content);
    this._applyHighlightStyle(dark);
    this._wireControls();
    this._applyPreviewLayout();
    markActiveOption(this.shadowRoot, this._voiceOption);
    this._updateStatus();
  }

  _applyHighlightStyle(dark) {
    for (const link of this._styleLinks ?? []) {
      if (link.id === 'hljs-dark') link.media = dark ? 'all' : 'not all';
      if (link.id === 'hljs-light') link.media = dark ? 'not all' : 'all';
    }
  }

  _wireControls() {
    const root = this.shadowRoot;
    const byId = id => root.getElementById(id);
    byId('btn-save').addEventListener('click', () => this.saveFile());
    byId('btn-reload').addEventListener('click', () => this.loadFile());
    byId('btn-preview').addEventListener('click', () => this._setPreviewMode(!this._previewMode));
    byId('btn-theme').addEventListener('click', () => this._toggleTheme());
    wireVoiceButton(root, {
      onToggle: () => this.toggleVoiceRecording(),
      onChoose: index => {
        this._chooseVoiceOption(index);
        if (!this._isRecording) this.startVoice();
      },
    });
    const menu = byId('context-menu');
    byId('editor-wrapper').addEventListener('contextmenu', event => {
      event.preventDefault();
      placeMenuAt(menu, event.clientX, event.clientY);
    });
    menu.addEventListener('click', event => {
      const item = event.target.closest('.menu-item');
      if (!item) return;
      closeMenu(menu);
      this._runMenuAction(item.dataset.action);
    });
  }

  _closePopups(path) {
    const root = this.shadowRoot;
    if (!isOnVoiceControls(root, path)) root.getElementById('voice-dropdown')?.classList.remove('open');
    const menu = root.getElementById('context-menu');
    if (menu && !path.includes(menu)) closeMenu(menu);
  }

  _applyPreviewLayout() {
    const main = this.shadowRoot.getElementById('main-content');
    main.classList.toggle('split', this._previewMode);
    main.classList.toggle('editor-only', !this._previewMode);
    this.shadowRoot.getElementById('btn-preview').classList.toggle('active', this._previewMode);
  }

  _setPreviewMode(on) {
    this._previewMode = on;
    this._applyPreviewLayout();
    if (on) this.renderPreview();
    setTimeout(() => this._editor?.refresh(), k_layout_refresh_ms);
  }

  _toggleTheme() {
    const next = { dark: 'light', light: 'dark' }[this.theme] ?? (this._isDark() ? 'light' : 'dark');
    this.setAttribute('theme', next);
  }

  // A dictation that is running (or starting) keeps its recorder, and the new controls take
  // it over; otherwise the new controls get a new recorder.
  _rebuildForTheme() {
    const recorder = this._voiceRecorder;
    const handOver = this._isRecording || (recorder && this._startingRecorder === recorder);
    if (!handOver) {
      recorder?.cleanup();
      this._voiceRecorder = this._makeRecorder();
      this._voiceOption = 0;
    }
    this._render();
    if (handOver && this._voiceStatus) showVoiceState(this.shadowRoot, ...this._voiceStatus);
    this._buildEditor();
    this._editor.setValue(this._content); // an edit: the restored text is autosaved
  }

  // --- editor ----------------------------------------------------------------------------

  async _setUpLibraries() {
    this._styleLinks ??= attachStyleSheets(this.shadowRoot);
    this._applyHighlightStyle(this._isDark());
    await Promise.all([loadLibraries(), styleSheetsSettled(this._styleLinks)]);
    const { mermaid } = window;
    if (mermaid) mermaid.initialize(mermaidOptions(this._isDark()));
    await loadEditorModes();
  }

  _buildEditor() {
    const root = this.shadowRoot;
    const wrapper = root.getElementById('editor-wrapper');
    const textarea = document.createElement('textarea');
    textarea.value = this._content;
    wrapper.replaceChildren(textarea);
    const editor = window.CodeMirror.fromTextArea(textarea, {
      mode: editorModeFor(this.path),
      theme: this._isDark() ? 'dracula' : 'eclipse',
      lineNumbers: true,
      lineWrapping: true,
      indentUnit: 2,
      tabSize: 2,
      indentWithTabs: false,
      autofocus: true,
    });
    this._editor = editor;
    editor.on('change', () => this._onEdit());
    editor.on('cursorActivity', () => {
      const { line, ch } = editor.getCursor();
      const position = root.getElementById('status-position');
      if (position) position.textContent = 'Ln ' + (line + 1) + ', Col ' + (ch + 1);
    });
  }

  _onEdit() {
    this._isDirty = true;
    this._updateStatus();
    if (this._previewMode) this.renderPreview();
    this._cancelAutosave();
    this._autoSavePath = this.path;
    this._autoSaveTimer = setTimeout(() => this._flushAutosave(), this._autoSaveDelay);
  }

  // Saves the pending autosave now, to the path it was scheduled for. Every change of the
  // text schedules anew and every new document cancels it, so the editor's text is still the
  // text typed under that path.
  _flushAutosave() {
    if (this._autoSaveTimer === null) return;
    const path = this._autoSavePath;
    this._cancelAutosave();
    if (this._isDirty && path && this._editor) this._saveText(path, this._editor.getValue());
  }

  _cancelAutosave() {
    clearTimeout(this._autoSaveTimer);
    this._autoSaveTimer = null;
    this._autoSavePath = null;
  }

  // A save may be answered after another document has been loaded; it then leaves that
  // document's saved text and dirty state alone.
  _saveText(path, text) {
    const load = this._loadCount;
    return this._submitSave(path, () => this._store(path, text, load));
  }

  // Makes |text| the clean document of |path|; the edit this causes schedules no save.
  _putDocument(text, path) {
    this._content = text;
    if (this._editor) {
      this._editor.setOption('mode', editorModeFor(path));
      this._editor.setValue(text);
    }
    this._cancelAutosave();
    this._isDirty = false;
    this._updateStatus();
  }

  async _store(path, text, load) {
    // After a failed load the document is not the stored file, so it must not replace it.
    if (this._failedLoadPath === path) {
      this._showMessage('Not saved: the file could not be loaded; reload it first', 'error');
      return;
    }
    this._showMessage('Saving ' + path + '...');
    try {
      await storeFile(this.apiUrl, path, text, k_save_failure);
    } catch (error) {
      this._showMessage('Failed to save file: ' + error.message, 'error');
      return;
    }
    if (load === this._loadCount) {
      this._content = text;
      this._isDirty = this._editor ? this._editor.getValue() !== text : false;
    }
    this._updateStatus();
    this._showMessage('File saved successfully', 'success');
    this.dispatchEvent(new CustomEvent('file-saved', { detail: { path, content: text } }));
  }

  _runMenuAction(action) {
    const editor = this._editor;
    if (!editor) return;
    if (action === 'save') this.saveFile();
    else if (action === 'reload') this.loadFile();
    else if (action === 'selectAll') editor.execCommand('selectAll');
    else if (action in k_menu_voice_options) {
      this._chooseVoiceOption(k_menu_voice_options[action]);
      this.toggleVoiceRecording();
    } else {
      runClipboardAction(editor, action);
    }
  }

  // --- status bar ------------------------------------------------------------------------

  _showMessage(text, kind = 'info') {
    if (kind === 'error') console.error('CodeEditor:', text);
    clearTimeout(this._messageTimer);
    this._message = { text, kind };
    this._messageTimer = setTimeout(() => {
      this._message = null;
      this._messageTimer = null;
      this._updateStatus();
    }, k_message_ms);
    this._updateStatus();
  }

  _updateStatus() {
    const root = this.shadowRoot;
    const file = root.getElementById('status-file');
    if (!file) return;
    file.textContent = this._message ? this._message.text : this.path || 'No file loaded';
    file.className = this._message && this._message.kind !== 'info' ? this._message.kind : '';
    root.getElementById('status-dirty').classList.toggle('hidden', !this._isDirty);
    root.getElementById('status-mode').textContent = modeNameFor(this.path);
  }

  // --- voice -----------------------------------------------------------------------------

  _makeRecorder() {
    const recorder = new VoiceRecorder({
      onTranscription: (text, isFinal) => {
        if (recorder === this._voiceRecorder && this._editor) insertTranscription(this._editor, text, isFinal);
      },
      onStatusChange: (state, message) => this._onVoiceStatus(recorder, state, message),
      onError: message => {
        if (recorder === this._voiceRecorder) this._showMessage('Voice: ' + message, 'error');
      },
    });
    return recorder;
  }

  _onVoiceStatus(recorder, state, message) {
    if (recorder !== this._voiceRecorder) {
      // A recorder this element has let go of must not stream with no control to stop it.
      if (state === 'recording') recorder.cleanup();
      return;
    }
    if (state === 'recording') this._isRecording = true;
    else if (state === 'idle') this._isRecording = false;
    this._voiceStatus = [state, message];
    showVoiceState(this.shadowRoot, state, message);
    this.dispatchEvent(new CustomEvent('voice-state-change', {
      detail: { state, message, isRecording: this._isRecording },
    }));
  }

  _chooseVoiceOption(index) {
    const option = k_voice_options[index];
    this._voiceOption = index;
    markActiveOption(this.shadowRoot, index);
    this._voiceRecorder?.setMode(option.mode);
    this._voiceRecorder?.setStyle(option.style);
  }
}
