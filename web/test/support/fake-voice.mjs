// A fake voice endpoint: every WebSocket to /ws/voice is answered in-process. Each connection
// records what the client sent, in order: { text } for text messages (with |json| parsed) and
// { bytes } for binary ones. |onText|(connection, json) may answer a control message.
export async function fakeVoiceEndpoint(page, { onText } = {}) {
  const endpoint = {
    connections: [],
    get last() { return endpoint.connections.at(-1); },
  };
  await page.routeWebSocket('**/ws/voice', ws => {
    const connection = {
      ws,
      messages: [],
      closed: false,
      send: message => ws.send(JSON.stringify(message)),
      sendRaw: data => ws.send(data),
      close: () => ws.close({ code: 1000 }),
      texts: () => connection.messages.filter(m => m.json).map(m => m.json),
      binaries: () => connection.messages.filter(m => m.bytes),
    };
    ws.onMessage(message => {
      if (typeof message === 'string') {
        let json = null;
        try { json = JSON.parse(message); } catch { /* recorded as text only */ }
        connection.messages.push({ text: message, json });
        onText?.(connection, json);
      } else {
        // The Buffer may sit at an odd offset inside a shared pool; copy before viewing as Int16.
        const copy = message.buffer.slice(message.byteOffset, message.byteOffset + message.byteLength);
        connection.messages.push({ bytes: new Int16Array(copy) });
      }
    });
    ws.onClose(() => { connection.closed = true; });
    endpoint.connections.push(connection);
  });
  return endpoint;
}
