// What every browser test of the runtime's editor needs: the stand-alone
// runtime server on a free loop-back port, Debian's Chromium in a throw-away
// profile, and a few page steps (typing into the editor, reading the console
// and the completion list).
// Needs VESK_RUNTIME_TEST_SERVER (the server program) and
// VESK_WEB_TEST_MODULES (the node_modules folder holding playwright-core).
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
export const STEP_TIMEOUT_MS = 15000;

const COMPLETION_LABELS = '.cm-tooltip-autocomplete li .cm-completionLabel';

export function freePort() {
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
export function startServer(port) {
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

export function stopServer(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null) {
      resolve();
      return;
    }
    child.once('exit', () => resolve());
    child.kill('SIGTERM');
  });
}

// A server on a free port and a browser page, not yet navigated. The test
// may stop session.server and put a new one on session.port; closeSession
// ends whatever is running then. A failure half-way closes what was opened.
export async function openSession(profilePrefix) {
  const session = { port: 0, server: null, context: null, page: null, userDataDir: null };
  try {
    session.port = await freePort();
    session.server = await startServer(session.port);
    session.userDataDir = mkdtempSync(join(tmpdir(), profilePrefix));
    session.context = await chromium.launchPersistentContext(session.userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--no-first-run', '--disable-sync'],
    });
    session.page = session.context.pages()[0] ?? await session.context.newPage();
    session.page.setDefaultTimeout(STEP_TIMEOUT_MS);
    return session;
  } catch (error) {
    await closeSession(session);
    throw error;
  }
}

export async function closeSession(session) {
  if (!session) return;
  if (session.context) await session.context.close();
  if (session.server) await stopServer(session.server);
  if (session.userDataDir) rmSync(session.userDataDir, { recursive: true, force: true });
}

// Empties the editor and types text with real key presses. closeCompletion
// presses Escape afterwards, so a completion list opened by the typing
// cannot take the next Enter.
export async function replaceDocument(page, text, { closeCompletion = true } = {}) {
  await page.click('.cm-content');
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await page.keyboard.type(text);
  if (closeCompletion) await page.keyboard.press('Escape');
}

// The console line of this level whose text contains text, once it shows.
export async function consoleLine(page, level, text) {
  return page.waitForSelector(`#console .line-${level} .text:has-text(${JSON.stringify(text)})`);
}

// Labels of the open completion list once it holds every wanted label.
export async function completionOffering(page, wanted) {
  await page.waitForFunction(
    ([css, labels]) => {
      const shown = [...document.querySelectorAll(css)].map((node) => node.textContent);
      return labels.every((label) => shown.includes(label));
    },
    [COMPLETION_LABELS, wanted],
  );
  return page.$$eval(COMPLETION_LABELS, (nodes) => nodes.map((node) => node.textContent));
}

// Resolves once no completion list is open.
export async function completionClosed(page) {
  await page.waitForSelector('.cm-tooltip-autocomplete', { state: 'detached' });
}
