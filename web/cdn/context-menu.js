// The right-click menu: placement at the pointer and the actions of its items.

// Places |menu| (position: fixed) with its corner at the pointer, kept inside the viewport.
// The correction after measuring covers an ancestor that makes itself the containing block of
// fixed elements (a transform, a filter), where fixed coordinates are not the viewport's.
export function placeMenuAt(menu, clientX, clientY) {
  menu.classList.add('open');
  const { width, height } = menu.getBoundingClientRect();
  const viewport = document.documentElement;
  const left = Math.max(0, Math.min(clientX, viewport.clientWidth - width));
  const top = Math.max(0, Math.min(clientY, viewport.clientHeight - height));
  menu.style.left = left + 'px';
  menu.style.top = top + 'px';
  const placed = menu.getBoundingClientRect();
  menu.style.left = 2 * left - placed.left + 'px';
  menu.style.top = 2 * top - placed.top + 'px';
}

export function closeMenu(menu) {
  menu?.classList.remove('open');
}

// Clipboard actions on |editor|; a refused clipboard leaves the text as it was.
export async function runClipboardAction(editor, action) {
  try {
    if (action === 'copy') {
      await navigator.clipboard.writeText(editor.getSelection());
    } else if (action === 'cut') {
      const selection = editor.getSelection();
      await navigator.clipboard.writeText(selection);
      // Deleted only once the clipboard holds it, so a refusal loses nothing.
      if (editor.getSelection() === selection) editor.replaceSelection('');
    } else if (action === 'paste') {
      editor.replaceSelection(await navigator.clipboard.readText());
    }
  } catch {
    // The browser refused the clipboard.
  }
  editor.focus();
}
