// The UI kit against the real plug-in: stored settings picking the size step, fitting a small
// window, the accent's contrast on the white theme, the settings overlay, and settings that
// travel through the plug-in's real settings file to the next start.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
    DESIGN_WIDTH,
    SIZE_STEPS,
    WAIT_MS,
    computedColour,
    contrastRatio,
    launchBrowser,
    waitUntil,
    withSession,
} from './harness.js';

const TEST_MS = 4 * WAIT_MS;
const WHITE_GROUND = [0xf4, 0xf5, 0xf7];
const SUNSET = [0xff, 0x7b, 0x00]; // the sunset theme's first stop
let browser;
before(async () => {
    browser = await launchBrowser();
});
after(async () => {
    await browser?.close();
});

const lastHostSize = (session) => waitUntil(() => session.host.calls('setEditorSize').at(-1), 'a host size');
const near = (a, b) => Math.abs(a - b) < 0.0015;

// The settings overlay, driven as a user does: the header scene opens it, cells are picked by
// their captions.
const overlay = (page) => page.locator('.cfg-panel');
async function openSettings(page) {
    await page.click('#habitat');
    await overlay(page).waitFor({ state: 'visible', timeout: WAIT_MS });
}
const pick = (page, caption) => overlay(page).locator('.cell', { hasText: new RegExp(`^${caption}$`) }).click();

const storedScales = [
    { stored: 2.0, step: SIZE_STEPS.M }, // beyond the offered steps: the nearest, M
    { stored: 1.15, step: SIZE_STEPS.S }, // half way between S and M: the smaller
    { stored: 'large', step: SIZE_STEPS.S }, // not a number: the default
];
for (const { stored, step } of storedScales) {
    test(`a stored uiScale of ${stored} starts at ${step}`, { timeout: TEST_MS }, async () => {
        await withSession(browser, { settings: { uiScale: stored } }, async (session) => {
            await session.waitForReady();
            assert.ok(near(await session.uiScale(), step), `scale ${await session.uiScale()}`);
            assert.equal((await lastHostSize(session))[0], Math.round(DESIGN_WIDTH * step));
            assert.equal(session.uiSettings().uiScale, stored, 'applying the settings does not write them');
        });
    });
}

test('a window narrower than the step shrinks the zoom, the host size stays design size x step', { timeout: TEST_MS }, async () => {
    const viewport = { width: 1000, height: 900 };
    await withSession(browser, { settings: { uiScale: SIZE_STEPS.M }, viewport }, async (session) => {
        await session.waitForReady();
        const [hostWidth, hostHeight] = await lastHostSize(session);
        assert.equal(hostWidth, Math.round(DESIGN_WIDTH * SIZE_STEPS.M));
        const shrunk = await session.uiScale();
        assert.ok(near(shrunk, viewport.width / DESIGN_WIDTH), `scale ${shrunk} in a ${viewport.width} px window`);
        const pluginWidth = await session.page.evaluate(() => document.querySelector('.plugin').getBoundingClientRect().width);
        assert.ok(pluginWidth <= viewport.width, `.plugin is ${pluginWidth} px wide`);

        // Given the size it asked for, the page grows back to its step and asks for nothing new.
        await session.page.setViewportSize({ width: hostWidth, height: hostHeight });
        await waitUntil(async () => near(await session.uiScale(), SIZE_STEPS.M), 'the scale back at M');
        assert.deepEqual(await lastHostSize(session), [hostWidth, hostHeight]);
    });
});

test('white darkens the sunset accent to a contrast of 3, dark restores it', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        const { page } = session;
        await session.waitForReady();
        assert.deepEqual(await computedColour(page, 'var(--accent)'), SUNSET);
        const atStart = await page.evaluate(() => window.__grumboltTest.accentEvents.at(-1));
        assert.equal(atStart.key, 'sunset');
        assert.equal(atStart.isDefault, true);

        await openSettings(page);
        await pick(page, 'WHITE');
        await waitUntil(() => page.evaluate(() => document.body.classList.contains('white')), 'the white theme');
        const applied = await computedColour(page, 'var(--accent)');
        const ratio = contrastRatio(applied, WHITE_GROUND);
        assert.ok(ratio >= 3 && ratio < 3.2, `contrast ${ratio} of ${applied}`);
        assert.ok(applied[0] > applied[1] && applied[1] > applied[2], `still an orange: ${applied}`);
        const onWhite = await page.evaluate(() => window.__grumboltTest.accentEvents.at(-1));
        assert.equal(onWhite.white, true);
        assert.deepEqual(await computedColour(page, onWhite.applied), applied);

        await pick(page, 'DARK');
        await waitUntil(() => page.evaluate(() => !document.body.classList.contains('white')), 'the dark theme');
        assert.deepEqual(await computedColour(page, 'var(--accent)'), SUNSET);
        assert.deepEqual(session.consoleErrors, []);
    });
});

test('the overlay closes with Escape wherever the focus is, and with its close button', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        const { page } = session;
        await session.waitForReady();
        const closers = [
            async () => {
                await page.evaluate(() => {
                    const field = document.createElement('input');
                    document.querySelector('.appgrid').appendChild(field);
                    field.focus();
                });
                await page.keyboard.press('Escape');
            },
            () => page.evaluate(() => document.activeElement.blur()).then(() => page.keyboard.press('Escape')),
            () => overlay(page).locator('[title="Close"]').click(),
        ];
        for (const close of closers) {
            await openSettings(page);
            await close();
            await overlay(page).waitFor({ state: 'hidden', timeout: WAIT_MS });
        }
    });
});

test('settings land in the plug-in\'s settings file and are read back at the next start', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        const { page } = session;
        await session.waitForReady();
        assert.equal(session.uiSettings()?.theme, undefined);

        await openSettings(page);
        await pick(page, 'WHITE');
        await pick(page, 'HIGH');
        await pick(page, 'M');
        await overlay(page).locator('[title="CYAN"]').click();
        const expected = { theme: 'white', contrast: 'high', uiScale: SIZE_STEPS.M, accent: 'cyan' };
        await waitUntil(() => {
            const s = session.uiSettings();
            return s && Object.keys(expected).every((k) => s[k] === expected[k]);
        }, 'the settings in the file');
        const [hostWidth, hostHeight] = await lastHostSize(session);
        assert.equal(hostWidth, Math.round(DESIGN_WIDTH * SIZE_STEPS.M));
        await waitUntil(() => {
            const s = session.uiSettings();
            return s.editorW === hostWidth && s.editorH === hostHeight;
        }, 'the host size in the file');

        await session.restart();
        await session.waitForReady();
        const look = await session.page.evaluate(() => ({
            white: document.body.classList.contains('white'),
            highContrast: document.body.classList.contains('hc'),
            accent: window.__grumboltTest.accentEvents.at(-1).key,
        }));
        assert.deepEqual(look, { white: true, highContrast: true, accent: 'cyan' });
        assert.ok(near(await session.uiScale(), SIZE_STEPS.M));
        assert.equal((await lastHostSize(session))[0], hostWidth);
        const ratio = contrastRatio(await computedColour(session.page, 'var(--accent)'), WHITE_GROUND);
        assert.ok(ratio >= 3, `cyan on white: contrast ${ratio}`);
    });
});
