// What a path's extension decides: the editor mode, the preview kind and the highlighter language.

import { editorModeFor, extensionOf, isMarkdownPath } from '../shared/file-kinds.js';

export { editorModeFor, extensionOf, isMarkdownPath };
export const isHtmlPath = path => ['html', 'htm'].includes(extensionOf(path));

export function modeNameFor(path) {
  const mode = editorModeFor(path);
  return typeof mode === 'string' ? mode : mode.name;
}

const k_highlight_languages = {
  js: 'javascript', jsx: 'javascript',
  ts: 'typescript', tsx: 'typescript',
  py: 'python',
  rb: 'ruby',
  rs: 'rust',
  go: 'go', v: 'go',
  java: 'java',
  cpp: 'cpp',
  c: 'c',
  cs: 'csharp',
  css: 'css',
  html: 'html', htm: 'html',
  xml: 'xml',
  json: 'json',
  yaml: 'yaml', yml: 'yaml',
  toml: 'toml',
  sh: 'bash', bash: 'bash',
  sql: 'sql',
  md: 'markdown',
};

// Unlisted extensions are tried as language names themselves.
export function highlightLanguageFor(path) {
  const ext = extensionOf(path);
  return Object.hasOwn(k_highlight_languages, ext) ? k_highlight_languages[ext] : ext;
}
