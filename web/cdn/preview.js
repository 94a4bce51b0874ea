// Turns the document into the preview pane's markup, by the kind of file, and draws diagrams.
import { codeBlockMarkup, highlightCode } from '../shared/code-highlight.js';
import { escapeHtml } from '../shared/escape-html.js';
import { configurePreviewMarkdown } from '../shared/preview-markdown.js';
import { highlightLanguageFor, isHtmlPath, isMarkdownPath } from './languages.js';

export function mermaidOptions(dark) {
  // "strict" is the library's default; it is stated so that no later change loosens it.
  return { startOnLoad: false, theme: dark ? 'dark' : 'default', securityLevel: 'strict' };
}

export function configureMarked(marked, hljs) {
  configurePreviewMarkdown(marked, (code, info) =>
    // Escaped, so the div's text is exactly the diagram source that is drawn from it.
    info === 'mermaid' ? '<div class="mermaid">' + escapeHtml(code) + '</div>'
                       : codeBlockMarkup(info, highlightCode(hljs, code, info)));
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
  return '<pre><code class="hljs">' + highlightCode(hljs, text, highlightLanguageFor(path)) + '</code></pre>';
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
