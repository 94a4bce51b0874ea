// The element's markup. Dynamic texts are filled in afterwards as text, never as markup.

export const k_voice_options = [
  { label: 'Transcribe', mode: 'transcribe', style: '' },
  { label: 'Spellcheck', mode: 'enhance', style: 'spellcheck' },
  { label: 'Prose', mode: 'enhance', style: 'prose' },
  { label: 'Technical', mode: 'enhance', style: 'technical' },
];

const k_menu = [
  ['save', 'Save'], ['reload', 'Reload'], null,
  ['cut', 'Cut'], ['copy', 'Copy'], ['paste', 'Paste'], null,
  ['selectAll', 'Select All'], null,
  'Voice',
  ['voice-transcribe', 'Transcribe'], ['voice-spellcheck', 'Spellcheck'],
  ['voice-prose', 'Prose'], ['voice-technical', 'Technical'],
];

function menuMarkup() {
  return k_menu.map(entry => {
    if (entry === null) return '<div class="menu-divider"></div>';
    if (typeof entry === 'string') return `<div class="menu-heading">${entry}</div>`;
    return `<div class="menu-item" data-action="${entry[0]}">${entry[1]}</div>`;
  }).join('');
}

const k_separator = '<div class="toolbar-separator"></div>';

export const k_markup = `
<div class="editor-container">
  <div class="toolbar">
    <div class="toolbar-group">
      <button id="btn-save" class="btn btn-primary" title="Save (Ctrl+S)">Save</button>
      <button id="btn-reload" class="btn" title="Reload from server">Reload</button>
    </div>${k_separator}
    <div class="toolbar-group">
      <button id="btn-preview" class="btn" title="Toggle side-by-side preview">Preview</button>
    </div>${k_separator}
    <div class="toolbar-group">
      <button id="btn-voice" class="btn" title="Voice transcription (click to toggle, hold for options)">Voice</button>
      <div id="voice-dropdown" class="dropdown">${k_voice_options.map((o, i) =>
        `<div class="dropdown-item" data-option="${i}">${o.label}</div>`).join('')}</div>
    </div>${k_separator}
    <div class="toolbar-group">
      <button id="btn-theme" class="btn" title="Toggle theme">Theme</button>
    </div>
  </div>
  <div id="main-content" class="main-content editor-only">
    <div id="editor-wrapper" class="editor-wrapper"><div class="loading">Loading editor...</div></div>
    <div id="preview" class="preview"></div>
  </div>
  <div class="status-bar">
    <div class="status-left">
      <span id="status-file">No file loaded</span>
      <span id="status-dirty" class="hidden" title="Unsaved changes">*</span>
      <span id="voice-status" class="hidden"><span class="voice-dot"></span><span id="voice-status-text">Recording</span></span>
    </div>
    <div class="status-right">
      <span id="status-mode">markdown</span>
      <span id="status-position">Ln 1, Col 1</span>
    </div>
  </div>
</div>
<div id="context-menu" class="context-menu">${menuMarkup()}</div>
`;
