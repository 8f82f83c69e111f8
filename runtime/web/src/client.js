// The editor's side of the runtime protocol: one WebSocket to the runtime that
// serves this page, reconnecting when it drops, with request ids, completion
// requests and console lines. Kept free of the editor so it reads on its own.

export const PROTOCOL_VERSION = '1';
export const CLIENT_NAME = 'vesk-web';
export const RECONNECT_DELAY_MS = 1200;
export const FALLBACK_URL = 'ws://127.0.0.1:17321';
export const COMPLETION_MAX_ITEMS = 64;
// A completion popup must not wait on a runtime busy with a long chunk.
export const COMPLETION_TIMEOUT_MS = 1500;
export const DISCONNECTED_TEXT = 'runtime is disconnected';
export const STOPPED_TEXT = 'stopped: running chunk, clock coroutines and metros';

// ws:// (wss:// under https) at the page's own host and port.
export function runtimeUrl(location) {
  if (!location || !location.host) return FALLBACK_URL;
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  return `${scheme}${location.host}/`;
}

// "req_" + milliseconds + "_" + six random base-36 characters.
export function makeRequestId(now = Date.now(), random = Math.random) {
  let suffix = '';
  for (let i = 0; i < 6; i += 1) suffix += Math.floor(random() * 36).toString(36);
  return `req_${now}_${suffix}`;
}

// Runtime items first (in the runtime's order), then the editor's own words
// that the runtime did not already propose.
// A completion detail from the runtime's reference: "signature — doc".
export function splitDetail(detail) {
  const at = detail.indexOf(' \u2014 ');
  if (at < 0) return { signature: detail, doc: '' };
  return { signature: detail.slice(0, at), doc: detail.slice(at + 3) };
}

// The name path under `pos` in `text` ("metro.start" for a cursor anywhere
// in it), with its start and end; null when there is none.
export function namePathAt(text, pos) {
  const isName = (c) => /[\w.:]/.test(c);
  let from = pos;
  let to = pos;
  while (from > 0 && isName(text[from - 1])) from -= 1;
  while (to < text.length && isName(text[to])) to += 1;
  // The path ends with the name under the cursor: a member after it is not
  // what the pointer is on.
  const next = text.slice(pos, to).search(/[.:]/);
  if (next >= 0) to = pos + next;
  const path = text.slice(from, to).replace(/^[.:]+|[.:]+$/g, '');
  if (!/^[A-Za-z_]\w*(?:[.:][A-Za-z_]\w*)*$/.test(path)) return null;
  return { path, from: to - path.length, to };
}

export function mergeCompletions(runtimeItems, keywords) {
  const seen = new Set();
  const merged = [];
  for (const item of runtimeItems || []) {
    if (!item || typeof item.label !== 'string' || seen.has(item.label)) continue;
    seen.add(item.label);
    const option = { label: item.label, type: item.kind || 'variable' };
    if (item.detail) {
      // "signature — doc": the signature beside the label, the doc in the
      // info panel.
      const { signature, doc } = splitDetail(item.detail);
      option.detail = signature;
      if (doc) option.info = doc;
    }
    if (item.insertText) option.apply = item.insertText;
    merged.push(option);
  }
  for (const word of keywords) {
    if (seen.has(word.label)) continue;
    seen.add(word.label);
    merged.push(word);
  }
  return merged;
}

export class RuntimeClient {
  // handlers: onState(state), onLine(level, text), onStatus(state)
  constructor({ url, handlers, WebSocketImpl = globalThis.WebSocket, timers = globalThis }) {
    this.url = url;
    this.handlers = handlers;
    this.WebSocketImpl = WebSocketImpl;
    this.timers = timers;
    this.socket = null;
    this.pendingCompletions = new Map();
    this.reconnectTimer = null;
  }

  connect() {
    this.reconnectTimer = null;
    this.handlers.onState('connecting');
    let socket;
    try {
      socket = new this.WebSocketImpl(this.url);
    } catch (error) {
      this.handlers.onLine('error', `cannot open ${this.url}: ${error.message}`);
      this.scheduleReconnect();
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.handlers.onState('connected');
      socket.send(JSON.stringify({ type: 'hello', clientName: CLIENT_NAME, protocolVersion: PROTOCOL_VERSION }));
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.handlers.onState('disconnected');
      this.finishCompletions();
      this.scheduleReconnect();
    };
    socket.onerror = () => {};
  }

  scheduleReconnect() {
    if (this.reconnectTimer !== null) return;
    this.reconnectTimer = this.timers.setTimeout(() => this.connect(), RECONNECT_DELAY_MS);
  }

  isOpen() {
    return this.socket !== null && this.socket.readyState === 1;
  }

  // Sends one message; shows the disconnected notice when the socket is not open.
  send(message) {
    if (!this.isOpen()) {
      this.handlers.onLine('error', DISCONNECTED_TEXT);
      return false;
    }
    this.socket.send(JSON.stringify(message));
    return true;
  }

  runSegment(code, filename) {
    return this.send({ type: 'run_segment', requestId: makeRequestId(), code, filename });
  }

  resetVm() {
    return this.send({ type: 'reset_vm', requestId: makeRequestId() });
  }

  // Interrupts the running chunk and ends every clock coroutine and metro.
  // The runtime answers it at once, even while a script keeps it busy.
  stop() {
    return this.send({ type: 'stop', requestId: makeRequestId() });
  }

  // Resolves with the runtime's items, or [] when the runtime is unreachable,
  // answers with an error, or takes too long. Typing while disconnected stays
  // quiet: only explicit sends report the disconnected runtime.
  requestCompletion(code, line, column) {
    if (!this.isOpen()) return Promise.resolve([]);
    const requestId = makeRequestId();
    return new Promise((resolve) => {
      const timer = this.timers.setTimeout(() => this.finishCompletion(requestId, []), COMPLETION_TIMEOUT_MS);
      this.pendingCompletions.set(requestId, { resolve, timer });
      this.send({ type: 'completion_request', requestId, code, cursor: { line, column }, maxItems: COMPLETION_MAX_ITEMS });
    });
  }

  finishCompletion(requestId, items) {
    const pending = this.pendingCompletions.get(requestId);
    if (!pending) return;
    this.pendingCompletions.delete(requestId);
    this.timers.clearTimeout(pending.timer);
    pending.resolve(items);
  }

  finishCompletions() {
    for (const requestId of [...this.pendingCompletions.keys()]) this.finishCompletion(requestId, []);
  }

  receive(data) {
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      this.handlers.onLine('error', 'failed to parse runtime response');
      return;
    }
    if (!message || typeof message !== 'object') {
      this.handlers.onLine('error', 'failed to parse runtime response');
      return;
    }
    switch (message.type) {
      case 'console':
        this.handlers.onLine(message.stream || 'stdout', String(message.text ?? ''));
        break;
      case 'error':
        this.handlers.onLine('error', message.message || 'unknown runtime error');
        if (typeof message.traceback === 'string') {
          // The traceback repeats the message on its first line.
          const at = message.traceback.indexOf('stack traceback:');
          this.handlers.onLine('traceback', at >= 0 ? message.traceback.slice(at) : message.traceback);
        }
        // Only the request that failed ends; a broadcast error (a metro or
        // clock callback) or another request's error leaves it waiting.
        if (typeof message.requestId === 'string' && message.requestId !== '') {
          this.finishCompletion(message.requestId, []);
        }
        break;
      case 'stop_ack':
        this.handlers.onLine('info', STOPPED_TEXT);
        break;
      case 'status':
        this.handlers.onStatus(message.state);
        break;
      case 'completion_response':
        this.finishCompletion(message.requestId, Array.isArray(message.items) ? message.items : []);
        break;
      case 'hello_ack':
        this.handlers.onLine('info', `runtime ${message.runtimeVersion} (protocol ${message.protocolVersion})`);
        break;
      default:
        break;
    }
  }
}
