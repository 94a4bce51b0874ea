// The bundle's Markdown preview: highlighted code blocks, and DOMPurify's rules with iframes of
// other sites (videos, maps) let through.
import { codeBlockMarkup } from '../shared/code-highlight.js';
import { createMarkdownRenderer as createBlockRenderer } from '../shared/markdown-blocks.js';
import { restrictFrame } from './embedded-frames.js';

const PURIFY_OPTIONS = {
  ADD_TAGS: ['iframe'],
  ADD_ATTR: ['allow', 'allowfullscreen', 'frameborder', 'scrolling'],
};

export function createMarkdownRenderer({ marked, hljs, DOMPurify }) {
  return createBlockRenderer({
    marked, hljs, DOMPurify,
    purifyOptions: PURIFY_OPTIONS,
    restrictElement: restrictFrame,
    codeBlock: (code, info, highlight) => codeBlockMarkup(info, highlight(code, info)) + '\n',
  });
}
