// Markdown to sanitised nodes for a preview, block by block: marked with a code-block
// renderer, then DOMPurify with the element's own rules.
import { highlightCode } from './code-highlight.js';
import { configurePreviewMarkdown } from './preview-markdown.js';

// The preview is rebuilt on every keystroke while nearly all code blocks stay the same, and
// automatic detection tries every language; highlighting is pure, so results are reused.
const HIGHLIGHT_CACHE_LIMIT = 512;

// The tree DOMPurify builds from |html| before it sanitises: the body of a whole-document
// parse, which drops leading whitespace, so that is put back.
function parseAsSanitiserDoes(html) {
  const body = new DOMParser().parseFromString(html, 'text/html').body;
  const leading = /^[\r\n\t ]+/.exec(html);
  if (leading) body.insertBefore(body.ownerDocument.createTextNode(leading[0]), body.firstChild);
  return body;
}

// Whether HTML written in the text reaches the markup: an html token anywhere, in lists and
// table cells too. (marked.walkTokens concatenates arrays at every token, which costs more
// than the lexing on a long document.)
function writesHtml(tokens) {
  for (const token of tokens) {
    if (token.type === 'html') return true;
    for (const children of [token.tokens, token.items, token.header, ...(token.rows ?? [])]) {
      if (children && writesHtml(children)) return true;
    }
  }
  return false;
}

// A top-level node's identity when blocks are reused. Serialisations of different trees can
// coincide, so a hit is confirmed with isEqualNode.
function markupOf(node) {
  return node.nodeType === Node.ELEMENT_NODE ? node.outerHTML : `#${node.nodeType} ${node.nodeValue}`;
}

// |purifyOptions| are DOMPurify's settings, |restrictElement| (optional) is applied to each
// element once its attributes are sanitised, and |codeBlock(code, info, highlight)| writes a
// fenced block, where |highlight(code, info)| is highlight.js's markup for it.
export function createMarkdownRenderer({
  marked, hljs, DOMPurify, purifyOptions, restrictElement, codeBlock,
}) {
  // An instance of its own, so that the element's rules apply to the preview and nowhere
  // else; the hook sees each element on every render path.
  const purify = DOMPurify(window);
  if (restrictElement) purify.addHook('afterSanitizeAttributes', restrictElement);
  // The sanitised nodes themselves: no second parse of serialised markup.
  const fragmentOptions = { ...purifyOptions, RETURN_DOM_FRAGMENT: true };
  const inPlaceOptions = { ...purifyOptions, IN_PLACE: true };
  const highlighted = new Map();
  const highlightBlock = (code, info) => {
    const key = `${info ?? ''}\u0000${code}`;
    let html = highlighted.get(key);
    if (html === undefined) {
      if (highlighted.size >= HIGHLIGHT_CACHE_LIMIT) highlighted.clear();
      html = highlightCode(hljs, code, info);
      highlighted.set(key, html);
    }
    return html;
  };

  // Blocks keep their nodes in a document of their own, so that no parse's document stays
  // reachable through them.
  const blockDocument = document.implementation.createHTMLDocument('');

  // Sanitises |fresh| blocks in one pass: |holder| holds a wrapper of each block's unsanitised
  // nodes, in order. A node's sanitising depends only on itself, its subtree and the namespace
  // of its parent, which is HTML for the wrapper as for the body; elements that are dropped
  // leave their content in the wrapper, where the whole document would have it, between the
  // same neighbours.
  const sanitiseWrapped = (fresh, holder) => {
    purify.sanitize(holder, inPlaceOptions);
    fresh.forEach((block, i) => {
      block.clean = blockDocument.createDocumentFragment();
      block.clean.append(...holder.children[i].childNodes);
    });
  };

  // Blocks from the parse of the whole markup: one for each top-level node, known by its
  // markup and its tree.
  const blocksOfNodes = (html, reuse) => {
    const known = new Map(reuse.filter(block => block.raw).map(block => [block.key, block]));
    const fresh = [];
    const result = [];
    for (const node of parseAsSanitiserDoes(html).childNodes) {
      const key = markupOf(node);
      let block = known.get(key);
      if (!block || !block.raw.isEqualNode(node)) {
        block = { key, raw: blockDocument.importNode(node, true), clean: null };
        known.set(key, block);
        fresh.push(block);
      }
      result.push(block);
    }
    if (fresh.length > 0) {
      const holder = blockDocument.createElement('div');
      for (const block of fresh) holder.appendChild(blockDocument.createElement('div')).append(block.raw.cloneNode(true));
      sanitiseWrapped(fresh, holder);
    }
    return result;
  };

  // Blocks of a document whose markup marked wrote all by itself: one for each top-level
  // token, known by its markup. Such markup is balanced and leaves the parser as it found it,
  // so each token's markup parses alone into the nodes it gives in the whole document, and no
  // parse of the whole is needed. A key here is markup to parse, there the serialisation of a
  // parsed node, so neither kind of block is reused as the other.
  const blocksOfTokens = (tokens, reuse) => {
    const known = new Map(reuse.filter(block => !block.raw).map(block => [block.key, block]));
    const fresh = [];
    const result = [];
    for (const token of tokens) {
      const key = marked.parser([token]);
      if (key === '') continue;
      let block = known.get(key);
      if (!block) {
        block = { key, clean: null };
        known.set(key, block);
        fresh.push(block);
      }
      result.push(block);
    }
    if (fresh.length > 0) {
      const holder = blockDocument.createElement('div');
      holder.innerHTML = fresh.map(block => `<div>${block.key}</div>`).join('');
      sanitiseWrapped(fresh, holder);
    }
    return result;
  };

  return {
    configure() {
      configurePreviewMarkdown(marked, (code, info) => codeBlock(code, info, highlightBlock));
    },
    // The whole document sanitised in one pass, as a fragment of nodes.
    renderFragment(text) {
      return purify.sanitize(marked.parse(text), fragmentOptions);
    },
    // The same nodes as blocks, each with |clean|, a fragment of its sanitised nodes (to be
    // cloned, never inserted). A block of |reuse| (blocks of an earlier render) that recurs is
    // returned again as the same object, not sanitised again, so after a keystroke only the
    // edited blocks are sanitised.
    renderBlocks(text, reuse = []) {
      const tokens = marked.lexer(text);
      const earlier = Array.from(reuse);
      // Top-level text runs are joined into one paragraph by the parser; marked makes none, but
      // a token's markup would not be its own then.
      const ownMarkup = !writesHtml(tokens) && !tokens.some(token => token.type === 'text');
      return ownMarkup ? blocksOfTokens(tokens, earlier) : blocksOfNodes(marked.parser(tokens), earlier);
    },
  };
}
