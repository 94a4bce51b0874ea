// Replaces a container's children with a fragment's, keeping the leading and trailing
// children that are equal to their replacements. After a keystroke only the edited blocks of
// a preview differ, so the browser lays out only those again, and embedded frames outside
// the edit are not reloaded. The resulting tree equals a plain replacement.
export function patchChildren(container, fragment) {
  const next = [...fragment.childNodes];
  const old = [...container.childNodes];
  let head = 0;
  while (head < next.length && head < old.length && old[head].isEqualNode(next[head])) head++;
  let tail = 0;
  while (tail < next.length - head && tail < old.length - head &&
         old[old.length - 1 - tail].isEqualNode(next[next.length - 1 - tail])) tail++;
  const anchor = tail > 0 ? old[old.length - tail] : null;
  for (const node of old.slice(head, old.length - tail)) node.remove();
  const inserted = document.createDocumentFragment();
  inserted.append(...next.slice(head, next.length - tail));
  container.insertBefore(inserted, anchor);
}
