// marked's settings for the previews: GitHub-flavoured Markdown, single line breaks kept as
// breaks, and fenced blocks written by |codeBlock(code, info)|. marked's options are
// page-wide, so each marked is set up once however many elements there are.
const configured = new WeakSet();

export function configurePreviewMarkdown(marked, codeBlock) {
  if (configured.has(marked)) return;
  configured.add(marked);
  marked.use({ gfm: true, breaks: true, renderer: { code: codeBlock } });
}
