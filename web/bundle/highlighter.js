// highlight.js with its languages registered when a code block first needs them. |table| is
// { order, aliases, needs, loaders } from web/highlight-languages.mjs. Results equal those of
// the full build: a language comes with every language it may embed, and detection, which
// tries every language in registration order (the first wins a tie), first registers them
// all in that order.
export function createLazyHighlighter(hljs, { order, aliases, needs, loaders }) {
  const registered = new Set();
  let complete = false;

  // A name, else an alias, as highlight.js looks them up once every language is there.
  const nameOf = name => {
    const lower = (name ?? '').toLowerCase();
    if (Object.hasOwn(loaders, lower)) return lower;
    return Object.hasOwn(aliases, lower) ? aliases[lower] : undefined;
  };
  const register = name => {
    if (registered.has(name)) return;
    hljs.registerLanguage(name, loaders[name]());
    registered.add(name);
  };
  const registerAll = () => {
    if (complete) return;
    // Those already there go first, so that all come back in the full build's order.
    for (const name of registered) hljs.unregisterLanguage(name);
    registered.clear();
    order.forEach(register);
    complete = true;
  };
  const prepare = name => {
    if (needs[name] === null) registerAll();
    else needs[name].forEach(register);
  };

  return {
    getLanguage(name) {
      const found = nameOf(name);
      if (found === undefined) return undefined;
      prepare(found);
      return hljs.getLanguage(found);
    },
    highlight(code, options) {
      const found = nameOf(options.language);
      if (found !== undefined) prepare(found);
      return hljs.highlight(code, { ...options, language: found ?? options.language });
    },
    highlightAuto(code) {
      registerAll();
      return hljs.highlightAuto(code);
    },
  };
}
