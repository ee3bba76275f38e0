// Where the page's main-thread time goes: records a Chromium trace while the page host's kick
// loop plays (or a silent loop, with "idle") and sums the main thread's top-level and
// timeline events by name. A diagnostic companion to page-cost.mjs, not a test.
//
//   node bench/page-trace.mjs [seconds, default 4] [kicks|idle] [scene: modal|classic|...] [hide ids, comma separated]
//     [a script run in the page before the recording, to try a change]
import { PageSession, launchBrowser, waitUntil } from '../tests/web/harness.js';
import { removeLoopFile, silentLoopFile } from '../tests/web/drive.js';

const seconds = Number(process.argv[2]) || 4;
const idle = process.argv[3] === 'idle';
const sceneName = process.argv[4] || 'modal';
const hide = (process.argv[5] || '').split(',').filter(Boolean);
const tweak = process.argv[6] || '';
const SCENES = { modal: [0, 'verb_type', 0], wall: [0, 'verb_type', 1], bloom: [0, 'verb_type', 2], classic: [1, 'nz_mode', 0], grit: [1, 'nz_mode', 1], rubble: [1, 'nz_mode', 2] };

const silence = idle ? silentLoopFile() : null;
const browser = await launchBrowser();
const session = await PageSession.open(browser, { hostArgs: silence ? ['--wav', silence] : [] });
try {
  await session.waitForBoot();
  const [src, modeParam, mode] = SCENES[sceneName];
  await session.host.setParam(modeParam, { scaled: mode });
  await session.host.setParam('src_type', { scaled: src });
  await waitUntil(() => session.page.evaluate(() => document.getElementById('engHeroLab').textContent !== ''), 'the hero');
  await session.page.evaluate((ids) => ids.forEach((id) => { document.getElementById(id).style.display = 'none'; }), hide);
  if (tweak) await session.page.evaluate(tweak);
  await new Promise((resolve) => setTimeout(resolve, idle ? 7000 : 1500));
  const cdp = await session.page.context().newCDPSession(session.page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const done = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline,toplevel,blink,cc', transferMode: 'ReportEvents' });
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  await cdp.send('Tracing.end');
  await done;
  const main = events.find((e) => e.name === 'thread_name' && e.args && e.args.name === 'CrRendererMain');
  const sums = new Map();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== 'X') continue;
    const cur = sums.get(e.name) || { ms: 0, n: 0 };
    cur.ms += (e.dur || 0) / 1000;
    cur.n += 1;
    sums.set(e.name, cur);
  }
  const rows = [...sums.entries()].sort((a, b) => b[1].ms - a[1].ms).slice(0, 30);
  for (const [name, { ms, n }] of rows) console.log(`${(ms / seconds / 10).toFixed(2).padStart(7)} %  ${String(Math.round(n / seconds)).padStart(5)}/s ${(ms / n).toFixed(2).padStart(6)} ms  ${name}`);
} finally {
  await session.close();
  await browser.close();
  if (silence) removeLoopFile(silence);
}
