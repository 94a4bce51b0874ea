// Turns the document into the preview pane's markup, by the kind of file, and draws diagrams.
import { highlightLanguageFor, isHtmlPath, isMarkdownPath } from './languages.js';

export function escapeHtml(text) {
  return text.replace(/[&<>"']/g, c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function mermaidOptions(dark) {
  // "strict" is the library's default; it is stated so that no later change loosens it.
  return { startOnLoad: false, theme: dark ? 'dark' : 'default', securityLevel: 'strict' };
}

function highlightBlock(hljs, code, info) {
  if (info && hljs.getLanguage(info)) {
    try {
      return hljs.highlight(code, { language: info }).value;
    } catch {
      // fall through to detection
    }
  }
  return hljs.highlightAuto(code).value;
}

// marked's options are global to the page, so one configuration serves every element.
const k_configured = new WeakSet();

export function configureMarked(marked, hljs) {
  if (k_configured.has(marked)) return;
  k_configured.add(marked);
  marked.use({
    gfm: true,
    breaks: true,
    renderer: {
      code(code, info) {
        // Escaped, so the div's text is exactly the diagram source that is drawn from it.
        if (info === 'mermaid') return '<div class="mermaid">' + escapeHtml(code) + '</div>';
        const cls = 'hljs ' + (info ? 'language-' + escapeHtml(info) : '');
        return '<pre><code class="' + cls + '">' + highlightBlock(hljs, code, info) + '</code></pre>';
      },
    },
  });
}

const plainText = text => '<pre><code>' + escapeHtml(text) + '</code></pre>';

// The pane's markup for |text| as the file at |path|; escaped text while the needed libraries
// are still missing.
export function previewMarkup(text, path) {
  const { marked, DOMPurify, hljs } = window;
  if (isMarkdownPath(path)) {
    if (!marked || !DOMPurify) return plainText(text);
    return DOMPurify.sanitize(marked.parse(text), { ADD_TAGS: ['div'], ADD_ATTR: ['class'] });
  }
  if (isHtmlPath(path)) return DOMPurify ? DOMPurify.sanitize(text) : plainText(text);
  if (!hljs) return plainText(text);
  const language = highlightLanguageFor(path);
  const value = hljs.getLanguage(language) ? hljs.highlight(text, { language }).value
                                           : hljs.highlightAuto(text).value;
  return '<pre><code class="hljs">' + value + '</code></pre>';
}

// Draws the pane's diagrams one after another; stops early once |isCurrent| says the pane
// has been rendered again, since those elements are no longer shown.
export async function drawDiagrams(pane, dark, isCurrent) {
  const { mermaid } = window;
  const blocks = [...pane.querySelectorAll('.mermaid')];
  if (!mermaid || blocks.length === 0) return;
  mermaid.initialize(mermaidOptions(dark));
  for (const [index, block] of blocks.entries()) {
    if (!isCurrent()) return;
    const id = 'mermaid-' + Date.now() + '-' + index;
    try {
      const { svg, bindFunctions } = await mermaid.render(id, block.textContent);
      block.innerHTML = svg;
      bindFunctions?.(block);
    } catch (error) {
      // A failed drawing can leave its scratch element in the document.
      document.getElementById('d' + id)?.remove();
      const failure = document.createElement('pre');
      failure.className = 'mermaid-error';
      failure.textContent = 'Mermaid error: ' + (error?.message ?? String(error));
      block.replaceWith(failure);
    }
  }
}
