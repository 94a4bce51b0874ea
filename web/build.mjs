// Builds the two browser scripts the server embeds.
//   node web/build.mjs [--outdir DIR]   (default: build/web)
// editor-component.bundle.js: the self-contained element with every library inside.
// editor-component.min.js:    the element that loads its libraries from a CDN.
import { build } from 'esbuild';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf('--outdir');
const outdir = path.resolve(outIndex >= 0 ? args[outIndex + 1] : path.join(here, '..', 'build', 'web'));
mkdirSync(outdir, { recursive: true });

const common = {
  bundle: true,
  format: 'iife',
  minify: true,
  target: ['chrome110', 'firefox110', 'safari16'],
  legalComments: 'none',
  logLevel: 'warning',
  loader: { '.css': 'text' },
};

await Promise.all([
  build({ ...common, entryPoints: [path.join(here, 'bundle', 'main.js')], outfile: path.join(outdir, 'editor-component.bundle.js') }),
  build({ ...common, entryPoints: [path.join(here, 'cdn', 'main.js')], outfile: path.join(outdir, 'editor-component.min.js') }),
]);
