// The served editor in Debian's Chromium: it connects, runs the current line
// with Mod-Enter, shows Lua errors, opens member completion by itself after
// "." and ":", and survives the runtime going away.
// The browser and server set-up lives in harness.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  openSession, closeSession, startServer, stopServer, replaceDocument, consoleLine,
  completionOffering, completionClosed,
} from './harness.mjs';

// Keywords and the editor's own global and module names: offered for a bare
// word, wrong after a member access.
const EDITOR_WORDS = ['while', 'function', 'local', 'end', 'print', 'pairs', 'math', 'string'];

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

// A runaway chunk keeps the runtime busy; the Stop button and Mod-. end it
// (the runtime answers the stop at once), and the next run works.
test('the Stop button and Mod-. end a runaway chunk', async () => {
  for (const stop of [
    () => page.click('button[title^="Stop"]'),
    () => page.keyboard.press('Control+.'),
  ]) {
    await page.click('button[title^="Clear"]');
    await replaceDocument(page, 'print("spinning") while true do end');
    await page.keyboard.press('Control+Enter');
    await consoleLine(page, 'stdout', 'spinning');
    await stop();
    await consoleLine(page, 'info', 'stopped');
    const failure = await consoleLine(page, 'error', 'script stopped');
    assert.match(await failure.textContent(), /script stopped/);
    await replaceDocument(page, 'print("after stop")');
    await page.keyboard.press('Control+Enter');
    await consoleLine(page, 'stdout', 'after stop');
  }
});

test('typing a member access opens the table\'s members from the runtime, and nothing else',
  async () => {
    // Typed key by key with no completion key: the list opens by itself.
    const cases = [
      { typed: 'metro.', wanted: ['start', 'stop'] },
      { typed: 'clock.', wanted: ['run', 'sync'] },
      { typed: 'o:', wanted: ['create', 'list'] },
    ];
    for (const { typed, wanted } of cases) {
      await replaceDocument(page, typed, { closeCompletion: false });
      const labels = await completionOffering(page, wanted);
      const stray = labels.filter((label) => EDITOR_WORDS.includes(label));
      assert.deepEqual(stray, [], `${typed} offered editor words: ${labels.join(' ')}`);
      await page.keyboard.press('Escape');
      await completionClosed(page);
    }
  });

test('completion shows each function\'s signature and its one line of help', async () => {
  const cases = [
    { typed: 'o.se', label: 'set', signature: 'o.set(id, {seconds=', doc: 'pan -1..1' },
    { typed: 'metro.st', label: 'start', signature: 'metro.start(index, seconds', doc: 'ticks every' },
  ];
  for (const { typed, label, signature, doc } of cases) {
    await replaceDocument(page, typed, { closeCompletion: false });
    await completionOffering(page, [label]);
    const option = page.locator('.cm-tooltip-autocomplete li', { hasText: label }).first();
    const detail = await option.locator('.cm-completionDetail').textContent();
    assert.ok(detail.startsWith(signature), `${typed}: detail "${detail}"`);
    // The selected option's help shows beside the list.
    await page.waitForFunction(([text]) => {
      const info = document.querySelector('.cm-completionInfo');
      return info !== null && info.textContent.includes(text);
    }, [doc]);
    await page.keyboard.press('Escape');
    await completionClosed(page);
  }
});

test('hovering over a name shows its signature and help', async () => {
  await replaceDocument(page, 'o.set(1, {pan = 0})\nmetro.start(1, 0.5)');
  const cases = [
    { line: 0, name: 'set', signature: 'o.set(id, {seconds=' },
    { line: 1, name: 'start', signature: 'metro.start(index, seconds' },
  ];
  for (const { line, name, signature } of cases) {
    const point = await page.evaluate(([index, word]) => {
      const node = document.querySelectorAll('.cm-line')[index];
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        const at = text.data.indexOf(word);
        if (at < 0) continue;
        const range = document.createRange();
        range.setStart(text, at + 1);
        range.setEnd(text, at + 2);
        const box = range.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
      }
      return null;
    }, [line, name]);
    assert.ok(point, `${name} is on line ${line}`);
    await page.mouse.move(point.x, point.y);
    const tip = await page.waitForSelector('.hover-help .hover-signature');
    assert.ok((await tip.textContent()).startsWith(signature), await tip.textContent());
    assert.ok((await page.textContent('.hover-help .hover-doc')).length > 10);
    await page.mouse.move(2, 2);
    await page.waitForSelector('.hover-help', { state: 'detached' });
  }
});

test('the Examples menu loads a README example into the editor', async () => {
  await replaceDocument(page, 'print("mine")');
  await page.selectOption('#examples', { label: 'A metro sweeps the pan' });
  await page.waitForFunction(() =>
    document.querySelector('.cm-content').textContent.includes('metro.start(1, 0.05)'));
  assert.equal(await page.$eval('#examples', (select) => select.selectedIndex), 0,
    'the menu is ready for the next choice');
});

test('a bare word still offers the keywords', async () => {
  await replaceDocument(page, 'whi', { closeCompletion: false });
  await completionOffering(page, ['while']);
  await page.keyboard.press('Escape');
  await completionClosed(page);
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
