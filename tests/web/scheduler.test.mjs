// The served editor in Debian's Chromium against a real runtime: member
// completion of metro from the live VM, and a clock.run loop that prints on
// whole beats. Needs VESK_RUNTIME_TEST_SERVER (the server program) and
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
// The scheduler steps about every millisecond, so a wake-up lands a few ms
// after its beat. 0.02 beat (10 ms at 120 bpm) leaves room for a loaded
// machine and still fails a clock that is off the beat or drifts.
const BEAT_TOLERANCE = 0.02;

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

let server;
let context;
let page;
let userDataDir;

before(async () => {
  const port = await freePort();
  server = await startServer(port);
  userDataDir = mkdtempSync(join(tmpdir(), 'vesk-web-scheduler-test-'));
  context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync'],
  });
  page = context.pages()[0] ?? await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForSelector('#connection[data-state="connected"]');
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
}

// Labels of the open completion popup once it holds every wanted label.
async function popupOffering(wanted) {
  const selector = '.cm-tooltip-autocomplete li .cm-completionLabel';
  await page.waitForFunction(
    ([css, labels]) => {
      const shown = [...document.querySelectorAll(css)].map((node) => node.textContent);
      return labels.every((label) => shown.includes(label));
    },
    [selector, wanted],
  );
  return page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));
}

test('metro. offers start and stop from the runtime', async () => {
  await replaceDocument('metro.');
  // The editor asks for completions after a dot only on its completion key.
  await page.keyboard.press('Control+Space');
  const labels = await popupOffering(['start', 'stop']);
  // Neither is in the editor's own word list: both came from the live VM.
  assert.ok(labels.includes('start') && labels.includes('stop'), labels.join(' '));
  await page.keyboard.press('Escape');

  await replaceDocument('metro.st');
  const typed = await popupOffering(['start', 'stop']);
  assert.ok(!typed.includes('clear'), `members not matching "st" offered: ${typed.join(' ')}`);
  await page.keyboard.press('Escape');
});

test('a clock.run loop at 120 bpm prints on whole beats', async () => {
  await page.click('button[title^="Clear"]');
  await replaceDocument('clock.internal.set_tempo(120) clock.run(function() for i = 1, 4 do '
    + 'print(string.format("beat %.4f", clock.sync(1))) end end)');
  await page.keyboard.press('Escape'); // close a completion popup, if any
  await page.keyboard.press('Control+Enter');

  const selector = '#console .line-stdout .text';
  await page.waitForFunction(
    (css) => [...document.querySelectorAll(css)].filter((n) => n.textContent.startsWith('beat '))
      .length >= 4,
    selector,
    { timeout: STEP_TIMEOUT_MS },
  );
  const beats = (await page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent)))
    .filter((text) => text.startsWith('beat '))
    .map((text) => Number(text.slice('beat '.length)));
  assert.equal(beats.length, 4, beats.join(' '));
  const first = Math.round(beats[0]);
  beats.forEach((beat, i) => {
    assert.ok(beat >= first + i && beat - (first + i) <= BEAT_TOLERANCE,
      `wake ${i} at beat ${beat}, expected ${first + i} within ${BEAT_TOLERANCE}`);
  });
});
