// Where dictated text goes: at the cursor, without replacing a selection, separated by one
// space from a preceding word.

// Only final, non-blank transcriptions are inserted; returns whether one was.
export function insertTranscription(cm, text, isFinal) {
  if (isFinal !== true || typeof text !== 'string' || !/\S/.test(text)) return false;
  const cursor = cm.getCursor();
  const before = cursor.ch > 0 ? cm.getLine(cursor.line).charAt(cursor.ch - 1) : '';
  const inserted = cursor.ch > 0 && before !== ' ' && before !== '\n' ? ' ' + text : text;
  cm.replaceRange(inserted, cursor);
  cm.setCursor({ line: cursor.line, ch: cursor.ch + inserted.length });
  cm.focus();
  return true;
}
