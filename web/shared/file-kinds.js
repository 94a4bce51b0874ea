// What a file's path decides in both editor variants: its extension, whether it is Markdown,
// and the editor's language mode.

// The text after the last ".", lower-cased; a path without "." is its own extension.
export function extensionOf(path) {
  return path.slice(path.lastIndexOf('.') + 1).toLowerCase();
}

export function isMarkdownPath(path) {
  const ext = extensionOf(path);
  return ext === 'md' || ext === 'markdown';
}

const MODES = {
  md: 'markdown', markdown: 'markdown',
  html: 'htmlmixed', htm: 'htmlmixed',
  go: 'go', v: 'go',
  rs: 'rust',
  css: 'css',
  yaml: 'yaml', yml: 'yaml',
  toml: 'toml',
  json: { name: 'javascript', json: true },
  js: 'javascript', jsx: 'javascript', ts: 'javascript', tsx: 'javascript',
};

// The value for the editor's "mode" option; Markdown for anything not listed.
export function editorModeFor(path) {
  const ext = extensionOf(path);
  return Object.hasOwn(MODES, ext) ? MODES[ext] : 'markdown';
}
