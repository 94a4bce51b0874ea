// Shared set-up for the browser tests: Debian's chromium driven by playwright-core, with every
// CDN request answered from the pinned npm packages and anything else off-machine refused.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const nodeModules = path.join(root, 'node_modules');
export const artifactsDir = path.join(root, 'web', 'test', 'artifacts');
export const builtDir = process.env.ORBIK_WEB_OUT || path.join(root, 'build', 'web');
export const assetsDir = path.join(root, 'assets');

const TYPES = {
  '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.html': 'text/html; charset=utf-8', '.svg': 'image/svg+xml',
};
export const contentTypeOf = file => TYPES[path.extname(file)] || 'application/octet-stream';

function installedVersion(pkg) {
  return JSON.parse(readFileSync(path.join(nodeModules, pkg, 'package.json'), 'utf8')).version;
}

function withPlainFallback(file) {
  if (existsSync(file)) return file;
  const plain = file.replace(/\.min\.(js|css)$/, '.$1');
  return existsSync(plain) ? plain : null;
}

// Maps a CDN URL to a file in node_modules, or null. The version in the URL must be the
// installed one, so a page asking for another version fails the test instead of passing by luck.
export function cdnFile(url) {
  const u = new URL(url);
  let pkg, version, file;
  let m;
  if ((u.hostname === 'cdn.jsdelivr.net' || u.hostname === 'unpkg.com') &&
      (m = u.pathname.match(/^\/(?:npm\/)?((?:@[^/]+\/)?[^@/]+)@([^/]+)\/(.+)$/))) {
    [, pkg, version, file] = m;
  } else if (u.hostname === 'cdn.jsdelivr.net' &&
             (m = u.pathname.match(/^\/gh\/highlightjs\/cdn-release@([^/]+)\/build\/(.+)$/))) {
    [pkg, version, file] = ['@highlightjs/cdn-assets', m[1], m[2]];
  } else if (u.hostname === 'cdnjs.cloudflare.com' &&
             (m = u.pathname.match(/^\/ajax\/libs\/([^/]+)\/([^/]+)\/(.+)$/))) {
    [, pkg, version, file] = m;
    if (pkg === 'codemirror') file = file.replace(/^codemirror\./, 'lib/codemirror.');
    else if (pkg === 'bootstrap') file = 'dist/' + file;
    else if (pkg === 'highlight.js') pkg = '@highlightjs/cdn-assets';
    else if (pkg === 'dompurify') file = 'dist/' + file;
    else if (pkg === 'marked') file = file === 'marked.min.js' ? 'marked.min.js' : file;
    else if (pkg === 'mermaid') file = 'dist/' + file;
  } else {
    return null;
  }
  if (!existsSync(path.join(nodeModules, pkg, 'package.json')) || installedVersion(pkg) !== version) return null;
  return withPlainFallback(path.join(nodeModules, pkg, file));
}

export function chromiumPath() {
  return process.env.CHROMIUM_PATH || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
}

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: chromiumPath(),
    args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', ...extraArgs],
  });
}

// A context whose off-machine requests are served from node_modules; |blocked| collects the
// URLs that could not be, so a test can assert that none were asked for.
export async function offlineContext(browser, options = {}) {
  const context = await browser.newContext(options);
  const blocked = [];
  await context.route(url => url.hostname !== '127.0.0.1', route => {
    const file = cdnFile(route.request().url());
    if (file) return route.fulfill({ path: file, contentType: contentTypeOf(file) });
    blocked.push(route.request().url());
    return route.abort('internetdisconnected');
  });
  return { context, blocked };
}

export function artifactPath(name) {
  mkdirSync(artifactsDir, { recursive: true });
  return path.join(artifactsDir, name);
}
