// The page while the plug-in plays its kick loop: the onset LED, the meters and the envelope
// preview follow the real audio. Screenshots of the live page go to the test output folder.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { PageSession, launchBrowser, waitUntil } from './harness.js';

let browser;
let session;
let page;

// Runs in the page before any module: notes every "meter" event with its time, and every
// flash of the onset LED with its start and length.
function recordOnsets() {
  const log = { meters: [], flashes: [] };
  window.__onsetLog = log;
  const backend = window.__JUCE__.backend;
  const deliver = backend.emitByBackend.bind(backend);
  backend.emitByBackend = (id, text) => {
    deliver(id, text);
    if (id !== 'meter') return;
    log.meters.push({
      onset: JSON.parse(text).onset,
      mainReady: Boolean(window.Grb && window.Grb.resetParam),
      at: performance.now(),
    });
  };
  document.addEventListener('DOMContentLoaded', () => {
    const led = document.getElementById('onsetLed');
    let litAt = null;
    new MutationObserver(() => {
      const hot = led.classList.contains('hot');
      if (hot && litAt === null) litAt = performance.now();
      if (!hot && litAt !== null) {
        log.flashes.push({ at: litAt, ms: performance.now() - litAt });
        litAt = null;
      }
    }).observe(led, { attributes: true, attributeFilter: ['class'] });
  });
}

before(async () => {
  browser = await launchBrowser();
  session = await PageSession.open(browser, {
    beforeLoad: async (p) => {
      await p.addInitScript(recordOnsets);
      // The editor opens on a plug-in that has been counting onsets for a while.
      await new Promise((resolve) => setTimeout(resolve, 1500));
    },
  });
  page = session.page;
  await session.waitForBoot();
});

after(async () => {
  await session?.close();
  await browser?.close();
});

const onsetLog = () => page.evaluate(() => window.__onsetLog);

// The LED is written in the page's next paced frame (every 30 ms or so), which a loaded
// machine can hold back: a flash belongs to the onset it follows within this time.
const FLASH_DELAY_MS = 250;

test('onset LED: no flash on open while onsets count; each new onset flashes for 150 ms', async () => {
  await waitUntil(async () => (await onsetLog()).flashes.length >= 2, 'two onset flashes');
  const { meters, flashes } = await onsetLog();
  const seen = meters.filter((m) => m.mainReady && m.onset !== undefined);
  assert.ok(seen[0].onset > 0, `onsets were counting when the page opened (${seen[0].onset})`);
  const next = seen.findIndex((m) => m.onset !== seen[0].onset);
  assert.ok(next > 0);
  assert.ok(flashes[0].at >= seen[next].at, 'the first count seen does not flash; only the next onset does');
  assert.ok(flashes[0].at - seen[next].at < FLASH_DELAY_MS, `the next onset flashes ${(flashes[0].at - seen[next].at).toFixed(0)} ms after it`);
  // The end is written by the first paced frame after 150 ms, so a loaded machine reads it
  // a little longer; the start by a frame that may come late, so it can read a little shorter.
  for (const { ms } of flashes) assert.ok(ms >= 100 && ms < 1000, `flash of ${ms.toFixed(0)} ms`);
});

// The light's glow in each theme, lit and unlit, read in one task so no paced frame changes it.
test('onset LED: lit it glows in the accent, unlit the glow is clear and as wide, in both themes', async () => {
  const looks = await page.evaluate(() => {
    const led = document.getElementById('onsetLed');
    const wasHot = led.classList.contains('hot');
    const wasWhite = document.body.classList.contains('white');
    const read = (white, hot) => {
      document.body.classList.toggle('white', white);
      led.classList.toggle('hot', hot);
      const accent = getComputedStyle(document.body).getPropertyValue('--accent-rgb').trim().split(/\s*,\s*/).join(', ');
      return { white, hot, accent, shadow: getComputedStyle(led).boxShadow };
    };
    const out = [read(false, true), read(false, false), read(true, true), read(true, false)];
    document.body.classList.toggle('white', wasWhite);
    led.classList.toggle('hot', wasHot);
    return out;
  });
  for (const { white, hot, accent, shadow } of looks) {
    const blur = white ? 5 : 6;
    const colour = hot ? `rgba(${accent}, ${white ? 0.45 : 0.55})` : 'rgba(0, 0, 0, 0)';
    assert.equal(shadow, `${colour} 0px 0px ${blur}px 0px`, `${white ? 'white' : 'dark'} theme, ${hot ? 'lit' : 'unlit'}`);
  }
});

test('meters and the envelope preview follow the audio', async () => {
  const sample = () => page.evaluate(() => ({
    kick: document.querySelector('[data-meter="kick"]').style.transform,
    level: document.getElementById('inDbVal').textContent,
    playhead: document.querySelector('#msegSvg .envplayhead').getAttribute('x1'),
    silhouette: document.querySelectorAll('#msegSvg .envsil path').length,
    beats: document.getElementById('beatsReadout').textContent,
  }));
  const samples = [];
  await waitUntil(async () => {
    samples.push(await sample());
    return samples.length >= 10 && new Set(samples.map((s) => s.playhead)).size >= 3
      && new Set(samples.map((s) => s.kick)).size >= 3;
  }, 'moving meters and playhead');
  const last = samples.at(-1);
  assert.equal(last.silhouette, 2, 'the last kick drawn behind the envelope');
  assert.match(last.beats, /^\d+\.\d\d beats$/);
  assert.match(last.level, /^-?\d+\.\d dB$|^-inf$/);
  await session.screenshot('live-page');
  await page.locator('#envEditor').screenshot({ path: `${(await import('./harness.js')).outputDir}/live-envelope.png` });
});

// The host's bypass: the page shows the plug-in doing nothing (meters and level at rest, the
// playhead where a finished envelope leaves it) while the kicks go on, and moving again once it
// processes again.
test('bypassed by the host the page rests, and moves again when switched back on', async () => {
  const sample = () => page.evaluate(() => ({
    kick: document.querySelector('[data-meter="kick"]').style.transform,
    lane: document.querySelector('[data-meter="lane"]').style.transform,
    input: document.querySelector('[data-meter="in"]').style.transform,
    level: document.getElementById('inDbVal').textContent,
    playhead: document.querySelector('#msegSvg .envplayhead').getAttribute('x1'),
    end: document.getElementById('msegSvg').clientWidth.toFixed(1),
  }));
  const scale = (transform) => Number(/\(([^)]*)\)/.exec(transform)?.[1]);
  const atRest = (s) => scale(s.kick) === 0 && scale(s.lane) === 0 && scale(s.input) === 0
    && s.level === '-inf' && s.playhead === s.end;
  let last;
  const waitShowing = (condition, what) => waitUntil(async () => condition((last = await sample())), what)
    .catch((error) => assert.fail(`${error.message}; last shown ${JSON.stringify(last)}`));
  await session.host.setParam('host_bypass', { value: 1 });
  await waitShowing(atRest, 'the page at rest');
  await session.host.setParam('host_bypass', { value: 0 });
  const playheads = new Set();
  await waitShowing((s) => playheads.add(s.playhead).size >= 3 && scale(s.kick) > 0, 'meters and playhead moving again');
});
