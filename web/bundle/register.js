// Registers the element under its tag name.
import { createCodeEditorClass } from './code-editor.js';

export const TAG_NAME = 'code-editor';

export function defineCodeEditor(libraries) {
  customElements.define(TAG_NAME, createCodeEditorClass(libraries));
}
