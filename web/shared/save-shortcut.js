// Ctrl+S or Cmd+S inside |element| saves instead of the browser's "save page". The key must be
// the lower-case "s": with Shift held it is "S", and nothing happens.
export function bindSaveShortcut(element, save) {
  element.addEventListener('keydown', event => {
    if ((event.ctrlKey || event.metaKey) && event.key === 's') {
      event.preventDefault();
      save();
    }
  });
}
