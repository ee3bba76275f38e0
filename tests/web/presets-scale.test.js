// The preset browser with a thousand user presets: it opens, filters on every typed character
// and scrolls. The times are measured in the page and printed for the record; they are not
// asserted (a loaded machine says nothing about the code).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { PageSession, WAIT_MS, launchBrowser, makeHome, waitUntil } from './harness.js';
import { writePreset } from './presetfiles.js';
import fs from 'node:fs';

const USER_COUNT = 1000;
const FACTORY_COUNT = 56;
const CATEGORIES = ['Essentials', 'Subtle', 'Character', 'Extreme', 'Rhythmic', 'Texture', 'Experimental'];
const TAGS = ['kick', 'warm', 'dark', 'gritty', 'wide', 'noisy'];

let browser;
let session;
let home;

before(async () => {
  home = makeHome();
  for (let i = 0; i < USER_COUNT; ++i) {
    writePreset(home, {
      name: `Bulk ${String(i).padStart(4, '0')} ${i % 3 === 0 ? 'Deep' : 'Bright'}`,
      uuid: `bulk-${i}`,
      category: CATEGORIES[i % CATEGORIES.length],
      tags: [TAGS[i % TAGS.length], TAGS[(i + 1) % TAGS.length]],
      author: 'Bulk',
    });
  }
  browser = await launchBrowser();
  session = await PageSession.open(browser, { home });
  await session.waitForBoot();
});

after(async () => {
  await session?.close();
  await browser?.close();
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

// Runs `action` in the page and resolves with the milliseconds until its result is laid out
// (style and layout forced at the end; waiting for the display's next frame is left out).
function timeInPage(page, action) {
  return page.evaluate(async (name) => {
    const start = performance.now();
    await window.__presetScaleActions[name]();
    document.getElementById('poResults').getBoundingClientRect();
    document.body.offsetHeight;
    const end = performance.now();
    window.__presetScaleOwn = end - (performance.getEntriesByName('presets:refreshed').at(-1)?.startTime ?? start);
    return end - start;
  }, action);
}

test('a thousand user presets: the browser opens, filters per typed character and scrolls', { timeout: 6 * WAIT_MS }, async () => {
  const { page } = session;
  await page.evaluate(() => {
    const search = document.getElementById('poSearch');
    window.__presetScaleActions = {
      open: () => {
        document.getElementById('pbName').click();
        return new Promise((resolve) => {
          const check = () => (document.getElementById('poBackdrop').hidden ? setTimeout(check, 0) : resolve());
          check();
        });
      },
      close: () => document.getElementById('poClose').click(),
      refresh: () => import('/juce.js').then((juce) => juce.getNativeFunction('refreshPresets')()),
      type: () => {
        search.value += search.value.length === 0 ? 'd' : 'e';
        search.dispatchEvent(new Event('input', { bubbles: true }));
      },
      scroll: () => {
        const list = document.getElementById('poResults');
        list.scrollTop += list.clientHeight * 20;
      },
    };
  });

  const opens = [];
  const steps = [];
  const trips = [];
  const ownOpens = []; // from the plug-in's answer to the laid-out browser
  for (let round = 0; round < 3; ++round) {
    trips.push(await timeInPage(page, 'refresh'));
    opens.push(await timeInPage(page, 'open'));
    ownOpens.push(await page.evaluate(() => window.__presetScaleOwn));
    await waitUntil(async () => (await page.locator('#poResults .po-row').count()) === FACTORY_COUNT + USER_COUNT, 'every preset listed');
    steps.push(await timeInPage(page, 'type'));
    steps.push(await timeInPage(page, 'type'));
    await timeInPage(page, 'scroll');
    await timeInPage(page, 'close');
  }
  await timeInPage(page, 'open');
  await timeInPage(page, 'type');
  await timeInPage(page, 'type');
  const deep = USER_COUNT / 3;
  const shown = await page.locator('#poResults .po-row').count();
  assert.ok(shown >= Math.floor(deep) && shown < USER_COUNT, `"de" narrows to the Deep presets (${shown})`);
  assert.match(await page.locator('#poCount').textContent(), new RegExp(` / ${FACTORY_COUNT + USER_COUNT} PRESETS$`));
  const scrolled = await page.evaluate(() => {
    const list = document.getElementById('poResults');
    list.scrollTop = list.scrollHeight;
    return list.scrollTop > 0;
  });
  assert.ok(scrolled);
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const list = (values) => `${values.map((t) => t.toFixed(1)).join(', ')} ms (median ${median(values).toFixed(1)})`;
  console.log(`preset browser with ${USER_COUNT} user presets: open ${list(ownOpens)} in the page after the`
    + ` plug-in's answer (${list(opens)} with the "refreshPresets" round trip through the test page host,`
    + ` which alone takes ${list(trips)}); one filter step ${list(steps)}`);
});
