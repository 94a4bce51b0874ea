// Which embedded frames a preview keeps, and what they may use. Previewed files come from
// anywhere, so a frame of this page's origin could script the page (and reach the WebDAV
// login), and a frame allowed a feature this origin holds gets it without a prompt.

// What an embedded player needs; every other feature (microphone, camera, geolocation, ...)
// stays with the page.
const PLAYER_FEATURES = new Set([
  'autoplay', 'fullscreen', 'picture-in-picture', 'encrypted-media',
  'accelerometer', 'gyroscope', 'clipboard-write', 'web-share',
]);

// True when |src| is written as an absolute http(s) address of another origin. A relative
// address, one that parses differently against the page's base (such as "http:/x"), and
// about:, blob:, data: or javascript: frames all run as this origin or inherit it.
export function isForeignWebFrame(src, base = document.baseURI, origin = window.location.origin) {
  let absolute;
  let resolved;
  try {
    absolute = new URL(src);
    resolved = new URL(src, base);
  } catch {
    return false;
  }
  if (absolute.href !== resolved.href) return false;
  if (resolved.protocol !== 'http:' && resolved.protocol !== 'https:') return false;
  return resolved.origin !== origin;
}

// A permissions policy (";"-separated directives, each a feature and an optional allow-list)
// reduced to the player features, each with its allow-list; '' when none is left.
export function playerFeaturesPolicy(allow) {
  const kept = [];
  for (const directive of allow.split(';')) {
    const tokens = directive.trim().split(/[\t\n\f\r ]+/).filter(Boolean);
    if (tokens.length > 0 && PLAYER_FEATURES.has(tokens[0])) kept.push(tokens.join(' '));
  }
  return kept.join('; ');
}

// Applies both rules to one sanitised element: a frame that may not stay is removed, and the
// `allow` of one that stays is rewritten (or dropped when nothing is left of it).
export function restrictFrame(element) {
  if (element.nodeName !== 'IFRAME') return;
  if (!isForeignWebFrame(element.getAttribute('src') ?? '')) {
    element.remove();
    return;
  }
  if (!element.hasAttribute('allow')) return;
  const policy = playerFeaturesPolicy(element.getAttribute('allow'));
  if (policy) element.setAttribute('allow', policy);
  else element.removeAttribute('allow');
}
