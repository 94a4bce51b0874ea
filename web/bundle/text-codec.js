// UTF-8 and Base64 as the file service exchanges them: file contents travel as standard
// Base64 of their UTF-8 bytes.

const encoder = new TextEncoder();
// A leading byte-order mark is dropped and invalid sequences become U+FFFD.
const decoder = new TextDecoder('utf-8');

export function utf8Encode(text) {
  return encoder.encode(text);
}

export function utf8Decode(bytes) {
  return decoder.decode(bytes);
}

// String.fromCharCode takes its arguments on the stack; chunks keep multi-megabyte files
// below the engine's argument limit.
const CHUNK = 0x8000;

export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

// Throws on text that is not Base64.
export function base64ToBytes(base64) {
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
