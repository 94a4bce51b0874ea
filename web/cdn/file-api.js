// The HTTP file API: one GET to load, one POST to save. Failures are thrown as Errors whose
// message is the text to show after "Failed to load file: " or "Failed to save file: ".

const fileUrl = (apiUrl, path) => apiUrl + '?path=' + encodeURIComponent(path);

// The stored text, or null when the file does not exist yet.
export async function fetchFile(apiUrl, path) {
  const response = await fetch(fileUrl(apiUrl, path), { headers: { Accept: 'text/plain' } });
  if (response.status === 404) return null;
  if (!response.ok) throw new Error('HTTP ' + response.status + ': ' + response.statusText);
  return response.text();
}

export async function storeFile(apiUrl, path, text) {
  const response = await fetch(fileUrl(apiUrl, path), {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: text,
  });
  if (response.ok) return;
  const body = await response.text().catch(() => '');
  throw new Error(body || 'HTTP ' + response.status);
}
