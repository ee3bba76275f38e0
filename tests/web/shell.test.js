// The page shell against the real plug-in: a clean load, the layout grid, screenshots of the
// looks, the browser lockdown, the diagnostic box and the boot failsafe.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { DESIGN_WIDTH, SIZE_STEPS, WAIT_MS, launchBrowser, waitUntil, withSession } from './harness.js';

const TEST_MS = 4 * WAIT_MS;
let browser;
before(async () => {
    browser = await launchBrowser();
});
after(async () => {
    await browser?.close();
});

function assertCleanLoad(session, diagnostic) {
    assert.equal(diagnostic, null, 'diagnostic box');
    assert.deepEqual(session.pageErrors, [], 'page errors');
    assert.deepEqual(session.consoleErrors, [], 'console errors');
    assert.deepEqual(session.failedRequests, [], 'failed requests');
}

test('the page loads without errors and lays out three columns and the MIX strip', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        await session.waitForReady();
        assertCleanLoad(session, await session.diagnosticText());
        assert.equal(await session.uiScale(), 1);

        const layout = await session.page.evaluate(() => {
            const plugin = document.querySelector('.plugin').getBoundingClientRect();
            const box = (selector) => {
                const r = document.querySelector(selector).getBoundingClientRect();
                return { left: r.left - plugin.left, width: r.width, height: r.height };
            };
            return {
                plugin: plugin.width,
                columns: ['.engbox', '.envbox', '.fltbox', '.mixbox'].map(box),
                bodies: ['.engbody', '.envbody', '.fltbody'].map((s) => box(s).height),
            };
        });
        assert.equal(layout.plugin, DESIGN_WIDTH);
        // Three columns and the MIX strip with 1 px hairlines between them.
        assert.deepEqual(
            layout.columns.map(({ left, width }) => [left, width]),
            [[0, 242], [243, 357], [601, 242], [844, 140]],
        );
        assert.deepEqual(layout.bodies, [397, 397, 397]);
    });
});

// The looks as a user sees them: the window sized to what the page asks of the host.
const looks = [
    { size: 'S', theme: 'dark' },
    { size: 'S', theme: 'white' },
    { size: 'M', theme: 'dark' },
    { size: 'M', theme: 'white' },
];
for (const { size, theme } of looks) {
    test(`screenshot at ${size} in ${theme}`, { timeout: TEST_MS }, async () => {
        const step = SIZE_STEPS[size];
        await withSession(browser, { settings: { uiScale: step, theme } }, async (session) => {
            await session.waitForReady();
            const [width, height] = await waitUntil(() => session.host.calls('setEditorSize').at(-1), 'a host size');
            assert.equal(width, Math.round(DESIGN_WIDTH * step));
            await session.page.setViewportSize({ width, height });
            await waitUntil(async () => Math.abs((await session.uiScale()) - step) < 0.0015, 'the scale at the host size');
            assert.equal(await session.page.evaluate(() => document.body.classList.contains('white')), theme === 'white');
            await session.screenshot(`page-${size}-${theme}`);
            assertCleanLoad(session, await session.diagnosticText());
        });
    });
}

// Inputs whose browser default (reload, zoom, developer tools, menus, navigation) the page
// prevents, and a few it must leave alone. Observed by a listener registered after the page's
// on the same target and phase, so it sees the event after the lockdown has acted.
const keyCases = [
    { keys: 'Control+KeyR', prevented: true },
    { keys: 'Meta+KeyR', prevented: true },
    { keys: 'Control+Digit0', prevented: true },
    { keys: 'Control+NumpadAdd', prevented: true },
    { keys: 'Control+Equal', prevented: true },
    { keys: 'Control+Minus', prevented: true },
    { keys: 'F5', prevented: true },
    { keys: 'F12', prevented: true },
    { keys: 'Control+Shift+KeyI', prevented: true },
    { keys: 'Control+Shift+KeyC', prevented: true },
    { keys: 'Control+KeyA', prevented: false },
    { keys: 'KeyR', prevented: false },
];

async function watchDefaults(page) {
    await page.evaluate(() => {
        window.__seen = [];
        window.__notReloaded = true;
        for (const type of ['keydown', 'contextmenu', 'wheel', 'mousedown'])
            window.addEventListener(
                type,
                (e) => window.__seen.push({ type, key: e.key, ctrl: e.ctrlKey, prevented: e.defaultPrevented }),
                { capture: true, passive: true },
            );
    });
}

async function lastSeen(page, type) {
    return waitUntil(() => page.evaluate((t) => window.__seen.filter((e) => e.type === t).at(-1), type), `a ${type} event`);
}

test('lockdown: shortcuts, context menu, wheel zoom, middle click and drops do nothing', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        const { page } = session;
        await session.waitForReady();
        await watchDefaults(page);
        const zoomBefore = await page.evaluate(() => [window.devicePixelRatio, window.visualViewport.scale]);

        for (const { keys, prevented } of keyCases) {
            await page.evaluate(() => (window.__seen = []));
            await page.keyboard.press(keys);
            assert.equal((await lastSeen(page, 'keydown')).prevented, prevented, keys);
        }

        const plugin = await page.locator('.plugin').boundingBox();
        const x = plugin.x + plugin.width / 2;
        const y = plugin.y + 40;
        const clicks = [
            { button: 'right', type: 'contextmenu' },
            { button: 'middle', type: 'mousedown' },
        ];
        for (const { button, type } of clicks) {
            await page.evaluate(() => (window.__seen = []));
            await page.mouse.click(x, y, { button });
            assert.equal((await lastSeen(page, type)).prevented, true, `${button} button`);
        }

        await page.mouse.move(x, y);
        for (const ctrl of [true, false]) {
            await page.evaluate(() => (window.__seen = []));
            if (ctrl) await page.keyboard.down('Control');
            await page.mouse.wheel(0, -120);
            if (ctrl) await page.keyboard.up('Control');
            const wheel = await lastSeen(page, 'wheel');
            assert.equal(wheel.ctrl, ctrl);
            assert.equal(wheel.prevented, ctrl, `wheel with ctrl ${ctrl}`);
        }

        const drops = await page.evaluate(() =>
            ['dragover', 'drop', 'gesturestart'].map((type) => {
                const event = new Event(type, { cancelable: true, bubbles: true });
                document.body.dispatchEvent(event);
                return [type, event.defaultPrevented];
            }));
        assert.deepEqual(drops, [['dragover', true], ['drop', true], ['gesturestart', true]]);

        assert.deepEqual(await page.evaluate(() => [window.devicePixelRatio, window.visualViewport.scale]), zoomBefore);
        assert.equal(await page.evaluate(() => window.__notReloaded), true, 'the page was not reloaded');
    });
});

test('lockdown: a plain key reaches a text field', { timeout: TEST_MS }, async () => {
    await withSession(browser, {}, async (session) => {
        const { page } = session;
        await session.waitForReady();
        await page.evaluate(() => {
            const field = document.createElement('input');
            field.id = 'testField';
            document.querySelector('.plugin').appendChild(field);
            field.focus();
        });
        await page.keyboard.type('rR0');
        assert.equal(await page.inputValue('#testField'), 'rR0');
    });
});

// A page file that does not arrive shows its address in the diagnostic box, and the page still
// lifts its boot gate.
for (const file of ['main.js', 'styles.css']) {
    test(`a failed load of ${file} shows the red box`, { timeout: TEST_MS }, async () => {
        const beforeLoad = (page) => page.route(`**/${file}`, (route) => route.abort());
        await withSession(browser, { beforeLoad }, async (session) => {
            const expected = `laden fehlgeschlagen: ${session.url}${file}`;
            const text = await waitUntil(async () => {
                const t = await session.diagnosticText();
                return t?.includes(expected) && t;
            }, 'the diagnostic box');
            assert.ok(text.startsWith('JS-FEHLER'), text);
            const box = await session.page.evaluate(() => {
                const style = getComputedStyle(document.getElementById('diagbox'));
                return [style.position, style.backgroundColor, style.zIndex];
            });
            assert.deepEqual(box, ['fixed', 'rgb(42, 13, 18)', '99999']);
            await session.waitForBoot();

            await session.page.click('#diagbox');
            await waitUntil(async () => (await session.diagnosticText()) === null, 'the box to close on a click');
        });
    });
}

// A module that does not arrive takes down only the parts that import it; the others work, and
// the diagnostic box names the page's entry modules that could not start.
// [the module that fails, the entry modules named, the parts that stop working]
const isolation = [
    ['controls.js', ['main.js'], ['controls']],
    ['formats.js', ['main.js'], ['controls']],
    ['params.js', ['main.js'], ['controls']],
    ['envelope.js', ['main.js'], ['controls']],
    ['scene-wall.js', ['engineviz.js'], ['scene']],
    ['engine-hero.js', ['engine-hero.js'], ['heroRing']],
    ['drag.js', ['engine-hero.js', 'filterviz.js', 'main.js'], ['controls', 'filterOrb', 'heroRing']],
    ['mascot-paint.js', ['mascot.js'], ['creature']],
    ['preset-rows.js', ['presets.js'], ['presets']],
];
for (const [file, entries, down] of isolation) {
    test(`a failed load of ${file} takes down only ${down.join(', ')}`, { timeout: TEST_MS }, async () => {
        const beforeLoad = (page) => page.route(`**/${file}`, (route) => route.abort());
        await withSession(browser, { beforeLoad }, async (session) => {
            await session.waitForBoot();
            // Each part's sign of life: something only its module writes.
            const working = () => session.page.evaluate(async () => {
                const text = (selector) => document.querySelector(selector)?.textContent;
                let scene = false;
                try {
                    scene = (await import('./engineviz.js')).engineState()?.draws > 0;
                } catch (e) {
                    // the scene's module or one it imports did not load
                }
                return {
                    controls: text('.valknob[data-param="flt_res"] .vknum') !== '--',
                    heroRing: text('#engHeroVal') !== '--',
                    scene,
                    filterOrb: text('#fltHcVal') !== '--',
                    creature: document.querySelector('#ginner svg') !== null,
                    presets: document.getElementById('pbName').title !== '',
                };
            });
            const up = (parts) => Object.keys(parts).filter((part) => parts[part]).sort();
            const expected = ['controls', 'creature', 'filterOrb', 'heroRing', 'presets', 'scene'].filter((p) => !down.includes(p));
            await waitUntil(async () => {
                const now = up(await working());
                return expected.every((part) => now.includes(part));
            }, 'the other parts to start');
            assert.deepEqual(up(await working()), expected);
            const named = (await session.diagnosticText()).split('\n').slice(1)
                .map((line) => line.replace(`laden fehlgeschlagen: ${session.url}`, '')).sort();
            assert.deepEqual(named, entries);
        });
    });
}

test('with every script failing the page shows after 600 ms', { timeout: TEST_MS }, async () => {
    const beforeLoad = (page) => page.route('**/*.js', (route) => route.abort());
    await withSession(browser, { beforeLoad }, async (session) => {
        const { page } = session;
        await session.waitForBoot();
        const { started, bootLiftedAt } = await page.evaluate(() => window.__grumboltTest);
        // Timers never fire early, so this holds however loaded the machine is; a little is
        // allowed for the gap between this harness's start-up script and the page's.
        assert.ok(bootLiftedAt - started >= 590, `boot gate lifted after ${bootLiftedAt - started} ms`);
        await page.waitForFunction(() => getComputedStyle(document.querySelector('.stage')).opacity === '1', null, {
            timeout: WAIT_MS,
        });
        assert.match(await session.diagnosticText(), /laden fehlgeschlagen: .*main\.js/);
    });
});
