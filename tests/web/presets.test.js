// The preset bar, the preset browser and the name dialog against the real plug-in, with real
// preset files in the page host's temporary HOME.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PageSession, WAIT_MS, launchBrowser, waitUntil } from './harness.js';
import { fileAttribute, filesBelow, presetDir, writePreset } from './presetfiles.js';
import { flushPage, near, withoutBridge } from './drive.js';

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
  session = await PageSession.open(browser);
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
  await session.screenshot('presets-browser-filtered');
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

test('tag and source facets narrow the cycle without section heads; CLEAR FILTERS sends the empty filter', async () => {
  await openBrowser();
  await page.locator('#fTags .po-chip', { hasText: /^warm$/ }).click();
  await facet('fSource', 'My Presets').click();
  await waitUntil(async () => JSON.stringify(session.host.calls('setPresetFilter').at(-1)?.[0])
    === JSON.stringify({ fav: false, cat: '', tags: ['warm'], source: 'user' }), 'the tag and source filter');
  await waitUntil(async () => (await rowNames()).join() === 'Alpha Rumble', 'the one warm user preset');
  assert.deepEqual(await heads(), []);
  assert.deepEqual(await cycleNames(), ['Alpha Rumble']);
  assert.equal(await page.locator('#fTags .po-chip.on').textContent(), 'warm');
  await page.locator('#poClear').click();
  await waitUntil(async () => (await rowNames()).length === TOTAL, 'every preset listed again');
  assert.deepEqual(session.host.calls('setPresetFilter').at(-1)[0], { fav: false, cat: '', tags: [], source: '' });
  assert.equal(await page.locator('#poClear').isVisible(), false);
  await closeBrowser();
});

test('facets, heads and rows agree at every step, whatever order the filter answers and the state messages arrive in', async () => {
  const newestAsk = { rows: ['Alpha Rumble'], heads: [], tags: ['warm'], source: ['My Presets'] };
  const shown = async () => ({
    rows: await rowNames(),
    heads: await heads(),
    tags: await page.locator('#fTags .po-chip.on').allTextContents(),
    source: await page.locator('#fSource .po-item.on .po-item-label').allTextContents(),
  });
  // The plug-in's preset states: the answers of setPresetFilter and its presetState events.
  const isState = (eventId, payload) => eventId === 'presetState'
    || (eventId === '__juce__complete' && Array.isArray(payload?.result?.presets));
  const isAnswer = (event) => event.eventId === '__juce__complete';
  const describe = (event) => (isAnswer(event) ? `the answer for ${JSON.stringify(event.payload.result.filter)}` : 'the state message');
  const orders = [
    ['as sent', (held) => held],
    ['reversed', (held) => [...held].reverse()],
    ['the state message first, then the answers swapped', (held) => [...held.filter((e) => !isAnswer(e)), ...held.filter(isAnswer).reverse()]],
  ];
  for (const [order, arrange] of orders) {
    await clearFilters();
    await waitUntil(async () => page.evaluate(() => import('/preset-store.js').then((s) => s.ui.filterCalls === 0)), 'every filter answered');
    session.holdEvents(isState);
    await page.locator('#fTags .po-chip', { hasText: /^warm$/ }).click();
    await facet('fSource', 'My Presets').click();
    assert.deepEqual(await shown(), newestAsk, `${order}: before any answer`);
    // A change of the plug-in's own after both filters: its state message carries the newest filter.
    native('setFavorite', 'user-beta', true);
    await waitUntil(async () => session.held.filter(isAnswer).length === 2 && session.held.some((e) => !isAnswer(e)),
      'both answers and a state message held');
    await session.releaseEvents(arrange, async (event) => {
      assert.deepEqual(await shown(), newestAsk, `${order}: after ${describe(event)}`);
    });
    assert.deepEqual(session.host.calls('setPresetFilter').at(-1)[0], { fav: false, cat: '', tags: ['warm'], source: 'user' });
    assert.deepEqual(await rowNames(), await cycleNames(), `${order}: the rows are the plug-in's cycle`);
    await native('setFavorite', 'user-beta', false);
  }
  await clearFilters();
  await closeBrowser();
});

test('a filter stored behind the page (a host restoring its session) is adopted from the next preset state', async () => {
  await clearFilters();
  try {
    // The session restore sets the filter without the page, and its notification carries it.
    await native('setPresetFilter', { fav: false, cat: 'Texture', tags: ['wide'], source: '' });
    await native('loadPreset', 'user-alpha');
    await waitUntil(async () => (await facet('fCats', 'Texture').getAttribute('class')).includes('on'), 'the stored category shown');
    assert.deepEqual(await page.locator('#fTags .po-chip.on').allTextContents(), ['wide']);
    assert.deepEqual(await rowNames(), await cycleNames());
    assert.equal(await facetCount('fSource', 'My Presets'), 1, 'counts under the stored filter');
    // The next facet click changes the stored filter, not the page's old one.
    await facet('fSource', 'Factory').click();
    await waitUntil(async () => JSON.stringify(session.host.calls('setPresetFilter').at(-1)?.[0])
      === JSON.stringify({ fav: false, cat: 'Texture', tags: ['wide'], source: 'factory' }), 'the stored filter changed');
  } finally {
    await native('setPresetFilter', { fav: false, cat: '', tags: [], source: '' });
    await clearFilters();
    await closeBrowser();
  }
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
  for (let i = 0; i < 4; ++i) await page.keyboard.press('PageUp');
  const seen = await page.evaluate(() => {
    const list = document.getElementById('poResults').getBoundingClientRect();
    const cursor = document.querySelector('#poResults .po-row.cursor').getBoundingClientRect();
    return { inside: cursor.top >= list.top - 1 && cursor.bottom <= list.bottom + 1, pageScroll: window.scrollY };
  });
  assert.deepEqual(seen, { inside: true, pageScroll: 0 }, 'the cursor row scrolled into the list, the page unmoved');
  await page.keyboard.press('Escape');
  await page.locator('#poBackdrop').waitFor({ state: 'hidden', timeout: WAIT_MS });
  assert.equal(await barName(), names[at - 1]);
});

test('a preset loaded with the keyboard lights UNDO, which takes the load back', async () => {
  const undo = page.locator('#pbUndo');
  const shown = async () => !(await undo.isDisabled());
  // Back to a history with nothing to undo.
  for (let i = 0; i < 70 && (await shown()); ++i) {
    await undo.click();
    await waitUntil(async () => (await shown()) === (await session.host.getUndoState()).canUndo, 'UNDO painted');
  }
  assert.equal(await shown(), false);
  await session.host.setParam('flt_res', { value: 0.77 });
  const before = await barName();
  const target = before === 'Gamma Haze' ? 'alpha' : 'gamma';
  await openBrowser(); // the press marks the state before the load
  await page.locator('#poSearch').fill(target);
  await waitUntil(async () => (await rowNames()).length === 1, 'one match');
  await page.keyboard.press('Enter');
  await waitUntil(async () => (await barName()) !== before, 'the preset loaded');
  await waitUntil(shown, 'UNDO enabled after the load');
  await undo.click();
  await waitForBarName(before);
  near((await session.host.getParam('flt_res')).value, 0.77, 1e-6, 'the state before the load');
});

test("a program chosen in the host's menu loads the factory preset, the page follows, UNDO takes it back", async () => {
  const undo = page.locator('#pbUndo');
  await session.host.setParam('flt_res', { value: 0.55 });
  const before = await barName();
  assert.equal(await session.host.setProgram(4), 4);
  await waitForBarName('Tight Sub');
  assert.equal((await session.host.getParam('flt_cutoff')).scaled, 120);
  await waitUntil(async () => !(await undo.isDisabled()), 'UNDO enabled after the program change');
  await undo.click();
  await waitForBarName(before);
  near((await session.host.getParam('flt_res')).value, 0.55, 1e-6, 'the state before the program change');
});

test('a host state load empties the history: UNDO and REDO go out', async () => {
  const undo = page.locator('#pbUndo');
  const redo = page.locator('#pbRedo');
  await session.host.setProgram(1);
  await waitForBarName('Wall Room');
  await waitUntil(async () => !(await undo.isDisabled()), 'UNDO enabled');
  await undo.click();
  await waitUntil(async () => !(await redo.isDisabled()), 'REDO enabled');
  const beforeProgram = await barName();
  await session.host.setProgram(2);
  await waitUntil(async () => (await barName()) !== beforeProgram, 'the third factory preset loaded');
  await waitUntil(async () => !(await undo.isDisabled()), 'UNDO enabled again');
  assert.equal(await redo.isDisabled(), false, 'the program change kept REDO, as a mark without an edit does');
  await session.host.hostLoad();
  assert.deepEqual(await session.host.getUndoState(), { canUndo: false, canRedo: false });
  await waitUntil(async () => (await undo.isDisabled()) && (await redo.isDisabled()), 'UNDO and REDO disabled');
});

async function loadFromBrowser(name) {
  await openBrowser();
  await row(name).locator('.po-name').click();
  await waitForBarName(name);
  assert.equal(await isOpen(), false, 'a loaded row closes the browser');
}

const dialogFields = () => page.evaluate(() => Object.fromEntries(
  ['dlgName', 'dlgCat', 'dlgTags', 'dlgDesc', 'dlgAuthor'].map((id) => [id, document.getElementById(id).value])));

async function saveAs(name) {
  await page.locator('#pbSaveAs').click();
  await page.locator('#dlgBackdrop').waitFor({ state: 'visible', timeout: WAIT_MS });
  await page.locator('#dlgName').fill(name);
  await page.locator('#dlgOk').click();
}

async function waitForDialogClosed() {
  await page.locator('#dlgBackdrop').waitFor({ state: 'hidden', timeout: WAIT_MS });
}

// Leaves no dialog behind for the next test, whatever happened in this one.
async function cancelDialog() {
  if (await dialogOpen()) await page.locator('#dlgCancel').click();
  await waitForDialogClosed();
}

test('SAVE on a factory preset opens an empty dialog; SAVE AS onto another user preset\'s name in another case asks once, a changed character cancels the question', async () => {
  await page.locator('#pbInit').click();
  await waitForBarName('Init');
  await page.locator('#pbSave').click();
  await page.locator('#dlgBackdrop').waitFor({ state: 'visible', timeout: WAIT_MS });
  assert.equal(await page.locator('#dlgTitle').textContent(), 'SAVE PRESET');
  assert.deepEqual(await dialogFields(), { dlgName: '', dlgCat: '', dlgTags: '', dlgDesc: '', dlgAuthor: '' });
  const focused = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), 'dlgName');
  // Tab stays inside the dialog.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'dlgOk');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'dlgName');
  await page.locator('#dlgOk').click();
  assert.equal(await dialogError(), 'NAME MISSING');
  await page.locator('#dlgCancel').click();
  await waitForDialogClosed();

  await loadFromBrowser('Alpha Rumble');
  await page.locator('#pbSaveAs').click();
  assert.deepEqual(await dialogFields(),
    { dlgName: 'Alpha Rumble', dlgCat: 'Subtle', dlgTags: 'warm, dark', dlgDesc: '', dlgAuthor: 'Tess' });
  assert.deepEqual(await page.locator('#dlgTagList .dlg-chip.on').allTextContents(), ['warm', 'dark']);
  const saves = session.host.calls('savePreset').length;
  await page.locator('#dlgName').fill('BETA WALL');
  await page.locator('#dlgOk').click();
  // The name is checked against the folder as it is now, after the plug-in's answer.
  await waitUntil(async () => (await dialogError()) === 'NAME IN USE - SAVE AGAIN TO OVERWRITE', 'the question');
  assert.equal(await page.locator('#dlgOk').textContent(), 'OVERWRITE');
  await session.screenshot('presets-dialog-overwrite');
  await page.locator('#dlgName').fill('BETA WALX');
  assert.equal(await dialogError(), '');
  assert.equal(await page.locator('#dlgOk').textContent(), 'SAVE');
  await page.locator('#dlgName').fill('BETA WALL');
  await page.locator('#dlgName').press('Enter');
  await waitUntil(async () => (await page.locator('#dlgOk').textContent()) === 'OVERWRITE', 'asked again after the change');
  await flushPage(session);
  assert.equal(session.host.calls('savePreset').length, saves, 'nothing saved while asking');
  await page.locator('#dlgOk').click();
  await waitForDialogClosed();
  assert.deepEqual(session.host.calls('savePreset').slice(saves), [['BETA WALL', 'Subtle', 'warm, dark', '', 'Tess']]);
  await waitForBarName('BETA WALL');
  // The preset named in the other letter case is the one replaced: its file and uuid stay.
  const dir = presetDir(home);
  assert.deepEqual(fs.readdirSync(dir).filter((f) => /^beta wall\.preset$/i.test(f)), ['Beta Wall.preset']);
  assert.equal(fileAttribute(path.join(dir, 'Beta Wall.preset'), 'uuid'), 'user-beta');
  // The author used is remembered for the next save.
  await waitUntil(() => session.uiSettings()?.presetAuthor === 'Tess', 'the remembered author');
});

test('a click on a suggestion leaves the keyboard in the name dialog: the page keeps it, Escape closes', async () => {
  await page.locator('#pbSaveAs').click();
  await page.locator('#dlgBackdrop').waitFor({ state: 'visible', timeout: WAIT_MS });
  const reports = () => session.host.calls('setKeyboardOwner');
  try {
    for (const list of ['dlgCatList', 'dlgTagList']) {
      const count = reports().length;
      await page.locator(`#${list} .dlg-chip`, { hasText: /^Texture$|^dark$/ }).first().click();
      await waitUntil(() => reports().length > count, 'the report after the click');
      await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
      await flushPage(session);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dlgName', `focus after a click in ${list}`);
      assert.equal(reports().at(-1)[0], true, `keyboard after a click in ${list}`);
    }
    assert.equal(await page.locator('#dlgCat').inputValue(), 'Texture');
    await page.keyboard.press('Escape');
    await waitForDialogClosed();
  } finally {
    await cancelDialog();
  }
});

test('SAVE AS under the name of a file saved since the list was read asks first', async () => {
  const file = writePreset(home, { name: 'Late Arrival', uuid: 'user-late' });
  const before = fs.readFileSync(file, 'utf8');
  const saves = session.host.calls('savePreset').length;
  try {
    await saveAs('Late Arrival');
    await waitUntil(async () => (await dialogError()) === 'NAME IN USE - SAVE AGAIN TO OVERWRITE', 'the question');
    await flushPage(session);
    assert.equal(session.host.calls('savePreset').length, saves, 'nothing saved while asking');
    assert.equal(fs.readFileSync(file, 'utf8'), before);
    await page.locator('#dlgOk').click();
    await waitForDialogClosed();
    await waitForBarName('Late Arrival');
    assert.equal(fileAttribute(file, 'uuid'), 'user-late', 'replaced, keeping its identity');
  } finally {
    await cancelDialog();
    fs.rmSync(file);
  }
});

test('SAVE on a user preset overwrites it silently where it lies and keeps its uuid', async () => {
  const dir = presetDir(home);
  const sub = writePreset(home, { name: 'Delta Deep', uuid: 'user-delta', description: 'low', tags: ['dark'], folder: 'Deep' });
  // [preset, its file, uuid, description, tags]; the one in a subfolder first, so the test ends
  // on Gamma Haze, as the next test expects.
  const cases = [
    ['Delta Deep', sub, 'user-delta', 'low', 'dark'],
    ['Gamma Haze', path.join(dir, 'Gamma Haze.preset'), 'user-gamma', 'airy', 'wide,lofi'],
  ];
  for (const [name, file, uuid, description, tags] of cases) {
    await loadFromBrowser(name);
    const before = fs.readFileSync(file, 'utf8');
    await session.host.setParam('flt_res', { value: 0.4 });
    await waitUntil(async () => (await barDirty()) === '*', 'the modified mark');
    await page.locator('#pbSave').click();
    await waitUntil(async () => (await barDirty()) === '', `${name}: the mark cleared by the save`);
    assert.equal(await dialogOpen(), false);
    assert.notEqual(fs.readFileSync(file, 'utf8'), before, name);
    assert.equal(fileAttribute(file, 'uuid'), uuid);
    assert.equal(fileAttribute(file, 'author'), 'Tess', 'the own author');
    assert.equal(fileAttribute(file, 'description'), description);
    assert.equal(fileAttribute(file, 'tags'), tags);
    assert.match(fs.readFileSync(file, 'utf8'), /flt_res/);
    const listed = (await native('getPresetList')).presets.filter((p) => p.name === name);
    assert.deepEqual(listed.map((p) => p.uuid), [uuid], `${name}: listed once`);
  }
  assert.equal(fs.existsSync(path.join(dir, 'Delta Deep.preset')), false, 'no copy at the top of the folder');
  fs.rmSync(path.dirname(sub), { recursive: true });
});

test('a quick SAVE that fails opens the dialog with the reason', async () => {
  // Gamma Haze is current; its file no longer reads as a preset, so the plug-in refuses to write it.
  const file = path.join(presetDir(home), 'Gamma Haze.preset');
  const before = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, 'not a preset');
  try {
    await page.locator('#pbSave').click();
    await page.locator('#dlgBackdrop').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await dialogError(), 'COULD NOT WRITE FILE');
    assert.equal(await page.locator('#dlgName').inputValue(), 'Gamma Haze');
    assert.equal(fs.readFileSync(file, 'utf8'), 'not a preset', 'nothing written');
  } finally {
    await cancelDialog();
    fs.writeFileSync(file, before);
  }
});

test('rename keeps the row highlighted; DEL once reverts and deletes nothing, DEL twice deletes the file; the star does not load', async () => {
  const dir = presetDir(home);
  await openBrowser();
  assert.equal(await page.locator('#poResults .po-row.current .po-name').textContent(), 'Gamma Haze');
  await row('Gamma Haze').locator('[data-action="rename"]').click();
  assert.equal(await page.locator('#dlgTitle').textContent(), 'RENAME PRESET');
  assert.equal(await page.locator('#dlgOk').textContent(), 'RENAME');
  assert.equal(await page.locator('#dlgCat').isDisabled(), true);
  assert.equal(await page.locator('#dlgAuthor').isDisabled(), true);
  await page.locator('#dlgName').fill('Alpha Rumble');
  await page.locator('#dlgName').press('Enter');
  await waitUntil(async () => (await dialogError()) === 'FAILED (NAME TAKEN?)', 'the refused rename');
  await page.locator('#dlgName').fill('Gamma Prime');
  await page.locator('#dlgName').press('Enter');
  await waitForDialogClosed();
  await waitUntil(async () => (await page.locator('#poResults .po-row.current .po-name').textContent()) === 'Gamma Prime', 'the renamed current row');
  assert.equal(await isOpen(), true);
  assert.equal(fs.existsSync(path.join(dir, 'Gamma Haze.preset')), false);
  assert.equal(fileAttribute(path.join(dir, 'Gamma Prime.preset'), 'uuid'), 'user-gamma');
  await waitForBarName('Gamma Prime');
  assert.equal(await page.locator('#dlgCat').isDisabled(), false, 'the fields enabled again');

  const alpha = path.join(dir, 'Alpha Rumble.preset');
  const del = row('Alpha Rumble').locator('[data-action="delete"]');
  await del.click();
  assert.equal(await del.textContent(), 'SURE?');
  await page.waitForTimeout(2700);
  assert.equal(await del.textContent(), 'DEL');
  await flushPage(session);
  assert.equal(session.host.calls('deletePreset').length, 0);
  assert.equal(fs.existsSync(alpha), true);
  await del.click();
  await del.click();
  await waitUntil(async () => !(await rowNames()).includes('Alpha Rumble'), 'the deleted row gone');
  assert.equal(fs.existsSync(alpha), false);

  await row('BETA WALL').locator('[data-action="star"]').click();
  await waitUntil(async () => (await row('BETA WALL').locator('.po-star').textContent()) === '★', 'the star set');
  assert.match(fs.readFileSync(path.join(dir, '.favourites'), 'utf8'), /user-beta/);
  assert.equal(await isOpen(), true);
  assert.equal(await barName(), 'Gamma Prime');
  await closeBrowser();
});

test('names with "/", "..", 300 characters or control characters are refused or made safe; nothing lands outside the preset folder', async () => {
  const dir = presetDir(home);
  const cases = [
    { name: '/', error: 'INVALID NAME' },
    { name: '../../escape', file: 'escape.preset' },
    { name: 'up/../down', file: 'up..down.preset' },
    { name: 'x'.repeat(300), file: `${'x'.repeat(128)}.preset` },
    { name: 'bell\u0007tab\u0001end', file: 'belltabend.preset' },
  ];
  for (const c of cases) {
    await saveAs(c.name);
    if (c.error) {
      await waitUntil(async () => (await dialogError()) === c.error, `the error for ${JSON.stringify(c.name)}`);
      await page.keyboard.press('Escape');
      await waitForDialogClosed();
    } else {
      await waitForDialogClosed();
      assert.ok(fs.existsSync(path.join(dir, c.file)), c.file);
    }
  }
  // GTK keeps its own cache in the HOME; everything else outside the preset folder is ours.
  const outside = filesBelow(home)
    .filter((f) => !f.startsWith(path.relative(home, dir) + path.sep) && !f.startsWith('.cache' + path.sep));
  assert.deepEqual(outside, [path.join('.config', 'TARVO', 'Grumbolt Lite', 'ui-settings.json')]);
  assert.deepEqual(filesBelow(dir).filter((f) => f.includes(path.sep)), [], 'no subfolder written');
});

test('a preset saved by a second page host appears after the browser reopens; reloading the page adopts the stored filter', async () => {
  const other = await PageSession.open(browser, { home });
  try {
    await other.waitForBoot();
    await other.page.locator('#pbSaveAs').click();
    await other.page.locator('#dlgName').fill('From Elsewhere');
    assert.equal(await other.page.locator('#dlgAuthor').inputValue(), 'Tess', 'the remembered author');
    await other.page.locator('#dlgOk').click();
    await waitUntil(() => fs.existsSync(path.join(presetDir(home), 'From Elsewhere.preset')), 'the other host\'s file');
  } finally {
    await other.close();
  }
  await openBrowser();
  await waitUntil(async () => (await rowNames()).includes('From Elsewhere'), 'the other host\'s preset listed');

  await facet('fCats', 'Texture').click();
  await waitUntil(async () => (await rowNames()).every((n) => n !== 'From Elsewhere'), 'the Texture presets');
  const texture = await rowNames();
  await closeBrowser();
  await page.reload({ waitUntil: 'load' });
  await session.waitForBoot();
  await openBrowser();
  await waitUntil(async () => (await facet('fCats', 'Texture').getAttribute('class')).includes('on'), 'the adopted category');
  assert.deepEqual(await rowNames(), texture);
  await clearFilters();
  await closeBrowser();
});

test('pure logic: counts leave out their own dimension, local order without the plug-in, names compared as the files they become', async () => {
  const result = await page.evaluate(async () => {
    const p = await import('/preset-logic.js');
    const make = (name, source, favorite, category, tags) => ({
      uuid: `${source}-${name}`, name, source, favorite, category, tags, author: '', description: '', readonly: source === 'factory',
    });
    const presets = [
      make('Zed', 'factory', false, 'Extreme', ['warm', 'dark']),
      make('Echo', 'factory', true, 'Subtle', ['warm']),
      make('Mono', 'user', false, 'Mine', ['zz']),
      make('Beta Wall', 'user', true, 'Subtle', ['dark']),
    ];
    const facets = { ...p.emptyFacets(), fav: true, cat: 'Subtle' };
    const counts = p.facetCounts(presets, facets, '');
    const local = p.resultRows({ presets, cycle: null }, p.emptyFacets(), '')
      .map((r) => r.head || r.preset.name);
    const ordered = p.normaliseState({ presets, order: [2, 0, 3, 1] });
    const cycled = p.resultRows(ordered, { ...p.emptyFacets(), source: 'user' }, '').map((r) => r.head || r.preset.name);
    const allOrdered = p.resultRows(ordered, p.emptyFacets(), '').map((r) => r.head || r.preset.name);
    const badOrders = [[0, 1, 2], [0, 0, 1, 2], [0, 1, 2, 4], [0, 1, 2, 1.5]]
      .map((order) => p.normaliseState({ presets, order }).order);
    const names = ['  ..hidden', 'a/b', 'x'.repeat(300), 'é'.repeat(150), 'bell\u0007x', 'Foo, Bar?', '/'].map(p.fileNameOf);
    const named = ['beta wall/', 'ECHO', 'Beta Wall'].map((n) => p.presetNamed(presets, n, '')?.name ?? null);
    return {
      counts,
      local,
      cycled,
      allOrdered,
      badOrders,
      names: names.map((n) => (n.length > 20 ? `${n[0]}*${Array.from(n).length}` : n)),
      named,
      exceptCurrent: p.presetNamed(presets, 'Beta Wall', 'user-Beta Wall'),
      tags: p.toggleTag(p.toggleTag('warm, dark', 'dark'), 'kick'),
      filter: p.filterOf(p.facetsFromFilter({ fav: 1, cat: 'Subtle', tags: ['a', '', 'b'], source: 'elsewhere' })),
    };
  });
  assert.deepEqual(result.counts, {
    fav: 2,
    allCategories: 2,
    categories: [{ name: 'Subtle', count: 2 }, { name: 'Extreme', count: 0 }, { name: 'Mine', count: 0 }],
    tags: [{ name: 'warm', count: 1 }, { name: 'dark', count: 1 }, { name: 'zz', count: 0 }],
    sources: { '': 2, factory: 1, user: 1 },
  });
  assert.deepEqual(result.local, ['FACTORY', 'Echo', 'Zed', 'MY PRESETS', 'Beta Wall', 'Mono']);
  assert.deepEqual(result.cycled, ['Mono', 'Beta Wall'], 'the plug-in\'s order, narrowed by the facets, without heads under a source facet');
  assert.deepEqual(result.allOrdered, ['MY PRESETS', 'Mono', 'FACTORY', 'Zed', 'MY PRESETS', 'Beta Wall', 'FACTORY', 'Echo'],
    'the plug-in\'s order as it comes, a head wherever the source changes');
  assert.deepEqual(result.badOrders, [null, null, null, null], 'an order that does not name every preset once is not used');
  assert.deepEqual(result.names, ['hidden', 'ab', 'x*128', 'é*100', 'bellx', 'Foo Bar', '']);
  assert.deepEqual(result.named, ['Beta Wall', null, 'Beta Wall'], 'factory names are never overwritten');
  assert.equal(result.exceptCurrent, null);
  assert.equal(result.tags, 'warm, kick');
  assert.deepEqual(result.filter, { fav: false, cat: 'Subtle', tags: ['a', 'b'], source: '' });
});

test('opened outside the plug-in the bar and the browser work without errors', async () => {
  await withoutBridge(browser, session.url, async (plain, errors) => {
    await plain.locator('#pbNext').click();
    await plain.locator('#pbName').click();
    await plain.locator('#poResults .po-empty', { hasText: 'NO MATCHES' }).waitFor({ timeout: WAIT_MS });
    assert.equal(await plain.locator('#poCount').textContent(), '0 / 0 PRESETS');
    await plain.keyboard.press('Escape');
    await plain.locator('#poBackdrop').waitFor({ state: 'hidden', timeout: WAIT_MS });
    await plain.locator('#pbSave').click();
    await plain.locator('#dlgName').fill('Nowhere');
    await plain.locator('#dlgOk').click();
    await waitUntil(async () => (await plain.locator('#dlgErr').textContent()) === 'SAVE FAILED', 'the failed save');
    assert.deepEqual(errors, []);
    assert.equal(await plain.locator('#diagbox').count(), 0);
  });
});
