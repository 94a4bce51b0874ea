// Markdown to sanitised HTML for the preview: marked with a highlight.js code-block renderer,
// then DOMPurify, which also lets iframes of other sites (videos, maps) through.
import { restrictFrame } from './embedded-frames.js';

const PURIFY_OPTIONS = {
  ADD_TAGS: ['iframe'],
  ADD_ATTR: ['allow', 'allowfullscreen', 'frameborder', 'scrolling'],
};
// The sanitised nodes themselves: no second parse of serialised markup.
const PURIFY_FRAGMENT_OPTIONS = { ...PURIFY_OPTIONS, RETURN_DOM_FRAGMENT: true };

// The preview is rebuilt on every keystroke while nearly all code blocks stay the same, and
// automatic detection tries every language; highlighting is pure, so results are reused.
const HIGHLIGHT_CACHE_LIMIT = 512;

function escapeAttribute(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Uses the named language when highlight.js knows it, detection otherwise.
function highlightUncached(hljs, code, info) {
  if (info && hljs.getLanguage(info)) {
    try {
      return hljs.highlight(code, { language: info }).value;
    } catch {
      // Fall through to detection.
    }
  }
  return hljs.highlightAuto(code).value;
}

export function createMarkdownRenderer({ marked, hljs, DOMPurify }) {
  // An instance of its own, so that the frame rules apply to the preview and nowhere else;
  // the hook sees each element once its attributes are sanitised, on both render paths.
  const purify = DOMPurify(window);
  purify.addHook('afterSanitizeAttributes', restrictFrame);
  let configured = false;
  const highlighted = new Map();
  const highlightBlock = (code, info) => {
    const key = `${info ?? ''}\u0000${code}`;
    let html = highlighted.get(key);
    if (html === undefined) {
      if (highlighted.size >= HIGHLIGHT_CACHE_LIMIT) highlighted.clear();
      html = highlightUncached(hljs, code, info);
      highlighted.set(key, html);
    }
    return html;
  };
  return {
    // marked's options are page-wide, so they are set once however many elements there are.
    configure() {
      if (configured) return;
      configured = true;
      marked.use({
        gfm: true,
        breaks: true,
        renderer: {
          code(code, info) {
            const cls = 'hljs ' + (info ? `language-${escapeAttribute(info)}` : '');
            return `<pre><code class="${cls}">${highlightBlock(code, info)}</code></pre>\n`;
          },
        },
      });
    },
    // Sanitised markup as a string.
    render(text) {
      return purify.sanitize(marked.parse(text), PURIFY_OPTIONS);
    },
    // The same, as a fragment of this document's nodes.
    renderFragment(text) {
      return purify.sanitize(marked.parse(text), PURIFY_FRAGMENT_OPTIONS);
    },
  };
}
