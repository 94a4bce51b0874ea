// Loads the editor's libraries from the public CDN into the page, once per page where possible.
// Made by web/build.mjs from package-lock.json: see web/library-versions.mjs.
import versions from 'library-versions';

const k_cdnjs = 'https://cdnjs.cloudflare.com/ajax/libs/';
const k_codemirror = k_cdnjs + 'codemirror/' + versions.codemirror + '/';
const k_highlight = k_cdnjs + 'highlight.js/' + versions['highlight.js'] + '/';

export const k_style_sheets = [
  { href: k_codemirror + 'codemirror.min.css' },
  { href: k_codemirror + 'theme/dracula.min.css' },
  { href: k_codemirror + 'theme/eclipse.min.css' },
  { href: k_highlight + 'styles/github.min.css', id: 'hljs-light' },
  { href: k_highlight + 'styles/github-dark.min.css', id: 'hljs-dark' },
];

const k_scripts = [
  { global: 'CodeMirror', src: k_codemirror + 'codemirror.min.js' },
  { global: 'marked', src: k_cdnjs + 'marked/' + versions.marked + '/marked.min.js' },
  { global: 'hljs', src: k_highlight + 'highlight.min.js' },
  // mermaid comes from the npm mirror, which carries every published release byte for byte:
  // the pinned patch release, since earlier ones run script from diagram labels.
  { global: 'mermaid', src: 'https://cdn.jsdelivr.net/npm/mermaid@' + versions.mermaid + '/dist/mermaid.min.js' },
  { global: 'DOMPurify', src: k_cdnjs + 'dompurify/' + versions.dompurify + '/purify.min.js' },
];

const k_simple_mode = k_codemirror + 'addon/mode/simple.min.js';
const k_modes = ['markdown', 'htmlmixed', 'xml', 'css', 'javascript', 'go', 'rust', 'yaml', 'toml'];

// One promise per script address, shared by every element of the page: a script that another
// element asked for but that is still on its way must be waited for, not taken as loaded.
const k_script_loads = new Map();

function waitForScript(script) {
  return new Promise((resolve, reject) => {
    script.addEventListener('load', () => resolve(), { once: true });
    script.addEventListener('error', () => reject(new Error('Failed to load ' + script.src)), { once: true });
  });
}

function loadScript(src) {
  let load = k_script_loads.get(src);
  if (load) return load;
  const present = [...document.scripts].find(s => s.src === src);
  if (present) {
    load = waitForScript(present);
  } else {
    const script = document.createElement('script');
    script.src = src;
    load = waitForScript(script);
    document.head.appendChild(script);
    // A failed request may be tried again by a later connection, so its element must go too.
    load.catch(() => {
      script.remove();
      k_script_loads.delete(src);
    });
  }
  k_script_loads.set(src, load);
  return load;
}

export function attachStyleSheets(root) {
  return k_style_sheets.map(({ href, id }) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    if (id) link.id = id;
    k_sheet_loads.set(link, new Promise(resolve => {
      link.addEventListener('load', resolve, { once: true });
      link.addEventListener('error', resolve, { once: true });
    }));
    root.appendChild(link);
    return link;
  });
}

// Resolves once every sheet has loaded or failed: the editor measures itself when it is built,
// so its sheet must apply by then. A missing sheet only costs looks.
const k_sheet_loads = new WeakMap();

export function styleSheetsSettled(links) {
  return Promise.all(links.map(link => k_sheet_loads.get(link)));
}

// Resolves when every library is there; rejects when one of them could not be loaded.
export async function loadLibraries() {
  await Promise.all(k_scripts.filter(({ global }) => window[global] === undefined)
                             .map(({ src }) => loadScript(src)));
}

export async function loadEditorModes() {
  const { CodeMirror } = window;
  if (typeof CodeMirror.defineSimpleMode !== 'function') {
    try {
      await loadScript(k_simple_mode);
    } catch {
      console.warn('Could not load simple-mode addon');
    }
  }
  await Promise.all(k_modes.filter(name => !CodeMirror.modes[name]).map(async name => {
    try {
      await loadScript(k_codemirror + 'mode/' + name + '/' + name + '.min.js');
    } catch {
      console.warn('Could not load mode: ' + name);
    }
  }));
}
