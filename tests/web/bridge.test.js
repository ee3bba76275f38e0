// The harness's two directions through the real "juce.js" and the real bridge: a host's
// automation reaches the page's parameter states, the page's changes and undo marks reach the
// plug-in, as the page host reports them.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT_MS, launchBrowser, waitUntil, withSession } from './harness.js';

let browser;
before(async () => {
    browser = await launchBrowser();
});
after(async () => {
    await browser?.close();
});

// Runs in the page: the page library's module is the one instance the page itself uses.
const juce = (body, arg) => `import('/juce.js').then((juce) => (${body})(juce, ${JSON.stringify(arg)}))`;

test('host automation reaches the page, page changes and undo marks reach the plug-in', { timeout: 4 * WAIT_MS }, async () => {
    await withSession(browser, {}, async ({ page, host }) => {
        const choice = () => page.evaluate(juce((j) => j.getComboBoxState('src_type').getChoiceIndex()));
        assert.equal((await host.getParam('src_type')).scaled, 0);
        await waitUntil(async () => (await choice()) === 0, 'the initial source in the page');

        const set = await host.setParam('src_type', { scaled: 1 });
        assert.deepEqual(set, { name: 'src_type', value: 1, scaled: 1 });
        await waitUntil(async () => (await choice()) === 1, 'the automated source in the page');

        assert.deepEqual(await host.getUndoState(), { canUndo: false, canRedo: false });
        await page.evaluate(juce((j) => j.getNativeFunction('undoMark')()));
        await page.evaluate(juce((j, v) => j.getSliderState('flt_cutoff').setNormalisedValue(v), 0.25));
        const cutoff = await waitUntil(async () => {
            const p = await host.getParam('flt_cutoff');
            return Math.abs(p.value - 0.25) < 1e-3 && p;
        }, 'the page\'s cutoff in the plug-in');
        assert.ok(cutoff.scaled > 0);
        assert.deepEqual(await host.getUndoState(), { canUndo: true, canRedo: false });
    });
});
