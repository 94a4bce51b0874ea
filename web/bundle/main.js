// Entry of editor-component.bundle.js: every library the element needs, inside one script.
import CodeMirror from 'codemirror';
import 'codemirror/addon/mode/simple.js';
import 'codemirror/mode/meta.js';
import 'codemirror/mode/markdown/markdown.js';
import 'codemirror/mode/xml/xml.js';
import 'codemirror/mode/htmlmixed/htmlmixed.js';
import 'codemirror/mode/css/css.js';
import 'codemirror/mode/javascript/javascript.js';
import 'codemirror/mode/go/go.js';
import 'codemirror/mode/yaml/yaml.js';
import 'codemirror/mode/toml/toml.js';
import 'codemirror/mode/rust/rust.js';
import 'codemirror/addon/edit/matchbrackets.js';
import 'codemirror/addon/edit/closebrackets.js';
import 'codemirror/addon/selection/active-line.js';
import codemirrorCss from 'codemirror/lib/codemirror.css';
import draculaCss from 'codemirror/theme/dracula.css';
import eclipseCss from 'codemirror/theme/eclipse.css';
import githubCss from 'highlight.js/styles/github.css';
import githubDarkCss from 'highlight.js/styles/github-dark.css';
import { marked } from 'marked';
import hljs from 'highlight.js/lib/core';
import DOMPurify from 'dompurify';
// Made by web/build.mjs from the installed highlight.js: see web/highlight-languages.mjs.
import * as highlightLanguages from 'highlight-languages';
import { VoiceRecorder } from '../voice/voice-recorder.js';
import { createLazyHighlighter } from './highlighter.js';
import { createMarkdownRenderer } from './markdown.js';
import { defineCodeEditor } from './register.js';

window.CodeMirror = CodeMirror;

defineCodeEditor({
  CodeMirror,
  markdown: createMarkdownRenderer({ marked, hljs: createLazyHighlighter(hljs, highlightLanguages), DOMPurify }),
  sheets: {
    codemirror: codemirrorCss,
    dracula: draculaCss,
    eclipse: eclipseCss,
    github: githubCss,
    githubDark: githubDarkCss,
  },
  VoiceRecorder,
});
