// The editor's protocol client without a browser: a fake socket and fake
// timers show the hello, the 1,200 ms reconnect, request ids, the console
// texts for failures, and completion merging.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
const {
  RuntimeClient, runtimeUrl, makeRequestId, mergeCompletions, RECONNECT_DELAY_MS, STOPPED_TEXT,
  splitDetail, namePathAt,
} = await import(join(here, '..', '..', 'runtime', 'web', 'src', 'client.js'));

class FakeSocket {
  static instances = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.instances.push(this);
  }
  send(text) { this.sent.push(JSON.parse(text)); }
  open() { this.readyState = 1; this.onopen(); }
  drop() { this.readyState = 3; this.onclose(); }
  deliver(data) { this.onmessage({ data }); }
}

class FakeTimers {
  constructor() { this.pending = []; }
  setTimeout(fn, ms) { const t = { fn, ms }; this.pending.push(t); return t; }
  clearTimeout(t) { this.pending = this.pending.filter((p) => p !== t); }
  fire(ms) {
    const due = this.pending.filter((p) => p.ms === ms);
    this.pending = this.pending.filter((p) => p.ms !== ms);
    due.forEach((p) => p.fn());
    return due.length;
  }
}

function rig() {
  FakeSocket.instances = [];
  const timers = new FakeTimers();
  const states = [];
  const lines = [];
  const client = new RuntimeClient({
    url: 'ws://127.0.0.1:1/',
    WebSocketImpl: FakeSocket,
    timers,
    handlers: {
      onState: (s) => states.push(s),
      onLine: (level, text) => lines.push([level, text]),
      onStatus: () => {},
    },
  });
  return { client, timers, states, lines };
}

test('runtime address follows the page, with a fixed fallback', () => {
  assert.equal(runtimeUrl({ protocol: 'http:', host: '127.0.0.1:17400' }), 'ws://127.0.0.1:17400/');
  assert.equal(runtimeUrl({ protocol: 'https:', host: 'localhost:9' }), 'wss://localhost:9/');
  assert.equal(runtimeUrl({ protocol: 'file:', host: '' }), 'ws://127.0.0.1:17321');
  assert.equal(runtimeUrl(undefined), 'ws://127.0.0.1:17321');
});

test('request ids are req_, the time, and six base-36 characters', () => {
  const values = [0, 0.999, 0.5, 0.1, 0.25, 0.75];
  let i = 0;
  assert.equal(makeRequestId(1700000000000, () => values[i++]), 'req_1700000000000_0zi39r');
  assert.match(makeRequestId(), /^req_\d+_[0-9a-z]{6}$/);
});

test('hello on open, disconnected and a reconnect 1,200 ms after a close', () => {
  const { client, timers, states } = rig();
  client.connect();
  const first = FakeSocket.instances[0];
  first.open();
  assert.deepEqual(first.sent, [{ type: 'hello', clientName: 'vesk-web', protocolVersion: '1' }]);
  first.drop();
  assert.deepEqual(states, ['connecting', 'connected', 'disconnected']);
  assert.equal(timers.fire(RECONNECT_DELAY_MS - 1), 0);
  assert.equal(timers.fire(1200), 1);
  assert.equal(FakeSocket.instances.length, 2);
  assert.equal(states.at(-1), 'connecting');
});

test('sending while not open shows that the runtime is disconnected', () => {
  const { client, lines } = rig();
  client.connect();
  assert.equal(client.runSegment('print(1)', 'main.lua:line:1'), false);
  assert.equal(client.resetVm(), false);
  assert.deepEqual(lines, [['error', 'runtime is disconnected'], ['error', 'runtime is disconnected']]);
  assert.deepEqual(FakeSocket.instances[0].sent, []);
});

test('incoming messages become console lines', () => {
  const { client, lines } = rig();
  client.connect();
  const socket = FakeSocket.instances[0];
  socket.open();
  socket.deliver('{"type":"console","stream":"info","text":"tick","source":"lua","ts":1}');
  socket.deliver('{"type":"error","ok":false}');
  socket.deliver('{"type":"error","ok":false,"message":"x:1: bad","traceback":"x:1: bad\\nstack traceback:\\n\\t[C]: in ?"}');
  socket.deliver('{not json');
  assert.deepEqual(lines, [
    ['info', 'tick'],
    ['error', 'unknown runtime error'],
    ['error', 'x:1: bad'],
    ['traceback', 'stack traceback:\n\t[C]: in ?'],
    ['error', 'failed to parse runtime response'],
  ]);
});

test('completion sends the document and cursor, and an error ends it with no items', async () => {
  const { client } = rig();
  client.connect();
  const socket = FakeSocket.instances[0];
  socket.open();
  const answered = client.requestCompletion('o.cr', 1, 5);
  const request = socket.sent.at(-1);
  assert.equal(request.type, 'completion_request');
  assert.deepEqual(request.cursor, { line: 1, column: 5 });
  assert.equal(request.maxItems, 64);
  assert.equal(request.code, 'o.cr');
  socket.deliver(JSON.stringify({ type: 'completion_response', requestId: request.requestId,
    items: [{ label: 'create', kind: 'function', detail: 'o.create(opts)' }] }));
  assert.deepEqual(await answered, [{ label: 'create', kind: 'function', detail: 'o.create(opts)' }]);

  // Only the failing request's own error ends it: a broadcast error from a
  // metro, or another request's error, leaves it waiting for its answer.
  const waiting = client.requestCompletion('m', 1, 2);
  const waitingId = socket.sent.at(-1).requestId;
  const failed = client.requestCompletion('x', 1, 2);
  const failedId = socket.sent.at(-1).requestId;
  let waitingDone = false;
  waiting.then(() => { waitingDone = true; });
  socket.deliver('{"type":"error","ok":false,"message":"metro.event.tick callback failed"}');
  socket.deliver(JSON.stringify({ type: 'error', ok: false, message: 'boom', requestId: failedId }));
  assert.deepEqual(await failed, []);
  await Promise.resolve();
  assert.equal(waitingDone, false, 'a foreign error ended a pending completion');
  socket.deliver(JSON.stringify({ type: 'completion_response', requestId: waitingId,
    items: [{ label: 'metro', kind: 'module' }] }));
  assert.deepEqual(await waiting, [{ label: 'metro', kind: 'module' }]);
});

test('stop is sent as its own message and its answer shows in the console', () => {
  const { client, lines } = rig();
  client.connect();
  const socket = FakeSocket.instances[0];
  socket.open();
  assert.equal(client.stop(), true);
  const request = socket.sent.at(-1);
  assert.equal(request.type, 'stop');
  assert.match(request.requestId, /^req_\d+_[0-9a-z]{6}$/);
  socket.deliver(JSON.stringify({ type: 'stop_ack', requestId: request.requestId }));
  assert.deepEqual(lines.at(-1), ['info', STOPPED_TEXT]);
});

test('completion items come first, then the editor keywords they do not repeat', () => {
  const merged = mergeCompletions(
    [{ label: 'print', kind: 'function', insertText: 'print()' }, { label: 'o', kind: 'module' }],
    [{ label: 'print', type: 'function' }, { label: 'local', type: 'keyword' }],
  );
  assert.deepEqual(merged, [
    { label: 'print', type: 'function', apply: 'print()' },
    { label: 'o', type: 'module' },
    { label: 'local', type: 'keyword' },
  ]);
});

test('a completion detail splits into the signature and the help', () => {
  assert.deepEqual(splitDetail('o.play(id, on) \u2014 true plays the loop, false stops it.'),
    { signature: 'o.play(id, on)', doc: 'true plays the loop, false stops it.' });
  assert.deepEqual(splitDetail('metro: repeating timers'), { signature: 'metro: repeating timers', doc: '' });
  const [option] = mergeCompletions([{ label: 'play', kind: 'function', detail: 'o.play(id, on) \u2014 plays' }], []);
  assert.equal(option.detail, 'o.play(id, on)');
  assert.equal(option.info, 'plays');
});

test('the name path under the pointer', () => {
  const cases = [
    { text: 'o.set(1, {pan = 0})', pos: 3, want: { path: 'o.set', from: 0, to: 5 } },
    { text: 'o.set(1, {pan = 0})', pos: 0, want: { path: 'o', from: 0, to: 1 } },
    { text: '  local m = metro.start', pos: 19, want: { path: 'metro.start', from: 12, to: 23 } },
    { text: 'l:new_sprocket{}', pos: 4, want: { path: 'l:new_sprocket', from: 0, to: 14 } },
    { text: 'x = 1.5', pos: 5, want: null },
    { text: '   ', pos: 1, want: null },
  ];
  for (const { text, pos, want } of cases) assert.deepEqual(namePathAt(text, pos), want, `${text} at ${pos}`);
});
