// Shows rendered blocks in a container, touching only the blocks that changed. After a
// keystroke only the edited blocks of a preview differ, so the browser lays out only those
// again, and embedded frames outside the edit are not reloaded. The resulting tree equals a
// plain replacement with every block's nodes.

const countOf = entries => entries.reduce((sum, entry) => sum + entry.count, 0);

// |shown| lists the blocks the container holds now, in order, each as { block, count } with
// the number of its nodes; |blocks| the ones to show, each with |clean|, a fragment of its
// nodes. Leading and trailing blocks that are the same objects keep their nodes; the others
// are replaced by copies. Returns the new |shown|.
export function showBlocks(container, shown, blocks) {
  const old = [...container.childNodes];
  // Anything else that changed the container voids the bookkeeping.
  if (old.length !== countOf(shown)) {
    container.replaceChildren();
    return showBlocks(container, [], blocks);
  }
  let head = 0;
  while (head < blocks.length && head < shown.length && shown[head].block === blocks[head]) head++;
  let tail = 0;
  while (tail < blocks.length - head && tail < shown.length - head &&
         shown[shown.length - 1 - tail].block === blocks[blocks.length - 1 - tail]) tail++;
  const start = countOf(shown.slice(0, head));
  const end = old.length - countOf(shown.slice(shown.length - tail));
  for (const node of old.slice(start, end)) node.remove();
  const inserted = blocks.slice(head, blocks.length - tail).map(block => ({ block, count: block.clean.childNodes.length }));
  const nodes = document.createDocumentFragment();
  for (const { block } of inserted) nodes.append(document.importNode(block.clean, true));
  container.insertBefore(nodes, old[end] ?? null);
  return [...shown.slice(0, head), ...inserted, ...shown.slice(shown.length - tail)];
}
