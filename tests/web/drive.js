// Helpers that drive the page the way a user and a host would, on top of the harness.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { PageSession, WAIT_MS, launchBrowser, waitUntil } from './harness.js';

// A second of digital silence as a 16-bit mono WAV file: a page host looping it sends one
// meter picture and then nothing, so the tests can hand the page meter events of their own.
export function silentLoopFile() {
  const rate = 48000;
  const samples = rate;
  const data = Buffer.alloc(samples * 2);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(1, 22); // mono
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-silence-')), 'silence.wav');
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

export function removeLoopFile(file) {
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
}

let markerCount = 0;

// Resolves once every message the page posted so far has reached the page host's input: the
// page posts a marker after them and the marker is awaited. The host reads its input in order,
// so a request made afterwards sees the effect of all of them.
export async function flushPage(session) {
  const marker = `testMarker${++markerCount}`;
  await session.page.evaluate((id) => window.__JUCE__.backend.emitEvent(id, {}), marker);
  await waitUntil(() => session.host.sentMessages.some((m) => m.eventId === marker), 'the page messages to arrive');
}

// The event types of the relay messages ("slider", "comboBox", "toggle") the page sent for a
// parameter, from message index `from` on.
export function relayMessages(session, kind, name, from = 0) {
  const eventId = `__juce__${kind}${name}`;
  return session.host.sentMessages
    .slice(from)
    .filter((m) => m.eventId === eventId)
    .map((m) => m.payload && m.payload.eventType);
}

// Waits until the page's own state of a slider has the normalised value (after automation).
export async function pageHasValue(page, name, normalised, tolerance = 0.002) {
  await page.waitForFunction(
    async ([n, v, tol]) => {
      const { getSliderState } = await import('./juce.js');
      return Math.abs(getSliderState(n).getNormalisedValue() - v) <= tol;
    },
    [name, normalised, tolerance],
    { timeout: WAIT_MS });
}

// Hands the page an event as the plug-in would send it.
export function emitToPage(session, eventId, payload) {
  return session.page.evaluate(
    ([id, text]) => window.__JUCE__.backend.emitByBackend(id, text),
    [eventId, JSON.stringify(payload)]);
}

// The one copy of a control that is visible now (copies sit in hidden panels).
export function visibleControl(page, param, type = 'valbox') {
  return page.locator(`[data-param="${param}"][data-type="${type}"]:visible`);
}

async function centreOf(locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error('control has no box');
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Presses on the control, moves up by `dy` pixels (Shift held when `fine`), calls `during`
// while the button is still down, then releases.
export async function drag(page, locator, dy, { fine = false, during } = {}) {
  const { x, y } = await centreOf(locator);
  await page.mouse.move(x, y);
  if (fine) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(x, y - dy / 2, { steps: 3 });
  await page.mouse.move(x, y - dy, { steps: 3 });
  if (during) await during();
  await page.mouse.up();
  if (fine) await page.keyboard.up('Shift');
}

// Waits until a visible element matching `selector` reads `expected`.
export async function waitForText(page, selector, expected) {
  await page.waitForFunction(
    ([sel, text]) => [...document.querySelectorAll(sel)].some(
      (el) => el.checkVisibility({ visibilityProperty: true }) && el.textContent.trim() === text),
    [selector, expected],
    { timeout: WAIT_MS });
}

// A browser with the page against a page host that loops silence, so the tests hand the page
// meter events of their own; ready once every relay has answered (the last one in the page's
// list shows its real value). `close` ends all of it.
export async function openSilentPage({ beforeLoad } = {}) {
  const loopFile = silentLoopFile();
  let browser;
  let session;
  const close = async () => {
    await session?.close();
    await browser?.close();
    removeLoopFile(loopFile);
  };
  try {
    browser = await launchBrowser();
    session = await PageSession.open(browser, { hostArgs: ['--wav', loopFile], beforeLoad });
    await session.waitForBoot();
    await waitForText(session.page, '[data-param="vb_focus"] .vknum', '80 Hz');
  } catch (e) {
    await close();
    throw e;
  }
  return { browser, session, page: session.page, close };
}

export function near(actual, expected, tolerance, what) {
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

// The page's files in a page of their own without the bridge, as a plain browser opens them:
// `use(page, errors)` runs once the boot gate has lifted, with the page's errors collected.
export async function withoutBridge(browser, url, use) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
  try {
    const plain = await context.newPage();
    const errors = [];
    plain.on('pageerror', (error) => errors.push(String(error)));
    await plain.goto(url, { waitUntil: 'load' });
    await plain.waitForFunction(() => !document.documentElement.classList.contains('boot'));
    await use(plain, errors);
  } finally {
    await context.close();
  }
}
