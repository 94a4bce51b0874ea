// Markdown to sanitised HTML for the preview: marked with a highlight.js code-block renderer,
// then DOMPurify, which also lets iframes of other sites (videos, maps) through.
import { restrictFrame } from './embedded-frames.js';

const PURIFY_OPTIONS = {
  ADD_TAGS: ['iframe'],
  ADD_ATTR: ['allow', 'allowfullscreen', 'frameborder', 'scrolling'],
};
// The sanitised nodes themselves: no second parse of serialised markup.
const PURIFY_FRAGMENT_OPTIONS = { ...PURIFY_OPTIONS, RETURN_DOM_FRAGMENT: true };
const PURIFY_IN_PLACE_OPTIONS = { ...PURIFY_OPTIONS, IN_PLACE: true };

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

// The tree DOMPurify builds from |html| before it sanitises: the body of a whole-document
// parse, which drops leading whitespace, so that is put back.
function parseAsSanitiserDoes(html) {
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  const leading = /^[\r\n\t ]+/.exec(html);
  if (leading) body.insertBefore(body.ownerDocument.createTextNode(leading[0]), body.firstChild);
  return body;
}

// A top-level node's identity when blocks are reused. Serialisations of different trees can
// coincide, so a hit is confirmed with isEqualNode.
function markupOf(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.outerHTML : `#${node.nodeType} ${node.nodeValue}`;
}

export function createMarkdownRenderer({ marked, hljs, DOMPurify }) {
  // An instance of its own, so that the frame rules apply to the preview and nowhere else;
  // the hook sees each element once its attributes are sanitised, on every render path.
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

  // Blocks keep their nodes in a document of their own, so that no parse's document stays
  // reachable through them.
  const blockDocument = document.implementation.createHTMLDocument('');

  // Sanitises the blocks in one pass, each top-level node in a wrapper of its own. A node's
  // sanitising depends only on itself, its subtree and the namespace of its parent, which is
  // HTML for the wrapper as for the body; elements that are dropped leave their content in
  // the wrapper, where the whole document would have it, between the same neighbours.
  const sanitiseBlocks = fresh => {
    const holder = blockDocument.createElement('div');
    for (const block of fresh) holder.appendChild(blockDocument.createElement('div')).append(block.raw.cloneNode(true));
    purify.sanitize(holder, PURIFY_IN_PLACE_OPTIONS);
    fresh.forEach((block, i) => {
      block.clean = blockDocument.createDocumentFragment();
      block.clean.append(...holder.children[i].childNodes);
    });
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
    // The whole document sanitised in one pass, as a fragment of nodes.
    renderFragment(text) {
      return purify.sanitize(marked.parse(text), PURIFY_FRAGMENT_OPTIONS);
    },
    // The same nodes as blocks: one for each top-level node of the converted markup, with
    // |clean|, a fragment of its sanitised nodes (to be cloned, never inserted). A block of
    // |reuse| (blocks of an earlier render) whose markup recurs is returned again as the same
    // object, not sanitised again, so after a keystroke only the edited blocks are sanitised.
    renderBlocks(text, reuse = []) {
      const known = new Map(Array.from(reuse, block => [block.key, block]));
      const fresh = [];
      const result = [];
      for (const node of parseAsSanitiserDoes(marked.parse(text)).childNodes) {
        const key = markupOf(node);
        let block = known.get(key);
        if (!block || !block.raw.isEqualNode(node)) {
          block = { key, raw: blockDocument.importNode(node, true), clean: null };
          known.set(key, block);
          fresh.push(block);
        }
        result.push(block);
      }
      if (fresh.length > 0) sanitiseBlocks(fresh);
      return result;
    },
  };
}
