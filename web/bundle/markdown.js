// Markdown to sanitised HTML for the preview: marked with a highlight.js code-block renderer,
// then DOMPurify, which also lets embedded iframes (videos, maps) through.

const PURIFY_OPTIONS = {
  ADD_TAGS: ['iframe'],
  ADD_ATTR: ['allow', 'allowfullscreen', 'frameborder', 'scrolling'],
};

function escapeAttribute(text) {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// Uses the named language when highlight.js knows it, detection otherwise.
function highlightBlock(hljs, code, info) {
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
  let configured = false;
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
            return `<pre><code class="${cls}">${highlightBlock(hljs, code, info)}</code></pre>\n`;
          },
        },
      });
    },
    render(text) {
      return DOMPurify.sanitize(marked.parse(text), PURIFY_OPTIONS);
    },
  };
}
