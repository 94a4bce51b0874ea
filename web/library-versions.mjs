// The versions of the libraries the CDN-loading element requests, read at build time from
// package-lock.json: the releases npm installs for the bundle and the tests are the ones the
// element asks the CDN for. web/cdn/libraries.js uses it.
import { readFileSync } from 'node:fs';

const PACKAGES = ['codemirror', 'marked', 'highlight.js', 'mermaid', 'dompurify'];

export function libraryVersions() {
  const { packages } = JSON.parse(readFileSync(new URL('../package-lock.json', import.meta.url), 'utf8'));
  return Object.fromEntries(PACKAGES.map(name => {
    const version = packages[`node_modules/${name}`]?.version;
    if (!version) throw new Error(`package-lock.json: no ${name}`);
    return [name, version];
  }));
}

// The versions as a module for the CDN-loading element.
export function libraryVersionsModule() {
  return `export default ${JSON.stringify(libraryVersions())};`;
}
