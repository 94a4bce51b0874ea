// A fake JSON-RPC file service at /files-rpc on the host origin: read_content, init_upload and
// write_content over files held as byte buffers by identifier. Every call is recorded with its
// raw body; |reply| can replace the answer to a method.
import { HOST_ORIGIN } from './fake-host.mjs';

export const RPC_PATH = '/files-rpc';

export async function fakeFileService(page, files = {}) {
  const service = {
    files: new Map(Object.entries(files).map(([sid, bytes]) => [sid, Buffer.from(bytes)])),
    calls: [],
    nextSid: 1,
    // method -> function(call) returning { status?, body } to send instead of the normal answer.
    replies: new Map(),
    holds: new Map(),
    hold(method) {
      let release;
      const gate = new Promise(resolve => { release = resolve; });
      service.holds.set(method, gate);
      return release;
    },
    methods: () => service.calls.map(c => c.method),
  };
  const answer = (call, result) => ({ body: JSON.stringify({ jsonrpc: '2.0', id: call.id, result }) });
  const handlers = {
    'fileservice.read_content': call => {
      const bytes = service.files.get(call.params.file_sid);
      return bytes ? answer(call, { content: bytes.toString('base64') })
                   : { body: JSON.stringify({ jsonrpc: '2.0', id: call.id, error: { code: 404, message: 'no such file' } }) };
    },
    'fileservice.init_upload': call => {
      const sid = `sid-${service.nextSid++}`;
      service.files.set(sid, Buffer.alloc(0));
      return answer(call, { file_sid: sid });
    },
    'fileservice.write_content': call => {
      service.files.set(call.params.file_sid, Buffer.from(call.params.content, 'base64'));
      return answer(call, null);
    },
  };
  await page.route(url => url.origin === HOST_ORIGIN && url.pathname === RPC_PATH, async route => {
    const request = route.request();
    const raw = request.postData();
    const call = { ...JSON.parse(raw), raw, contentType: request.headers()['content-type'], httpMethod: request.method() };
    service.calls.push(call);
    const gate = service.holds.get(call.method);
    if (gate) {
      service.holds.delete(call.method);
      await gate;
    }
    const reply = service.replies.get(call.method)?.(call) ?? handlers[call.method]?.(call) ??
      { body: JSON.stringify({ jsonrpc: '2.0', id: call.id, error: { code: -32601, message: 'Method not found' } }) };
    return route.fulfill({ status: reply.status ?? 200, body: reply.body, contentType: 'application/json' });
  });
  return service;
}
