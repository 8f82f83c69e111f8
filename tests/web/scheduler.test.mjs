// The served editor in Debian's Chromium against a real runtime: member
// completion of metro from the live VM, and a clock.run loop that prints on
// whole beats. The browser and server set-up lives in harness.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  STEP_TIMEOUT_MS, openSession, closeSession, replaceDocument, completionOffering, completionClosed,
} from './harness.mjs';

// The scheduler steps about every millisecond, so a wake-up lands a few ms
// after its beat; on a machine busy with a build it was seen 12 ms late. A
// wake is never early, and a quarter beat (125 ms at 120 bpm) is far more
// than any scheduling delay yet still fails a clock that wakes between beats
// or drifts from one beat to the next (the benchmarks measure precision).
const BEAT_TOLERANCE = 0.25;

let session;
let page;

before(async () => {
  session = await openSession('vesk-web-scheduler-test-');
  page = session.page;
  await page.goto(`http://127.0.0.1:${session.port}/`);
  await page.waitForSelector('#connection[data-state="connected"]');
});

after(async () => {
  await closeSession(session);
});

test('metro. offers start and stop from the runtime', async () => {
  // The list opens by itself after the dot; once closed, the completion key
  // asks the runtime again.
  await replaceDocument(page, 'metro.', { closeCompletion: false });
  await completionOffering(page, ['start', 'stop']);
  await page.keyboard.press('Escape');
  await completionClosed(page);
  await page.keyboard.press('Control+Space');
  const labels = await completionOffering(page, ['start', 'stop']);
  // Neither is in the editor's own word list: both came from the live VM.
  assert.ok(labels.includes('start') && labels.includes('stop'), labels.join(' '));
  await page.keyboard.press('Escape');

  await replaceDocument(page, 'metro.st', { closeCompletion: false });
  const typed = await completionOffering(page, ['start', 'stop']);
  assert.ok(!typed.includes('clear'), `members not matching "st" offered: ${typed.join(' ')}`);
  await page.keyboard.press('Escape');
});

test('a clock.run loop at 120 bpm prints on whole beats', async () => {
  await page.click('button[title^="Clear"]');
  await replaceDocument(page, 'clock.internal.set_tempo(120) clock.run(function() for i = 1, 4 do '
    + 'print(string.format("beat %.4f", clock.sync(1))) end end)');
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
