// What a file's path decides: the editor's language mode, whether it is Markdown (and so can
// have a preview), and the content type announced when the RPC file service creates it.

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

export function editorModeFor(path) {
  return Object.hasOwn(MODES, extensionOf(path)) ? MODES[extensionOf(path)] : 'markdown';
}

const CONTENT_TYPES = {
  md: 'text/markdown', markdown: 'text/markdown',
  html: 'text/html', htm: 'text/html',
  css: 'text/css',
  js: 'text/javascript',
  json: 'application/json',
  yaml: 'text/yaml', yml: 'text/yaml',
  toml: 'text/toml',
};

export function contentTypeFor(path) {
  return Object.hasOwn(CONTENT_TYPES, extensionOf(path)) ? CONTENT_TYPES[extensionOf(path)] : 'text/plain';
}

// The last segment after the last "/".
export function fileNameOf(path) {
  return path.slice(path.lastIndexOf('/') + 1);
}
