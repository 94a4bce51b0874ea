// A fake HTTP file API at /api/file on the host origin. Files are byte buffers by path;
// every request is recorded, and an answer can be held back or replaced by an error.
import { HOST_ORIGIN } from './fake-host.mjs';

export async function fakeFileApi(page, files = {}) {
  const api = {
    files: new Map(Object.entries(files).map(([name, text]) => [name, Buffer.from(text)])),
    requests: [],
    holds: new Map(),
    failures: new Map(),
    // Holds the next answer to |method| on |name| until the returned function is called.
    hold(method, name) {
      let release;
      const gate = new Promise(resolve => { release = resolve; });
      api.holds.set(`${method} ${name}`, gate);
      return release;
    },
    // Answers every |method| on |name| with |status| from now on.
    fail(method, name, status) { api.failures.set(`${method} ${name}`, status); },
    posts: () => api.requests.filter(r => r.method === 'POST'),
  };
  await page.route(url => url.origin === HOST_ORIGIN && url.pathname === '/api/file', async route => {
    const request = route.request();
    const url = new URL(request.url());
    const name = url.searchParams.get('path');
    const key = `${request.method()} ${name}`;
    api.requests.push({
      method: request.method(), name, search: url.search,
      contentType: request.headers()['content-type'], body: request.postDataBuffer(),
    });
    const gate = api.holds.get(key);
    if (gate) {
      api.holds.delete(key);
      await gate;
    }
    if (api.failures.has(key)) return route.fulfill({ status: api.failures.get(key), body: 'failed' });
    if (request.method() === 'POST') {
      api.files.set(name, request.postDataBuffer() ?? Buffer.alloc(0));
      return route.fulfill({ status: 200, body: 'ignored' });
    }
    const stored = api.files.get(name);
    return stored ? route.fulfill({ body: stored, contentType: 'text/plain' }) : route.fulfill({ status: 404, body: 'Not found' });
  });
  return api;
}
