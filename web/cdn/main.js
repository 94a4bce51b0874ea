// Entry of editor-component.min.js: registers the element. Its libraries come from the CDN at
// run time, so nothing but the element and its voice recorder is bundled.
import { CodeEditorComponent } from './code-editor-component.js';

if (!customElements.get('code-editor')) customElements.define('code-editor', CodeEditorComponent);
