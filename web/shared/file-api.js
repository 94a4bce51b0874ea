// The HTTP file API: GET to load and POST to save, both on "<api-url>?path=<encoded path>".
// The two element variants word their failures differently; each passes |describe|, which
// turns the failed response into the message (it may read the body).

function fileUrl(apiUrl, path) {
  return `${apiUrl}?path=${encodeURIComponent(path)}`;
}

// The stored text (decoded as UTF-8, without a leading byte-order mark), or null when the file
// does not exist yet (404).
export async function fetchFile(apiUrl, path, { headers = {}, describe }) {
  const response = await fetch(fileUrl(apiUrl, path), { headers });
  if (response.status === 404) return null;
  if (!response.ok) throw new Error(await describe(response));
  return response.text();
}

// The API creates the file when the path does not exist yet.
export async function storeFile(apiUrl, path, text, { describe }) {
  const response = await fetch(fileUrl(apiUrl, path), {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: text,
  });
  if (!response.ok) throw new Error(await describe(response));
}
