// The browser code editor of the VESK live-coding runtime: a Lua editor, a
// console pane and the connection to the runtime that served this page.
import { basicSetup } from 'codemirror';
import { EditorView, keymap, hoverTooltip } from '@codemirror/view';
import { EditorState, Prec } from '@codemirror/state';
import { StreamLanguage, HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { lua } from '@codemirror/legacy-modes/mode/lua';
import { tags } from '@lezer/highlight';
import { icons } from 'virtual:icons';
import { RuntimeClient, runtimeUrl, mergeCompletions, namePathAt, splitDetail } from './client.js';
import recordABar from './examples/1-record-a-bar.lua';
import panSweep from './examples/2-pan-sweep.lua';
import groove from './examples/3-groove.lua';
import sequinsSlices from './examples/4-sequins-slices.lua';
import latticeTwoLoops from './examples/5-lattice-two-loops.lua';
import './style.css';

const FILE_NAME = 'main.lua';
const STORAGE_KEY = 'vesk.live.main.lua';
// The console keeps this many lines; older ones scroll away.
const CONSOLE_LIMIT = 2000;

const LUA_WORDS = [
  'and', 'break', 'do', 'else', 'elseif', 'end', 'false', 'for', 'function', 'goto', 'if', 'in',
  'local', 'nil', 'not', 'or', 'repeat', 'return', 'then', 'true', 'until', 'while',
].map((label) => ({ label, type: 'keyword' }));
const LUA_GLOBALS = [
  'assert', 'collectgarbage', 'error', 'getmetatable', 'ipairs', 'next', 'pairs', 'pcall', 'print',
  'rawequal', 'rawget', 'rawlen', 'rawset', 'require', 'select', 'setmetatable', 'tonumber',
  'tostring', 'type', 'xpcall',
].map((label) => ({ label, type: 'function' }));
const LUA_MODULES = ['coroutine', 'math', 'os', 'string', 'table', 'utf8', 'o', 'clock', 'metro']
  .map((label) => ({ label, type: 'namespace' }));
const KEYWORDS = [...LUA_WORDS, ...LUA_GLOBALS, ...LUA_MODULES];

// The README's examples, for the Examples menu.
const EXAMPLES = [
  { title: 'Make and record a loop', code: recordABar },
  { title: 'A metro sweeps the pan', code: panSweep },
  { title: 'A groove on the beat', code: groove },
  { title: 'Sequins pick the slices', code: sequinsSlices },
  { title: 'A lattice of two loops', code: latticeTwoLoops },
];

const STARTER = `-- Mod-Enter runs the selection, or the current line; Mod-. stops.
print("hello from vesk")
`;

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(label, icon, title, onClick) {
  const node = element('button');
  node.type = 'button';
  node.title = title;
  node.innerHTML = icon;
  node.append(label);
  node.addEventListener('click', onClick);
  return node;
}

const root = document.getElementById('root');
const app = element('div', 'app');
const toolbar = element('div', 'toolbar');
const editorHost = element('div', 'editor');
const consolePane = element('div', 'console');
consolePane.id = 'console';
consolePane.setAttribute('role', 'log');
const connection = element('span', 'connection', 'connecting');
connection.id = 'connection';
connection.dataset.state = 'connecting';
const runState = element('span', 'run-state', '');
runState.id = 'run-state';

function appendLine(level, text) {
  const line = element('div', `line line-${level}`);
  line.dataset.level = level;
  line.append(element('span', 'level', level), element('span', 'text', text));
  const follow = consolePane.scrollTop + consolePane.clientHeight >= consolePane.scrollHeight - 4;
  consolePane.append(line);
  while (consolePane.childElementCount > CONSOLE_LIMIT) consolePane.firstElementChild.remove();
  if (follow) consolePane.scrollTop = consolePane.scrollHeight;
}

const client = new RuntimeClient({
  url: runtimeUrl(window.location),
  handlers: {
    onState(state) {
      connection.dataset.state = state;
      connection.textContent = state;
    },
    onLine: appendLine,
    onStatus(state) {
      runState.textContent = state === 'idle' ? '' : state;
    },
  },
});

function runSelectionOrLine(view) {
  const { state } = view;
  const range = state.selection.main;
  if (!range.empty) {
    client.runSegment(state.sliceDoc(range.from, range.to), `${FILE_NAME}:selection`);
  } else {
    const line = state.doc.lineAt(range.head);
    client.runSegment(line.text, `${FILE_NAME}:line:${line.number}`);
  }
  return true;
}

function resetVm() {
  client.resetVm();
  return true;
}

function stopRuntime() {
  client.stop();
  return true;
}

// What the cursor ends. A member access is a name path, then "." or ":", then
// the member typed so far ("metro.", "o:cr", "clock.internal.se"); it opens
// the list by itself, as a bare word does. A "." or ":" after anything else
// (a number such as "1.", a call's ")", "..", "::") asks for nothing.
const MEMBER_ACCESS = /(?<![\w.:])[A-Za-z_]\w*(?:[.:][A-Za-z_]\w*)*[.:]\w*/;
const BARE_WORD = /[A-Za-z_]\w*/;

async function completeFromRuntime(context) {
  const member = context.matchBefore(MEMBER_ACCESS);
  const word = member ? null : context.matchBefore(BARE_WORD);
  if (!member && !word && !context.explicit) return null;
  let from = context.pos;
  if (member) {
    const { text } = member;
    from = member.from + Math.max(text.lastIndexOf('.'), text.lastIndexOf(':')) + 1;
  } else if (word) {
    from = word.from;
  }
  const line = context.state.doc.lineAt(context.pos);
  const items = await client.requestCompletion(context.state.doc.toString(), line.number,
    context.pos - line.from + 1);
  if (context.aborted) return null;
  // After a member access only the table's own keys make sense: a keyword or
  // a global name there would be a wrong answer, not a shortcut.
  const options = mergeCompletions(items, member ? [] : KEYWORDS);
  if (options.length === 0 && !context.explicit) return null;
  return { from, options, validFor: /^\w*$/ };
}

// Hover help: the runtime's signature and one line for the name under the
// pointer, asked for as a completion of that name (local aliases included).
const hoverHelp = hoverTooltip(async (view, pos) => {
  const line = view.state.doc.lineAt(pos);
  const found = namePathAt(line.text, pos - line.from);
  if (!found) return null;
  const end = line.from + found.to;
  const items = await client.requestCompletion(view.state.doc.sliceString(0, end), line.number,
    found.to + 1);
  const member = found.path.split(/[.:]/).pop();
  const item = items.find((candidate) => candidate.label === member && candidate.detail);
  if (!item) return null;
  const { signature, doc } = splitDetail(item.detail);
  return {
    pos: line.from + found.from,
    end,
    above: true,
    create() {
      const dom = element('div', 'hover-help');
      dom.append(element('div', 'hover-signature', signature));
      if (doc) dom.append(element('div', 'hover-doc', doc));
      return { dom };
    },
  };
}, { hoverTime: 300 });

const luaLanguage = StreamLanguage.define(lua);
const highlight = HighlightStyle.define([
  { tag: tags.keyword, color: '#c792ea' },
  { tag: [tags.string, tags.special(tags.string)], color: '#c3e88d' },
  { tag: tags.number, color: '#f78c6c' },
  { tag: tags.comment, color: '#6b7285', fontStyle: 'italic' },
  { tag: [tags.bool, tags.null, tags.atom], color: '#ff9cac' },
  { tag: [tags.variableName, tags.propertyName], color: '#d8dbe2' },
  { tag: tags.standard(tags.variableName), color: '#82aaff' },
  { tag: tags.operator, color: '#89ddff' },
  { tag: tags.bracket, color: '#a6accd' },
]);
const theme = EditorView.theme({
  '&': { color: '#d8dbe2', backgroundColor: '#15171c', height: '100%' },
  '.cm-content': { caretColor: '#f5a524' },
  '.cm-cursor, .cm-dropCursor': { borderLeftColor: '#f5a524' },
  '&.cm-focused .cm-selectionBackground, .cm-selectionBackground, ::selection':
    { backgroundColor: '#334155' },
  '.cm-gutters': { backgroundColor: '#15171c', color: '#5c6370', border: 'none' },
  '.cm-activeLine': { backgroundColor: '#1d2027' },
  '.cm-activeLineGutter': { backgroundColor: '#1d2027' },
  '.cm-tooltip': { backgroundColor: '#1d2027', border: '1px solid #2a2e37' },
}, { dark: true });

let saved = null;
try {
  saved = window.localStorage.getItem(STORAGE_KEY);
} catch {
  saved = null;
}

const view = new EditorView({
  parent: editorHost,
  state: EditorState.create({
    doc: saved ?? STARTER,
    extensions: [
      Prec.highest(keymap.of([
        { key: 'Mod-Enter', run: runSelectionOrLine },
        { key: 'Mod-Alt-r', run: resetVm },
        { key: 'Mod-.', run: stopRuntime },
      ])),
      basicSetup,
      luaLanguage,
      luaLanguage.data.of({ autocomplete: completeFromRuntime }),
      hoverHelp,
      syntaxHighlighting(highlight),
      theme,
      EditorView.updateListener.of((update) => {
        if (!update.docChanged) return;
        try {
          window.localStorage.setItem(STORAGE_KEY, update.state.doc.toString());
        } catch {
          // Private windows may refuse storage; the editor keeps working.
        }
      }),
    ],
  }),
});

// The Examples menu: choosing one puts it in the editor (Mod-Z brings back
// what was there).
const examples = element('select', 'examples');
examples.id = 'examples';
examples.title = 'Load an example from the README into the editor';
examples.append(element('option', '', 'examples'));
for (const [index, { title }] of EXAMPLES.entries()) {
  const option = element('option', '', title);
  option.value = String(index);
  examples.append(option);
}
examples.addEventListener('change', () => {
  const chosen = EXAMPLES[Number(examples.value)];
  examples.selectedIndex = 0;
  if (!chosen) return;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: chosen.code } });
  view.focus();
});

toolbar.append(
  element('span', 'title', 'vesk'),
  element('span', 'file', FILE_NAME),
  button('run', icons.play, 'Run the selection or the current line (Mod-Enter)', () => {
    runSelectionOrLine(view);
    view.focus();
  }),
  button('stop', icons.stop, 'Stop the running chunk, clock coroutines and metros (Mod-.)', () => {
    stopRuntime();
    view.focus();
  }),
  button('reset', icons.reset, 'Reset the Lua VM (Mod-Alt-R)', () => resetVm()),
  button('clear', icons.clear, 'Clear the console', () => consolePane.replaceChildren()),
  examples,
  element('span', 'spacer'),
  runState,
  connection,
);
app.append(toolbar, editorHost, consolePane);
root.append(app);
view.focus();
client.connect();
