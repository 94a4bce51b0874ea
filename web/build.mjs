// Builds the two browser scripts the server embeds.
//   node web/build.mjs [--outdir DIR]   (default: build/web)
// editor-component.bundle.js: the self-contained element with every library inside.
// editor-component.min.js:    the element that loads its libraries from a CDN.
import { build } from 'esbuild';
import { mkdirSync, readFileSync } from 'node:fs';
import { deflateRawSync } from 'node:zlib';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { languageTableModule } from './highlight-languages.mjs';
import { libraryVersionsModule } from './library-versions.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf('--outdir');
const outdir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(here, '..', 'build', 'web'));
mkdirSync(outdir, { recursive: true });

// Modules written at build time from the project's packages:
//   highlight-languages  the table the bundle registers highlight.js's languages from
//   library-versions     the versions the CDN-loading element requests
const generatedModules = {
  'highlight-languages': languageTableModule,
  'library-versions': libraryVersionsModule,
};
const generated = {
  name: 'generated-modules',
  setup(build) {
    build.onResolve({ filter: /^[a-z-]+$/ }, args =>
      Object.hasOwn(generatedModules, args.path) ? { path: args.path, namespace: 'generated' } : undefined);
    build.onLoad({ filter: /.*/, namespace: 'generated' }, args => ({ contents: generatedModules[args.path](), resolveDir: here }));
  },
};

const common = {
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['chrome110', 'firefox110', 'safari16'],
  legalComments: 'none',
  logLevel: 'warning',
  loader: { '.css': 'text' },
  plugins: [generated],
};

const scripts = [
  { entry: path.join(here, 'bundle', 'main.js'), out: 'editor-component.bundle.js' },
  { entry: path.join(here, 'cdn', 'main.js'), out: 'editor-component.min.js' },
];

await Promise.all(scripts.map(s =>
  build({ ...common, entryPoints: [s.entry], outfile: path.join(outdir, s.out) })));

// The server stores the self-contained script deflated; keep that within its budget.
const PACKED_BUDGET_BYTES = 500_000;
const bundled = path.join(outdir, 'editor-component.bundle.js');
const packed = deflateRawSync(readFileSync(bundled), { level: 9 }).length;
if (packed > PACKED_BUDGET_BYTES) {
  console.error(`${bundled}: ${packed} bytes deflated, over the budget of ${PACKED_BUDGET_BYTES}`);
  process.exit(1);
}
