// The served editor in Debian's Chromium: it connects, runs the current line
// with Mod-Enter, shows Lua errors, and survives the runtime going away.
// The browser and server set-up lives in harness.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openSession, closeSession, startServer, stopServer, replaceDocument, consoleLine,
} from './harness.mjs';

let session;
let page;

before(async () => {
  session = await openSession('vesk-web-test-');
  page = session.page;
});

after(async () => {
  await closeSession(session);
});

test('the page loads, shows its title and connects', async () => {
  await page.goto(`http://127.0.0.1:${session.port}/`);
  assert.equal(await page.title(), 'vesk live coding');
  await page.waitForSelector('#connection[data-state="connected"]');
  assert.equal(await page.textContent('#connection'), 'connected');
});

test('Mod-Enter runs the current line and print shows in the console', async () => {
  await replaceDocument(page, 'print("hi")');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine(page, 'stdout', 'hi');
  assert.equal(await line.textContent(), 'hi');
});

test('a syntax error shows its message', async () => {
  await replaceDocument(page, 'x = = 1');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine(page, 'error', 'unexpected symbol');
  const text = await line.textContent();
  assert.match(text, /main\.lua:line:1/);
});

test('Mod-Enter runs the whole selection as one segment', async () => {
  await replaceDocument(page, 'print("sel-a")\nprint("sel-b")\nerror("sel-c")');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Control+Enter');
  await consoleLine(page, 'stdout', 'sel-a');
  await consoleLine(page, 'stdout', 'sel-b');
  const failure = await consoleLine(page, 'error', 'sel-c');
  assert.match(await failure.textContent(), /main\.lua:selection/);
});

test('the reset command gives a fresh Lua VM', async () => {
  await replaceDocument(page, 'kept_before_reset = 1 print("set", kept_before_reset)');
  await page.keyboard.press('Control+Enter');
  const set = await consoleLine(page, 'stdout', 'set');
  assert.equal(await set.textContent(), 'set\t1');
  await page.click('button[title^="Reset"]');
  await replaceDocument(page, 'print("after reset", kept_before_reset)');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine(page, 'stdout', 'after reset');
  assert.equal(await line.textContent(), 'after reset\tnil');
});

test('the editor shows disconnected when the runtime stops and reconnects when it returns',
  async () => {
    await stopServer(session.server);
    session.server = null;
    await page.waitForSelector('#connection[data-state="disconnected"]');

    await replaceDocument(page, 'print("while away")');
    await page.keyboard.press('Control+Enter');
    await consoleLine(page, 'error', 'runtime is disconnected');

    session.server = await startServer(session.port);
    await page.waitForSelector('#connection[data-state="connected"]');
    await replaceDocument(page, 'print("back again")');
    await page.keyboard.press('Control+Enter');
    await consoleLine(page, 'stdout', 'back again');
  });
