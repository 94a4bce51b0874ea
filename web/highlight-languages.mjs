// What the bundle needs to register highlight.js's languages one by one, when a code block
// first asks for them, instead of all 192 as its script starts: running the definitions is
// most of the time the script takes to start. Read from the installed package at build time;
// web/bundle/highlighter.js uses it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// [name, module] in the order the package's full build registers them.
function languageModules() {
  const index = readFileSync(require.resolve('highlight.js'), 'utf8');
  return [...index.matchAll(/registerLanguage\('([^']+)', require\('\.\/languages\/([^']+)'\)\)/g)]
    .map(([, name, file]) => [name, `highlight.js/lib/languages/${file}`]);
}

// The sub-languages a language's modes name: a name, a list to detect among, or an empty
// list, which means every language.
function subLanguagesOf(language) {
  const seen = new Set();
  const found = [];
  const walk = mode => {
    if (!mode || typeof mode !== 'object' || seen.has(mode)) return;
    seen.add(mode);
    if (mode.subLanguage !== undefined) found.push(mode.subLanguage);
    for (const list of [mode.contains, mode.variants]) if (Array.isArray(list)) list.forEach(walk);
    walk(mode.starts);
  };
  walk(language);
  return found;
}

// { order, modules, aliases, needs }: the names in registration order, each one's module,
// every alias with the name it stands for once all are registered (a later language takes
// an alias over, as in the full build), and for each name the names to register for it (it
// and every language it may embed, in order), or null when that is every language.
export function languageTable() {
  const hljs = require('highlight.js');
  const modules = Object.fromEntries(languageModules());
  const order = Object.keys(modules);
  if (order.join() !== hljs.listLanguages().join()) throw new Error('highlight.js: unexpected lib/index.js');
  const aliases = {};
  for (const name of order) for (const alias of hljs.getLanguage(name).aliases ?? []) aliases[alias.toLowerCase()] = name;
  const nameOf = language => order.find(name => hljs.getLanguage(name) === language);
  const needs = {};
  for (const name of order) {
    const wanted = new Set([name]);
    let every = false;
    for (const pending = [name]; pending.length > 0 && !every;) {
      for (const sub of subLanguagesOf(hljs.getLanguage(pending.pop()))) {
        if (Array.isArray(sub) && sub.length === 0) every = true;
        // A single name is looked up as a name only, a list entry as a name or an alias.
        const names = typeof sub === 'string' ? [modules[sub] ? sub : undefined] : sub.map(s => nameOf(hljs.getLanguage(s)));
        for (const found of names) {
          if (found !== undefined && !wanted.has(found)) {
            wanted.add(found);
            pending.push(found);
          }
        }
      }
    }
    needs[name] = every ? null : order.filter(n => wanted.has(n));
  }
  return { order, modules, aliases, needs };
}

// The table as a module for the bundle, with a loader for each language's module.
export function languageTableModule() {
  const { order, modules, aliases, needs } = languageTable();
  const loaders = order.map(name => `  ${JSON.stringify(name)}: () => require(${JSON.stringify(modules[name])}),`);
  return [
    `export const order = ${JSON.stringify(order)};`,
    `export const aliases = ${JSON.stringify(aliases)};`,
    `export const needs = ${JSON.stringify(needs)};`,
    'export const loaders = {', ...loaders, '};',
  ].join('\n');
}
