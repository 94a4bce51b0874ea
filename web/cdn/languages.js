// What a path's extension decides: the editor mode, the preview kind and the highlighter language.

export function extensionOf(path) {
  const dot = path.lastIndexOf('.');
  return (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
}

export const isMarkdownPath = path => ['md', 'markdown'].includes(extensionOf(path));
export const isHtmlPath = path => ['html', 'htm'].includes(extensionOf(path));

const k_editor_modes = {
  md: 'markdown', markdown: 'markdown',
  html: 'htmlmixed', htm: 'htmlmixed',
  go: 'go', v: 'go',
  rs: 'rust',
  css: 'css',
  yaml: 'yaml', yml: 'yaml',
  toml: 'toml',
  js: 'javascript', jsx: 'javascript', ts: 'javascript', tsx: 'javascript',
};

// The value for the editor's "mode" option.
export function editorModeFor(path) {
  const ext = extensionOf(path);
  if (ext === 'json') return { name: 'javascript', json: true };
  return k_editor_modes[ext] || 'markdown';
}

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
