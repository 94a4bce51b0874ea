// Turns the document into the preview pane's markup, by the kind of file, and draws diagrams.
import { highlightCode } from '../shared/code-highlight.js';
import { escapeHtml } from '../shared/escape-html.js';
import { highlightLanguageFor, isHtmlPath, isMarkdownPath } from './languages.js';

export function mermaidOptions(dark) {
  // "strict" is the library's default; it is stated so that no later change loosens it.
  return { startOnLoad: false, theme: dark ? 'dark' : 'default', securityLevel: 'strict' };
}

const plainText = text => '<pre><code>' + escapeHtml(text) + '</code></pre>';

// The pane's markup for |text| as the file at |path| when that is not Markdown (see
// markdown.js); escaped text while the needed libraries are still missing.
export function previewMarkup(text, path) {
  const { DOMPurify, hljs } = window;
  if (isMarkdownPath(path)) return plainText(text);
  if (isHtmlPath(path)) return DOMPurify ? DOMPurify.sanitize(text) : plainText(text);
  if (!hljs) return plainText(text);
  return '<pre><code class="hljs">' + highlightCode(hljs, text, highlightLanguageFor(path)) + '</code></pre>';
}

// Draws the pane's diagrams not drawn yet, one after another; stops early once |isCurrent|
// says the pane has been rendered again, since a later drawing takes the rest over.
export async function drawDiagrams(pane, dark, isCurrent) {
  const { mermaid } = window;
  // A drawn diagram holds its picture; one still to draw, only its source as text.
  const blocks = [...pane.querySelectorAll('.mermaid')].filter(block => block.firstElementChild === null);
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
