// The served editor in Debian's Chromium: it connects, runs the current line
// with Mod-Enter, shows Lua errors, and survives the runtime going away.
// Needs VESK_RUNTIME_TEST_SERVER (the server program) and
// VESK_WEB_TEST_MODULES (the node_modules folder holding playwright-core).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const serverProgram = process.env.VESK_RUNTIME_TEST_SERVER;
const modules = process.env.VESK_WEB_TEST_MODULES;
assert.ok(serverProgram, 'VESK_RUNTIME_TEST_SERVER is not set');
assert.ok(modules, 'VESK_WEB_TEST_MODULES is not set');
const { chromium } = createRequire(join(modules, 'resolver.cjs'))('playwright-core');

// Generous for a loaded 2-core machine; passing steps take far less.
const STEP_TIMEOUT_MS = 15000;

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Starts the server program and resolves once it printed its address.
function startServer(port) {
  return new Promise((resolve, reject) => {
    const child = spawn(serverProgram, [String(port)], { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (output.includes('listening ')) resolve(child);
    });
    child.once('exit', (code) => reject(new Error(`server exited early (${code}): ${output}`)));
  });
}

function stopServer(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) {
      resolve();
      return;
    }
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

let port;
let server;
let context;
let page;
let userDataDir;

before(async () => {
  port = await freePort();
  server = await startServer(port);
  userDataDir = mkdtempSync(join(tmpdir(), 'vesk-web-test-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  page = context.pages()[0] ?? await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
});

after(async () => {
  if (context) await context.close();
  if (server) await stopServer(server);
  if (userDataDir) rmSync(userDataDir, { recursive: true, force: true });
});

async function replaceDocument(text) {
  await page.click('.cm-content');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  await page.keyboard.press('Escape'); // close a completion popup, if any
}

async function consoleLine(level, text) {
  return page.waitForSelector(`#console .line-${level} .text:has-text(${JSON.stringify(text)})`);
}

test('the page loads, shows its title and connects', async () => {
  await page.goto(`http://127.0.0.1:${port}/`);
  assert.equal(await page.title(), 'vesk live coding');
  await page.waitForSelector('#connection[data-state="connected"]');
  assert.equal(await page.textContent('#connection'), 'connected');
});

test('Mod-Enter runs the current line and print shows in the console', async () => {
  await replaceDocument('print("hi")');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine('stdout', 'hi');
  assert.equal(await line.textContent(), 'hi');
});

test('a syntax error shows its message', async () => {
  await replaceDocument('x = = 1');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine('error', 'unexpected symbol');
  const text = await line.textContent();
  assert.match(text, /main\.lua:line:1/);
});

test('Mod-Enter runs the whole selection as one segment', async () => {
  await replaceDocument('print("sel-a")\nprint("sel-b")\nerror("sel-c")');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Control+Enter');
  await consoleLine('stdout', 'sel-a');
  await consoleLine('stdout', 'sel-b');
  const failure = await consoleLine('error', 'sel-c');
  assert.match(await failure.textContent(), /main\.lua:selection/);
});

test('the reset command gives a fresh Lua VM', async () => {
  await replaceDocument('kept_before_reset = 1 print("set", kept_before_reset)');
  await page.keyboard.press('Control+Enter');
  const set = await consoleLine('stdout', 'set');
  assert.equal(await set.textContent(), 'set\t1');
  await page.click('button[title^="Reset"]');
  await replaceDocument('print("after reset", kept_before_reset)');
  await page.keyboard.press('Control+Enter');
  const line = await consoleLine('stdout', 'after reset');
  assert.equal(await line.textContent(), 'after reset\tnil');
});

test('the editor shows disconnected when the runtime stops and reconnects when it returns',
  async () => {
    await stopServer(server);
    server = null;
    await page.waitForSelector('#connection[data-state="disconnected"]');

    await replaceDocument('print("while away")');
    await page.keyboard.press('Control+Enter');
    await consoleLine('error', 'runtime is disconnected');

    server = await startServer(port);
    await page.waitForSelector('#connection[data-state="connected"]');
    await replaceDocument('print("back again")');
    await page.keyboard.press('Control+Enter');
    await consoleLine('stdout', 'back again');
  });
