// What a file's path decides: the editor's language mode, whether it is Markdown (and so can
// have a preview), and the content type announced when the RPC file service creates it.

import { editorModeFor, extensionOf, isMarkdownPath } from '../shared/file-kinds.js';

export { editorModeFor, extensionOf, isMarkdownPath };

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
