// One JSON-RPC 2.0 call over HTTP POST. The reply is read as JSON whatever the HTTP status,
// because the service reports its failures in the "error" member.
export async function postJsonRpc(url, id, method, params) {
  const response = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id, method, params }),
  });
  const reply = await response.json();
  if (reply?.error != null) throw new Error(reply.error.message || 'RPC error');
  return reply?.result;
}
