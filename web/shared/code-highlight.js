// Highlighted code in the previews: the language rule, and the markup of a fenced block.
import { escapeHtml } from './escape-html.js';

// Highlighted markup for |code|: in |language| when highlight.js knows it, by automatic
// detection otherwise, or when highlighting in the named language throws.
export function highlightCode(hljs, code, language) {
  if (language && hljs.getLanguage(language)) {
    try {
      return hljs.highlight(code, { language }).value;
    } catch {
      // Fall through to detection.
    }
  }
  return hljs.highlightAuto(code).value;
}

// A fenced block: one code element in a pre, whose class is "hljs " and, with an info string,
// "language-" and the info string.
export function codeBlockMarkup(info, highlighted) {
  const cls = 'hljs ' + (info ? 'language-' + escapeHtml(info) : '');
  return `<pre><code class="${cls}">${highlighted}</code></pre>`;
}
