// Keyboard ownership against the real plug-in: the host keeps the keyboard unless a text field
// has focus (or an overlay holds it), reported once per interaction through "setKeyboardOwner".
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { waitUntil } from './harness.js';
import { flushPage, openSilentPage, visibleControl, withoutBridge } from './drive.js';

let fixture;
let browser;
let session;
let page;

before(async () => {
  fixture = await openSilentPage();
  ({ browser, session, page } = fixture);
});

after(async () => {
  await fixture?.close();
});

const reports = () => session.host.calls('setKeyboardOwner').map((params) => params[0]);

// Lets a scheduled report run and reach the page host.
async function settle() {
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  await flushPage(session);
}

const showPresetBrowser = (shown) => page.evaluate((on) => {
  document.getElementById('poBackdrop').hidden = !on;
}, shown);

test('the host owns the keyboard from the start', async () => {
  await settle();
  assert.equal(reports()[0], false);
});

test('clicking into the search field reports true; clicking a value box afterwards reports false', async () => {
  await showPresetBrowser(true);
  let count = reports().length;
  await page.locator('#poSearch').click();
  await waitUntil(() => reports().length > count, 'a report after the click');
  assert.equal(reports().at(-1), true);

  await showPresetBrowser(false);
  await settle();
  count = reports().length;
  await visibleControl(page, 'flt_res').click();
  await waitUntil(() => reports().length > count, 'a report after the value box click');
  assert.equal(reports().at(-1), false);
  assert.equal(await page.evaluate(async () => (await import('./keyfocus.js')).currentOwner()), false);
});

test('a drag on a value box reports once, at the release', async () => {
  await settle();
  const count = reports().length;
  const box = await visibleControl(page, 'flt_drive').boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 5; ++i) await page.mouse.move(x, y - 4 * i);
  await settle();
  assert.equal(reports().length, count, 'nothing while the button is down');
  await page.mouse.up();
  await waitUntil(() => reports().length > count, 'the report at the release');
  await settle();
  assert.deepEqual(reports().slice(count), [false]);
});

test('several focus events and holds in one turn make one report', async () => {
  await showPresetBrowser(true);
  await settle();
  let count = reports().length;
  await page.evaluate(() => {
    const search = document.getElementById('poSearch');
    search.focus();
    search.blur();
    search.focus();
  });
  await settle();
  assert.deepEqual(reports().slice(count), [true]);

  await page.evaluate(() => document.getElementById('poSearch').blur());
  await showPresetBrowser(false);
  await settle();
  count = reports().length;
  await page.evaluate(async () => {
    const keyfocus = await import('./keyfocus.js');
    keyfocus.hold('overlay', true);
    keyfocus.hold('other', true);
    keyfocus.hold('other', false);
  });
  await settle();
  assert.deepEqual(reports().slice(count), [true], 'an overlay holding the keyboard');
  await page.evaluate(async () => (await import('./keyfocus.js')).hold('overlay', false));
  await settle();
  assert.deepEqual(reports().slice(count), [true, false]);
});

test('text inputs are recognised', async () => {
  const results = await page.evaluate(async () => {
    const { isTextInput } = await import('./keyfocus.js');
    const make = (html) => {
      const holder = document.createElement('div');
      holder.innerHTML = html;
      return holder.firstElementChild;
    };
    return [
      isTextInput(make('<input type="text">')),
      isTextInput(make('<textarea></textarea>')),
      isTextInput(Object.assign(document.body.appendChild(make('<div contenteditable="true"></div>')), {})),
      isTextInput(make('<button>x</button>')),
      isTextInput(document.body),
      isTextInput(null),
    ];
  });
  assert.deepEqual(results, [true, true, true, false, false, false]);
  await page.evaluate(() => document.querySelector('body > [contenteditable]').remove());
});

test('opened outside the plug-in (no bridge) the page raises no error and still renders', async () => {
  await withoutBridge(browser, session.url, async (plain, errors) => {
    await plain.locator('#pbUndo').click({ force: true });
    await plain.locator('[data-param="flt_res"]').dblclick();
    await plain.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    assert.deepEqual(errors, []);
    assert.equal(await plain.locator('#diagbox').count(), 0);
    assert.equal(await plain.evaluate(async () => (await import('./keyfocus.js')).currentOwner()), false);
    assert.equal(await plain.locator('[data-param="flt_res"] .vknum').textContent(), '0 %');
  });
});
