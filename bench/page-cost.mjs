// What the page's living pictures cost in Debian's Chromium against the page host: animation
// frames per second and main-thread busy time per second (Chromium's performance metrics),
// while the page host's kick loop plays at 120 bpm for every engine scene, and idle (a silent
// loop) for a resting and an ambient scene. A measurement, not a test: it prints a table.
//
//   node bench/page-cost.mjs [seconds per case, default 8]
import { PageSession, launchBrowser, waitUntil } from '../tests/web/harness.js';
import { removeLoopFile, silentLoopFile } from '../tests/web/drive.js';

const seconds = Number(process.argv[2]) || 8;

function countFrames() {
  const request = window.requestAnimationFrame.bind(window);
  window.__frames = 0;
  window.requestAnimationFrame = (cb) => request((ts) => {
    window.__frames += 1;
    cb(ts);
  });
}

const SCENES = [
  ['Modal', 0, 'verb_type', 0], ['Wall', 0, 'verb_type', 1], ['Bloom', 0, 'verb_type', 2],
  ['Classic', 1, 'nz_mode', 0], ['Grit', 1, 'nz_mode', 1], ['Rubble', 1, 'nz_mode', 2],
];

async function measure(session, cdp) {
  const metric = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const get = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
    return {
      task: get('TaskDuration'), script: get('ScriptDuration'), style: get('RecalcStyleDuration'),
      layout: get('LayoutDuration'), recalcs: get('RecalcStyleCount'), layouts: get('LayoutCount'),
      frames: await session.page.evaluate(() => window.__frames),
      drawn: await session.page.evaluate(async () => (await import('./engineviz.js')).engineState().frames),
    };
  };
  const a = await metric();
  const t0 = Date.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  const b = await metric();
  const wall = (Date.now() - t0) / 1000;
  const pct = (k) => ((100 * (b[k] - a[k])) / wall).toFixed(2);
  return {
    rafPerS: ((b.frames - a.frames) / wall).toFixed(1), drawnPerS: ((b.drawn - a.drawn) / wall).toFixed(1),
    busyPct: pct('task'), scriptPct: pct('script'), stylePct: pct('style'), layoutPct: pct('layout'),
    recalcsPerS: ((b.recalcs - a.recalcs) / wall).toFixed(1), layoutsPerS: ((b.layouts - a.layouts) / wall).toFixed(1),
  };
}

async function run(label, hostArgs, cases, { hide = [], settleMs = 1500 } = {}) {
  const browser = await launchBrowser();
  const session = await PageSession.open(browser, { hostArgs, beforeLoad: (p) => p.addInitScript(countFrames) });
  try {
    await session.waitForBoot();
    const cdp = await session.page.context().newCDPSession(session.page);
    await cdp.send('Performance.enable');
    // Hidden elements show what the rest of the page costs without them.
    await session.page.evaluate((ids) => ids.forEach((id) => { document.getElementById(id).style.display = 'none'; }), hide);
    for (const [name, src, modeParam, mode] of cases) {
      await session.host.setParam(modeParam, { scaled: mode });
      await session.host.setParam('src_type', { scaled: src });
      await waitUntil(() => session.page.evaluate(() => document.getElementById('engHeroLab').textContent !== ''), 'the hero');
      await new Promise((resolve) => setTimeout(resolve, settleMs));
      console.log(JSON.stringify({ case: `${label} ${name}`, ...(await measure(session, cdp)) }));
    }
  } finally {
    await session.close();
    await browser.close();
  }
}

const only = process.argv[3] || '';
if (!only || only === 'kicks') await run('kicks 120 bpm', [], SCENES);
if (!only || only === 'base') await run('kicks 120 bpm, orbs and creature hidden', [], [SCENES[0]], { hide: ['engOrb', 'fltOrb', 'grumbo'] });
const silence = silentLoopFile();
try {
  // The processor's silence standby ends the noise sources' bed after five seconds.
  if (!only || only === 'idle') await run('idle', ['--wav', silence], [SCENES[3], SCENES[0], SCENES[4]], { settleMs: 7000 });
  if (!only || only === 'idle') await run('idle, creature hidden', ['--wav', silence], [SCENES[3]], { hide: ['grumbo'], settleMs: 7000 });
} finally {
  removeLoopFile(silence);
}
