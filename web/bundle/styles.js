// The element's style sheet. Everything lives in the shadow root, so the library sheets are
// carried as text and put in front of the element's own rules.

const PALETTES = {
  dark: {
    previewBorder: '#444', previewBackground: '#1e1e1e', previewText: '#d4d4d4',
    codeBackground: '#2d2d2d', quoteBorder: '#555', quoteText: '#aaa', cellBorder: '#444', link: '#6cb6ff',
  },
  light: {
    previewBorder: '#ddd', previewBackground: '#fff', previewText: '#333',
    codeBackground: '#f5f5f5', quoteBorder: '#ddd', quoteText: '#666', cellBorder: '#ddd', link: '#0366d6',
  },
};

function ownRules(c) {
  return `
:host { display: block; width: 100%; height: 100%; }
.container { display: flex; flex-direction: row; width: 100%; height: 100%; overflow: hidden; }
.editor-pane, .preview-pane { flex: 1 1 0; min-width: 0; height: 100%; }
.editor-pane { overflow: hidden; }
.preview-pane {
  overflow: auto; padding: 1rem; border-left: 1px solid ${c.previewBorder};
  background: ${c.previewBackground}; color: ${c.previewText};
}
.preview-pane.hidden { display: none; }
.CodeMirror { height: 100% !important; font-family: 'Fira Code', 'Monaco', 'Menlo', monospace; font-size: 14px; }
.preview-pane h1, .preview-pane h2, .preview-pane h3 { margin-top: 1em; margin-bottom: 0.5em; }
.preview-pane pre { padding: 1em; border-radius: 4px; overflow-x: auto; background: ${c.codeBackground}; }
.preview-pane code { font-family: 'Fira Code', monospace; }
.preview-pane blockquote { border-left: 4px solid ${c.quoteBorder}; margin: 0; padding-left: 1em; color: ${c.quoteText}; }
.preview-pane table { border-collapse: collapse; width: 100%; }
.preview-pane th, .preview-pane td { border: 1px solid ${c.cellBorder}; padding: 8px; text-align: left; }
.preview-pane a { color: ${c.link}; }
`;
}

// |sheets| holds the library sheets as text: codemirror, dracula, eclipse, github, githubDark.
export function editorStyleSheet(sheets, dark) {
  return [
    sheets.codemirror,
    sheets.dracula,
    sheets.eclipse,
    ownRules(dark ? PALETTES.dark : PALETTES.light),
    dark ? sheets.githubDark : sheets.github,
  ].join('\n');
}
