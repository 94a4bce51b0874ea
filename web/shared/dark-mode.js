// Whether an element with the "theme" attribute |theme| is drawn dark: "dark" and "light" say
// so; anything else follows the browser's colour-scheme preference or a page that puts its
// root into Bootstrap's dark mode. Read when the element renders, not watched.
export function isDarkTheme(theme) {
  if (theme === 'dark') return true;
  if (theme === 'light') return false;
  return window.matchMedia('(prefers-color-scheme: dark)').matches ||
    document.documentElement.getAttribute('data-bs-theme') === 'dark';
}
