// The element's own style sheet, in the colours of the dark or the light mode.

const k_palettes = {
  dark: {
    background: '#212529', bar: '#343a40', menu: '#343a40', border: '#495057',
    button: '#495057', text: '#ffffff', buttonHover: '#5a6268', buttonPressed: '#6c757d',
    itemHover: '#495057', muted: '#adb5bd', codeBlock: '#0d1117', diagram: '#1e1e1e',
    diagramError: '#2c1215',
  },
  light: {
    background: '#ffffff', bar: '#f8f9fa', menu: '#ffffff', border: '#dee2e6',
    button: '#ffffff', text: '#212529', buttonHover: '#e9ecef', buttonPressed: '#dee2e6',
    itemHover: '#e9ecef', muted: '#6c757d', codeBlock: '#f6f8fa', diagram: '#ffffff',
    diagramError: '#f8d7da',
  },
};

const k_primary = '#0d6efd';
const k_danger = '#dc3545';

export function elementStyles(dark) {
  const c = k_palettes[dark ? 'dark' : 'light'];
  return `
:host {
  display: block;
  height: 100%;
  font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif;
}
.editor-container {
  display: flex; flex-direction: column; height: 100%; box-sizing: border-box;
  border: 1px solid var(--bs-border-color, ${c.border}); border-radius: 0.375rem; overflow: hidden;
  background: ${c.background}; color: ${c.text};
}
.toolbar {
  display: flex; align-items: center; gap: 4px; padding: 4px 8px; flex: none;
  background: ${c.bar}; border-bottom: 1px solid ${c.border};
}
.toolbar-group { display: flex; gap: 4px; position: relative; }
.toolbar-separator { width: 1px; align-self: stretch; margin: 0 4px; background: ${c.border}; }
.btn {
  padding: 2px 10px; font: inherit; font-size: 13px; line-height: 1.5; cursor: pointer;
  color: ${c.text}; background: ${c.button}; border: 1px solid ${c.border}; border-radius: 0.25rem;
}
.btn:hover { background: ${c.buttonHover}; }
.btn:active { background: ${c.buttonPressed}; }
.btn.active { background: ${k_primary}; border-color: ${k_primary}; color: #ffffff; }
.btn-primary { background: ${k_primary}; border-color: ${k_primary}; color: #ffffff; }
.btn-primary:hover { background: #0b5ed7; border-color: #0a58ca; }
.btn.recording {
  background: ${k_danger}; border-color: ${k_danger}; color: #ffffff; animation: pulse 1.5s infinite;
}
.btn.recording:hover { background: #bb2d3b; border-color: #b02a37; }
@keyframes pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.7; } }
.dropdown, .context-menu {
  display: none; padding: 4px 0; font-size: 13px;
  background: ${c.menu}; color: ${c.text}; border: 1px solid ${c.border}; border-radius: 0.375rem;
  box-shadow: 0 4px 12px rgba(0, 0, 0, 0.2);
}
.dropdown { position: absolute; top: 100%; left: 0; margin-top: 2px; min-width: 150px; z-index: 1000; }
.dropdown.open, .context-menu.open { display: block; }
.dropdown-item, .menu-item { padding: 4px 12px; cursor: pointer; white-space: nowrap; }
.dropdown-item:hover, .menu-item:hover { background: ${c.itemHover}; }
.dropdown-item.active { color: ${k_primary}; font-weight: 600; }
.context-menu { position: fixed; min-width: 180px; z-index: 10000; }
.menu-divider { height: 1px; margin: 4px 0; background: ${c.border}; }
.menu-heading { padding: 4px 12px; font-size: 11px; text-transform: uppercase; color: ${c.muted}; }
.main-content { display: flex; flex: 1; min-height: 0; }
.editor-wrapper { flex: 1; min-width: 0; position: relative; overflow: hidden; }
.editor-wrapper .CodeMirror { height: 100%; font-size: 14px; }
.loading { padding: 1rem; color: ${c.muted}; }
.preview {
  flex: 1; min-width: 0; overflow: auto; padding: 1rem; box-sizing: border-box;
  background: ${c.background}; color: ${c.text}; border-left: 1px solid ${c.border};
}
.main-content.editor-only .preview { display: none; }
.preview h1, .preview h2, .preview h3 { margin: 1em 0 0.5em; }
.preview a { color: ${k_primary}; }
.preview code { font-family: 'Fira Code', monospace; background: ${c.bar}; padding: 0.1em 0.3em; border-radius: 3px; }
.preview pre { background: ${c.bar}; padding: 1em; border-radius: 4px; overflow-x: auto; }
.preview pre code { padding: 0; background: none; }
.preview pre code.hljs { background: ${c.codeBlock}; padding: 1em; display: block; margin: -1em; }
.preview blockquote { margin: 0; padding-left: 1em; border-left: 4px solid ${c.border}; color: ${c.muted}; }
.preview table { border-collapse: collapse; width: 100%; }
.preview th, .preview td { border: 1px solid ${c.border}; padding: 8px; text-align: left; }
.preview th { background: ${c.bar}; }
.preview .mermaid { background: ${c.diagram}; padding: 1em; border-radius: 4px; text-align: center; }
.preview .mermaid-error { background: ${c.diagramError}; color: ${k_danger}; white-space: pre-wrap; }
.status-bar {
  display: flex; justify-content: space-between; gap: 12px; padding: 2px 8px; flex: none;
  font-size: 12px; background: ${c.bar}; color: ${c.muted}; border-top: 1px solid ${c.border};
}
.status-left, .status-right { display: flex; align-items: center; gap: 12px; min-width: 0; }
#status-file { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#status-file.success { color: #198754; }
#status-file.error { color: ${k_danger}; }
#status-dirty { color: #ffc107; font-weight: bold; }
#status-dirty.hidden, #voice-status.hidden { display: none; }
#voice-status { display: flex; align-items: center; gap: 4px; }
.voice-dot {
  width: 8px; height: 8px; border-radius: 50%; background: ${k_danger}; animation: pulse 1.5s infinite;
}
`;
}
