// The bundle's highlight.js, which registers a language when a code block first needs it,
// against the full build with every language registered: the same markup for named languages,
// those that embed others included, and the same detection, whatever came before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { languageTable } from '../highlight-languages.mjs';
import { createLazyHighlighter } from '../bundle/highlighter.js';

const require = createRequire(import.meta.url);
const full = require('highlight.js');

function lazyHighlighter() {
  const { order, modules, aliases, needs } = languageTable();
  const loaders = Object.fromEntries(order.map(name => [name, () => require(modules[name])]));
  return createLazyHighlighter(full.newInstance(), { order, aliases, needs, loaders });
}

// [info string, code]
const NAMED = [
  ['js', 'const a = `${b}`; // c\nclass D extends E {}'],
  ['html', '<style>p { color: red }</style>\n<script>let x = 1; x += 2;</script>\n<p class="a">hi</p>'],
  ['yaml', 'a: !ruby/object:Foo\n  b: 1\nc: [1, 2]'],
  ['http', 'POST /x HTTP/1.1\nContent-Type: application/json\n\n{"a": [1, true]}'],
  ['php-template', '<p><?php echo $a + 1; ?></p>'],
  ['ls', 'x = -> 1'],
  ['ML', 'let x = 1 in x'],
  ['Python', 'def f(x):\n    return x'],
  ['nosuchlang', 'x'],
  ['constructor', 'x'],
];
// The first two tie between a language registered early and ones before it in the full order.
const DETECTED = [
  'def x\nend',
  'async function f() {}',
  'SELECT name FROM users WHERE id = 1;',
  'def f(x): return x',
  '#include <stdio.h>\nint main(void) { return 0; }',
  '<div><span>a</span></div>',
  'x = 1',
  '',
];

function named(highlighter, [info, code]) {
  if (!highlighter.getLanguage(info)) return null;
  return highlighter.highlight(code, { language: info }).value;
}

function detected(highlighter, code) {
  const { language, value } = highlighter.highlightAuto(code);
  return { language, value };
}

test('a language, and the languages it embeds, come when first asked for', () => {
  for (const block of NAMED) assert.equal(named(lazyHighlighter(), block), named(full, block), block[0]);
});

test('detection after some languages were registered gives what the full build gives', () => {
  const highlighter = lazyHighlighter();
  for (const block of NAMED.slice(0, 3).reverse()) named(highlighter, block);
  for (const code of DETECTED) assert.deepEqual(detected(highlighter, code), detected(full, code), code);
  for (const block of NAMED) assert.equal(named(highlighter, block), named(full, block), block[0]);
});
