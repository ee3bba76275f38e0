// The preset bar, the preset browser and the name dialog against the real plug-in, with real
// preset files in the page host's temporary HOME.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PageSession, WAIT_MS, launchBrowser, waitUntil } from './harness.js';
import { fileAttribute, filesBelow, presetDir, writePreset } from './presetfiles.js';
import { flushPage } from './drive.js';

const USER_PRESETS = [
  { name: 'Alpha Rumble', uuid: 'user-alpha', category: 'Subtle', tags: ['warm', 'dark'], author: 'Tess' },
  { name: 'Beta Wall', uuid: 'user-beta', category: 'Character', tags: ['gritty'], author: 'Tess' },
  { name: 'Gamma Haze', uuid: 'user-gamma', category: 'Texture', tags: ['wide', 'lofi'], description: 'airy' },
];
const FACTORY_COUNT = 56;
const TOTAL = FACTORY_COUNT + USER_PRESETS.length;

let browser;
let session;
let page;
let home;

before(async () => {
  browser = await launchBrowser();
  session = await PageSession.open(browser, {
    beforeLoad: () => {},
  });
  home = session.home;
  // The files go in after the first scan, so the browser's refresh has to find them.
  for (const preset of USER_PRESETS) writePreset(home, preset);
  page = session.page;
  await session.waitForBoot();
});

after(async () => {
  await session?.close();
  await browser?.close();
});

// ---------------------------------------------------------------------------------------------

const native = (name, ...args) => page.evaluate(
  ([n, a]) => import('/juce.js').then((j) => j.getNativeFunction(n)(...a)), [name, args]);

const barName = () => page.locator('#pbNameText').textContent();
const barDirty = () => page.locator('#pbDirty').textContent();
const rowNames = () => page.locator('#poResults .po-row .po-name').allTextContents();
const heads = () => page.locator('#poResults .po-head-row').allTextContents();
const isOpen = () => page.locator('#poBackdrop').isVisible();
const row = (name) => page.locator('#poResults .po-row').filter({ has: page.locator('.po-name', { hasText: new RegExp(`^${name}$`) }) });
const facet = (container, label) => page.locator(`#${container} .po-item`).filter({ has: page.locator('.po-item-label', { hasText: new RegExp(`^${label}$`) }) });
const facetCount = async (container, label) => Number(await facet(container, label).locator('.po-item-count').textContent());

async function openBrowser() {
  if (!(await isOpen())) await page.locator('#pbName').click();
  await page.locator('#poBackdrop').waitFor({ state: 'visible', timeout: WAIT_MS });
}

async function closeBrowser() {
  if (await isOpen()) await page.locator('#poClose').click();
  await page.locator('#poBackdrop').waitFor({ state: 'hidden', timeout: WAIT_MS });
}

async function waitForBarName(expected) {
  await waitUntil(async () => (await barName()) === expected, `the bar to show "${expected}"`);
}

// Names of the presets the plug-in's cycle holds, in order.
async function cycleNames() {
  const state = await native('getPresetList');
  const byUuid = new Map(state.presets.map((p) => [p.uuid, p.name]));
  return state.cycle.map((uuid) => byUuid.get(uuid));
}

async function clearFilters() {
  await openBrowser();
  if (await page.locator('#poClear').isVisible()) await page.locator('#poClear').click();
  await waitUntil(async () => (await rowNames()).length === (await native('getPresetList')).presets.length, 'every preset listed');
}

const dialogOpen = () => page.locator('#dlgBackdrop').isVisible();
const dialogError = () => page.locator('#dlgErr').textContent();

// ---------------------------------------------------------------------------------------------

test('the browser lists the cycle with section heads, counts and facets from the files on disk', async () => {
  assert.equal(await barName(), '—');
  await openBrowser();
  await waitUntil(async () => (await rowNames()).length === TOTAL, 'the user files found by the refresh');
  assert.deepEqual(await rowNames(), await cycleNames(), 'rows in the order the arrows step');
  assert.deepEqual(await heads(), ['FACTORY', 'MY PRESETS']);
  assert.equal(await page.locator('#poCount').textContent(), `${TOTAL} / ${TOTAL} PRESETS`);
  assert.equal(await page.locator('#poClear').isVisible(), false);
  assert.equal(await facetCount('fSource', 'My Presets'), USER_PRESETS.length);
  assert.equal(await facetCount('fSource', 'Factory'), FACTORY_COUNT);
  // Vocabulary tags first, the other used tags after them.
  const chips = await page.locator('#fTags .po-chip').allTextContents();
  assert.ok(chips.indexOf('wide') >= 0 && chips.indexOf('lofi') > chips.indexOf('wide'), chips.join());
  assert.equal(await page.locator('#fTags .po-chip', { hasText: /^lofi$/ }).getAttribute('title'), '1 presets');
  // Only user presets can be renamed and deleted.
  assert.equal(await page.locator('#poResults .po-row .po-act').count(), 2 * USER_PRESETS.length);
  await session.screenshot('presets-browser');
});

test('the arrows step through the filtered cycle; no favourites in a category shows NO MATCHES while the arrows walk all presets', async () => {
  await openBrowser();
  await facet('fCats', 'Subtle').click();
  await waitUntil(async () => session.host.calls('setPresetFilter').length > 0, 'the filter sent');
  assert.deepEqual(session.host.calls('setPresetFilter').at(-1)[0], { fav: false, cat: 'Subtle', tags: [], source: '' });
  await waitUntil(async () => (await rowNames()).every((n) => n !== 'Beta Wall') && (await rowNames()).includes('Alpha Rumble'), 'the Subtle presets');
  const shown = await rowNames();
  assert.deepEqual(shown, await cycleNames());
  assert.ok(shown.length >= 2, shown.join());
  assert.equal(await page.locator('#poClear').isVisible(), true);
  await closeBrowser();

  for (let step = 0; step <= shown.length; ++step) {
    await page.locator('#pbNext').click();
    await waitForBarName(shown[step % shown.length]);
  }
  await page.locator('#pbPrev').click();
  await waitForBarName(shown.at(-1));
  await page.locator('#pbPrev').click();
  await waitForBarName(shown.at(-2));

  await openBrowser();
  await facet('fFav', '☆ FAVORITES').click();
  await page.locator('#poResults .po-empty', { hasText: 'NO MATCHES' }).waitFor({ timeout: WAIT_MS });
  assert.equal(await page.locator('#poResults .po-row').count(), 0);
  assert.equal(await page.locator('#poCount').textContent(), `0 / ${TOTAL} PRESETS`);
  assert.equal(await facet('fFav', '★ FAVORITES').getAttribute('class').then((c) => c.includes('on')), true);
  await closeBrowser();
  const before = await barName();
  await page.locator('#pbNext').click();
  await waitUntil(async () => (await barName()) !== before, 'a step with the empty cycle');
  await clearFilters();
});

test('the search narrows the list and the counts but not the arrows; closing clears it', async () => {
  await openBrowser();
  const mine = await facetCount('fSource', 'My Presets');
  await page.locator('#poSearch').fill('ha');
  await waitUntil(async () => (await rowNames()).length < TOTAL, 'the narrowed list');
  const shown = await rowNames();
  assert.ok(shown.every((n) => n.toLowerCase().includes('ha')), shown.join());
  assert.ok(shown.includes('Alpha Rumble') && shown.includes('Gamma Haze') && !shown.includes('Beta Wall'));
  assert.equal(await page.locator('#poCount').textContent(), `${shown.length} / ${TOTAL} PRESETS`);
  assert.equal(await facetCount('fSource', 'My Presets'), 2);
  assert.ok(mine > 2);
  assert.equal(await page.locator('#poClear').isVisible(), true);
  const sent = session.host.calls('setPresetFilter').length;
  assert.equal((await cycleNames()).length, TOTAL, 'the plug-in cycle is untouched');

  await closeBrowser();
  await openBrowser();
  assert.equal(await page.locator('#poSearch').inputValue(), '');
  assert.equal((await rowNames()).length, TOTAL);
  assert.equal(session.host.calls('setPresetFilter').length, sent, 'the search is never sent');
  await closeBrowser();
});

test('the keyboard: arrows move through the results, Enter loads and closes, Escape closes', async () => {
  await openBrowser();
  await flushPage(session);
  const owner = () => session.host.calls('setKeyboardOwner').at(-1)?.[0];
  await waitUntil(async () => owner() === true, 'the keyboard with the page while the browser is open');
  await page.locator('#poSearch').fill('gamma');
  await waitUntil(async () => (await rowNames()).length === 1, 'one match');
  await page.keyboard.press('Enter');
  await waitForBarName('Gamma Haze');
  assert.equal(await isOpen(), false);
  await waitUntil(async () => owner() === false, 'the keyboard back with the host');

  await openBrowser();
  const names = await rowNames();
  const at = names.indexOf('Gamma Haze');
  assert.equal(await page.locator('#poResults .po-row.cursor .po-name').textContent(), 'Gamma Haze', 'the cursor starts on the current preset');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.locator('#poResults .po-row.cursor .po-name').textContent(), names[at - 1]);
  // A click on a facet leaves the keys with the browser.
  await facet('fSource', 'All').click();
  await page.keyboard.press('Enter');
  await waitForBarName(names[at - 1]);
  await openBrowser();
  await page.keyboard.press('Escape');
  await page.locator('#poBackdrop').waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.equal(await barName(), names[at - 1]);
});
