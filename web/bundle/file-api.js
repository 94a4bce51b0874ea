// The HTTP file API: GET and POST on "<api-url>?path=<encoded path>".
import { utf8Decode } from './text-codec.js';

function fileUrl(apiUrl, path) {
  return `${apiUrl}?path=${encodeURIComponent(path)}`;
}

// Resolves with the document; a file that does not exist yet (404) is empty.
export async function loadOverHttp(apiUrl, path) {
  const response = await fetch(fileUrl(apiUrl, path));
  if (response.status === 404) return '';
  if (!response.ok) throw new Error(`Failed to load file: ${response.statusText}`);
  return utf8Decode(new Uint8Array(await response.arrayBuffer()));
}

// The API creates the file when the path does not exist yet.
export async function saveOverHttp(apiUrl, path, text) {
  const response = await fetch(fileUrl(apiUrl, path), {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain' },
    body: text,
  });
  if (!response.ok) throw new Error(`Failed to save file: ${response.statusText}`);
}
