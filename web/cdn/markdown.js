// The CDN element's Markdown preview, from the page's libraries: highlighted code blocks,
// diagrams left as their source for drawDiagrams, and DOMPurify's rules with no frames.
import { codeBlockMarkup } from '../shared/code-highlight.js';
import { escapeHtml } from '../shared/escape-html.js';
import { createMarkdownRenderer } from '../shared/markdown-blocks.js';

const k_purify_options = { ADD_TAGS: ['div'], ADD_ATTR: ['class'] };

// One for the page, made once the libraries are there: marked's options are page-wide.
let k_markdown = null;

// The Markdown renderer of the page's libraries, or null while one of them is missing.
export function markdownRenderer() {
  const { marked, DOMPurify, hljs } = window;
  if (!k_markdown && marked && DOMPurify && hljs) {
    k_markdown = createMarkdownRenderer({
      marked, hljs, DOMPurify,
      purifyOptions: k_purify_options,
      // A diagram's source is escaped, so the div's text is exactly the source drawn from it.
      codeBlock: (code, info, highlight) => (info === 'mermaid'
        ? '<div class="mermaid">' + escapeHtml(code) + '</div>'
        : codeBlockMarkup(info, highlight(code, info))),
    });
    k_markdown.configure();
  }
  return k_markdown;
}
