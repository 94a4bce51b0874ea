// Text made safe to place in markup, as element content or as a quoted attribute value.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return text.replace(/[&<>"']/g, c => ENTITIES[c]);
}
