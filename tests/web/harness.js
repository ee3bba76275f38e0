// The browser test harness: the real page files and the real "juce.js", served from the page
// host's resource answers, in Debian's Chromium, talking to the real plug-in through
// grumbolt-pagehost. Every session runs its own page host in a fresh temporary HOME, so the
// UI settings file and the presets it reads and writes are real files nobody else touches.
//
// GRUMBOLT_BUILD_DIR names the build folder that holds grumbolt-pagehost (default: build/);
// screenshots go to its web-test-output/ folder.

import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

if (Number(process.versions.node.split('.')[0]) < 18)
    throw new Error(`the page tests need Node.js 18 or later (playwright-core); this is ${process.version}`);

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const buildDir = path.resolve(repoRoot, process.env.GRUMBOLT_BUILD_DIR || 'build');
export const outputDir = path.join(buildDir, 'web-test-output');
const hostBinary = path.join(buildDir, 'grumbolt-pagehost');
const chromiumBinary = '/usr/bin/chromium';

// Waits are for conditions, with room for a loaded two-core machine; nothing here is a speed
// measurement.
export const WAIT_MS = 30000;
export const DESIGN_WIDTH = 984;
export const SIZE_STEPS = { S: 1.0, M: 1.3, L: 1.6, XL: 2.0 };

// ---------------------------------------------------------------------------------------------
// Browser

export function launchBrowser() {
    return chromium.launch({
        executablePath: chromiumBinary,
        headless: true,
        // Playwright gives every launch a fresh temporary profile (--user-data-dir) of its own.
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-background-networking',
            '--disable-component-update',
            '--no-first-run',
            '--disable-sync',
        ],
    });
}

// ---------------------------------------------------------------------------------------------
// Temporary HOME and the UI settings file

export function makeHome() {
    return fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-web-'));
}

export function uiSettingsPath(home) {
    return path.join(home, '.config', 'TARVO', 'Grumbolt Lite', 'ui-settings.json');
}

// The settings object as the plug-in wrote it; null while there is no file.
export function readUiSettings(home) {
    try {
        return JSON.parse(fs.readFileSync(uiSettingsPath(home), 'utf8'));
    } catch (error) {
        if (error.code === 'ENOENT') return null;
        throw error;
    }
}

export function writeUiSettings(home, settings) {
    fs.mkdirSync(path.dirname(uiSettingsPath(home)), { recursive: true });
    fs.writeFileSync(uiSettingsPath(home), JSON.stringify(settings, null, 2));
}

// Polls `condition` (sync or async) until it returns something truthy, which is returned.
export async function waitUntil(condition, what, timeoutMs = WAIT_MS) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
        const result = await condition();
        if (result) return result;
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 25));
    }
}

// ---------------------------------------------------------------------------------------------
// The page host process

export class PageHost {
    constructor(home, args) {
        this.home = home;
        this.sentMessages = []; // every page message, parsed, in order
        this.stderr = '';
        this.onEvent = null;
        this.pending = new Map();
        this.nextId = 1;
        this.exited = new Promise((resolve) => {
            this.child = spawn(hostBinary, args, {
                env: { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, '.config') },
                stdio: ['pipe', 'pipe', 'pipe'],
            });
            this.child.on('error', (error) => this.failAll(error));
            this.child.on('exit', (code, signal) => {
                this.failAll(new Error(`page host ended (${signal || code})\n${this.stderrTail()}`));
                resolve(code);
            });
        });
        this.child.stdin.on('error', () => {}); // a host that ended is reported through `exited`
        this.child.stderr.setEncoding('utf8');
        this.child.stderr.on('data', (text) => {
            this.stderr = (this.stderr + text).slice(-20000);
        });
        this.init = new Promise((resolve, reject) => {
            this.initWaiter = { resolve, reject };
        });
        createInterface({ input: this.child.stdout, crlfDelay: Infinity }).on('line', (line) => this.receive(line));
    }

    static async start({ home, args = [] }) {
        const host = new PageHost(home, args);
        const timer = setTimeout(() => host.initWaiter.reject(new Error('page host sent no start-up script')), WAIT_MS);
        try {
            host.startupScript = await host.init;
        } finally {
            clearTimeout(timer);
        }
        return host;
    }

    stderrTail() {
        return this.stderr.slice(-2000);
    }

    receive(line) {
        const message = JSON.parse(line);
        if ('init' in message) return this.initWaiter.resolve(message.init);
        if ('event' in message) return this.onEvent?.(message.event.eventId, message.event.payload);
        for (const kind of ['resource', 'param', 'undoState', 'program', 'hostLoad']) {
            if (kind in message) {
                const waiter = this.pending.get(message[kind].id);
                this.pending.delete(message[kind].id);
                return waiter?.resolve(message[kind]);
            }
        }
        throw new Error(`unexpected page host line: ${line.slice(0, 200)}`);
    }

    failAll(error) {
        this.initWaiter?.reject(error);
        for (const waiter of this.pending.values()) waiter.reject(error);
        this.pending.clear();
    }

    writeLine(text) {
        // JSON text holds line breaks only as white space between tokens, so this keeps the
        // meaning while keeping one message on one line.
        this.child.stdin.write(text.replace(/[\r\n]+/g, ' ') + '\n');
    }

    // A message exactly as the page posted it.
    sendPageMessage(text) {
        try {
            this.sentMessages.push(JSON.parse(text));
        } catch {
            this.sentMessages.push({ unparsed: text });
        }
        this.writeLine(text);
    }

    // One request line answered by one line carrying the same id.
    request(fields) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            const timer = setTimeout(() => {
                this.pending.delete(id);
                reject(new Error(`page host did not answer ${JSON.stringify(fields)}\n${this.stderrTail()}`));
            }, WAIT_MS);
            this.pending.set(id, {
                resolve: (answer) => (clearTimeout(timer), resolve(answer)),
                reject: (error) => (clearTimeout(timer), reject(error)),
            });
            this.writeLine(JSON.stringify({ ...fields, id }));
        });
    }

    getResource(resourcePath) {
        return this.request({ resource: resourcePath });
    }

    // { name, value (normalised 0..1), scaled (in the parameter's own units; a choice's index) }
    async getParam(name) {
        return checked(await this.request({ param: name }), name);
    }

    // Sets a parameter as a host's automation would: normalised `value`, or `scaled` in its units.
    async setParam(name, { value, scaled }) {
        const fields = value !== undefined ? { value } : { scaled };
        return checked(await this.request({ setParam: name, ...fields }), name);
    }

    // { canUndo, canRedo }
    async getUndoState() {
        const { canUndo, canRedo } = await this.request({ undoState: true });
        return { canUndo, canRedo };
    }

    // Chooses a program (a factory preset, by its index) as a host's preset menu does; answers
    // the program the plug-in then reports as current.
    async setProgram(index) {
        return (await this.request({ program: index })).current;
    }

    // The host saves the plug-in's state and loads it back, as a host preset or a session does.
    async hostLoad() {
        await this.request({ hostLoad: true });
    }

    // The argument lists of every call of the named native function the page made, in order.
    calls(functionName) {
        return this.sentMessages
            .filter((m) => m.eventId === '__juce__invoke' && m.payload?.name === functionName)
            .map((m) => m.payload.params);
    }

    async stop() {
        if (this.child.exitCode === null && this.child.signalCode === null) {
            this.child.stdin.end();
            const timer = setTimeout(() => this.child.kill('SIGKILL'), WAIT_MS);
            await this.exited;
            clearTimeout(timer);
        }
    }
}

function checked(answer, name) {
    if (answer.status !== 200) throw new Error(`parameter ${name}: status ${answer.status}`);
    const { id, status, ...rest } = answer;
    return rest;
}

// ---------------------------------------------------------------------------------------------
// The loopback server that hands the page host's resource answers to the browser

function startResourceServer(host) {
    const server = http.createServer(async (request, response) => {
        try {
            const resourcePath = decodeURIComponent(new URL(request.url, 'http://loopback').pathname);
            const answer = await host.getResource(resourcePath);
            if (answer.status !== 200) {
                response.writeHead(answer.status).end();
                return;
            }
            const headers = { 'Content-Type': answer.mime, 'Cache-Control': 'no-store' };
            // The policy the web view serves the file with: the page must work with it here too.
            if (answer.policy) headers['Content-Security-Policy'] = answer.policy;
            response.writeHead(200, headers);
            response.end(Buffer.from(answer.base64, 'base64'));
        } catch {
            response.writeHead(500).end();
        }
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => resolve(server));
    });
}

// Run in the page after the page host's start-up script: messages go to the host through the
// exposed binding, and the boot gate's lifting is timed for the tests.
function bridgeInitScript() {
    window.__JUCE__.postMessage = (text) => window.__grumboltHostPost(String(text));
    window.__grumboltTest = { started: performance.now(), bootLiftedAt: null, accentEvents: [] };
    document.addEventListener('tarvo:accent', (event) => window.__grumboltTest.accentEvents.push(event.detail));
    // The root element does not exist yet: watch the whole document for it losing "boot".
    new MutationObserver(() => {
        const root = document.documentElement;
        if (window.__grumboltTest.bootLiftedAt === null && root && !root.classList.contains('boot'))
            window.__grumboltTest.bootLiftedAt = performance.now();
    }).observe(document, { attributes: true, attributeFilter: ['class'], subtree: true });
}

// Hands the host's events to the page, batched so a stream of meter events costs one
// evaluation per batch; errors thrown by the page's listeners surface as page errors.
function deliverEvents(events) {
    const backend = window.__JUCE__ && window.__JUCE__.backend;
    if (!backend) return;
    for (const [eventId, jsonText] of events) {
        try {
            backend.emitByBackend(eventId, jsonText);
        } catch (error) {
            setTimeout(() => {
                throw error;
            });
        }
    }
}

// ---------------------------------------------------------------------------------------------
// One page on one page host

export class PageSession {
    // options: home (default: a fresh one, removed at close), settings (written as the UI
    // settings file before the host starts), viewport, hostArgs, beforeLoad(page) (e.g. routes).
    static async open(browser, options = {}) {
        const session = new PageSession(browser, options);
        await session.start();
        return session;
    }

    constructor(browser, options) {
        this.browser = browser;
        this.options = options;
        this.ownsHome = !options.home;
        this.home = options.home || makeHome();
    }

    async start() {
        if (this.options.settings) writeUiSettings(this.home, this.options.settings);
        this.consoleErrors = [];
        this.pageErrors = [];
        this.failedRequests = [];
        this.host = await PageHost.start({ home: this.home, args: this.options.hostArgs || [] });
        this.server = await startResourceServer(this.host);
        this.url = `http://127.0.0.1:${this.server.address().port}/`;
        this.context = await this.browser.newContext({ viewport: this.options.viewport || { width: 1400, height: 900 } });
        this.page = await this.context.newPage();
        this.page.on('console', (message) => {
            if (message.type() === 'error') this.consoleErrors.push(message.text());
        });
        this.page.on('pageerror', (error) => this.pageErrors.push(String(error.stack || error)));
        this.page.on('requestfailed', (request) =>
            this.failedRequests.push(`${request.url()}: ${request.failure()?.errorText}`));
        this.page.on('response', (response) => {
            if (response.status() >= 400) this.failedRequests.push(`${response.url()}: ${response.status()}`);
        });

        this.eventQueue = [];
        this.host.onEvent = (eventId, payload) => this.queueEvent(eventId, payload);
        await this.page.exposeBinding('__grumboltHostPost', (_source, text) => this.host.sendPageMessage(text));
        await this.page.addInitScript(this.host.startupScript);
        await this.page.addInitScript(bridgeInitScript);
        if (this.options.beforeLoad) await this.options.beforeLoad(this.page, this);
        await this.page.goto(this.url, { waitUntil: 'load', timeout: WAIT_MS });
    }

    queueEvent(eventId, payload) {
        if (this.hold?.(eventId, payload)) {
            this.held.push({ eventId, payload });
            return;
        }
        this.eventQueue.push([eventId, JSON.stringify(payload)]);
        if (!this.delivering) this.deliver();
    }

    // Keeps back the host's events for which `which(eventId, payload)` is true (the answers of
    // native functions are "__juce__complete" events), for a test to hand over late and in an
    // order of its own; the others go on as they come.
    holdEvents(which) {
        this.hold = which;
        this.held = [];
    }

    // Stops holding, hands the held events (as { eventId, payload }) to the page one at a time in
    // the order `arrange(held)` returns, and awaits `afterEach(event)` after each.
    async releaseEvents(arrange, afterEach = async () => {}) {
        const held = this.held;
        this.hold = null;
        this.held = [];
        for (const event of arrange(held)) {
            await this.page.evaluate(deliverEvents, [[event.eventId, JSON.stringify(event.payload)]]);
            await afterEach(event);
        }
    }

    async deliver() {
        this.delivering = true;
        while (this.eventQueue.length > 0) {
            const batch = this.eventQueue;
            this.eventQueue = [];
            await this.page.evaluate(deliverEvents, batch).catch(() => {}); // page closing or navigating
        }
        this.delivering = false;
    }

    // Resolves once the boot gate is lifted (the kit's start or the shell's failsafe).
    async waitForBoot() {
        await this.page.waitForFunction(() => !document.documentElement.classList.contains('boot'), null, {
            timeout: WAIT_MS,
        });
    }

    // Resolves once the page is up: the kit has applied the stored settings and reported the
    // host size, which it does in the frame that lifts the boot gate. (The gate alone may have
    // been lifted by the shell's failsafe before the kit got that far.)
    async waitForReady() {
        await waitUntil(() => this.host.calls('setEditorSize').length > 0, 'the page to report its host size');
        await this.waitForBoot();
    }

    // Text of the diagnostic box; null while there is none.
    diagnosticText() {
        return this.page.evaluate(() => document.getElementById('diagbox')?.textContent ?? null);
    }

    async screenshot(name) {
        fs.mkdirSync(outputDir, { recursive: true });
        const file = path.join(outputDir, `${name}.png`);
        await this.page.screenshot({ path: file });
        return file;
    }

    uiSettings() {
        return readUiSettings(this.home);
    }

    // The scale the kit applied (the root's --uiscale).
    uiScale() {
        return this.page.evaluate(() =>
            parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--uiscale')));
    }

    // Ends this page and its host and starts both again on the same HOME, as reopening the
    // editor would; the settings file is not rewritten.
    async restart() {
        await this.stopPageAndHost();
        this.options = { ...this.options, settings: undefined };
        await this.start();
    }

    async stopPageAndHost() {
        this.host.onEvent = null;
        await this.context.close();
        this.server.closeAllConnections();
        await new Promise((resolve) => this.server.close(resolve));
        await this.host.stop();
    }

    async close() {
        await this.stopPageAndHost();
        if (this.ownsHome) fs.rmSync(this.home, { recursive: true, force: true });
    }
}

// Runs `body(session)` on a fresh session and always closes it.
export async function withSession(browser, options, body) {
    const session = await PageSession.open(browser, options);
    try {
        return await body(session);
    } finally {
        await session.close();
    }
}

// ---------------------------------------------------------------------------------------------
// Colours as the browser computes them

// [r, g, b] of a computed "rgb(...)" or "rgba(...)" colour.
export function parseRgb(text) {
    const match = /rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)/.exec(text);
    if (!match) throw new Error(`not an rgb colour: ${text}`);
    return match.slice(1, 4).map(Number);
}

function relativeLuminance([r, g, b]) {
    const linear = (c) => {
        const s = c / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// WCAG contrast ratio of two [r, g, b] colours.
export function contrastRatio(a, b) {
    const [light, dark] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
    return (light + 0.05) / (dark + 0.05);
}

// The colour a CSS expression such as "var(--accent)" computes to in the page, as [r, g, b].
export async function computedColour(page, expression) {
    const text = await page.evaluate((value) => {
        const probe = document.createElement('span');
        probe.style.color = value;
        document.body.appendChild(probe);
        const colour = getComputedStyle(probe).color;
        probe.remove();
        return colour;
    }, expression);
    return parseRgb(text);
}
