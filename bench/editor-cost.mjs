#!/usr/bin/env node
// What the editor costs in the product's own engine: the web view helper shows the page from
// BUILD's page host in WebKitGTK on a virtual display of its own, and for each case this reads
// every editor process (the helper and the engine processes it starts; not the page host, which
// stands in for the plug-in) from /proc: CPU time over a fixed window after a settle time, as a
// percentage of one core, the proportional set size (PSS) and the private memory. It also reports the page's
// animation frames per second and the time from starting the helper to the page's first
// message. Each figure is the median of the runs; the runs go round all cases in turn, so a
// machine's drift spreads over every case. A measurement, not a test: it prints a table.
//
//   node bench/editor-cost.mjs BUILD [--runs N] [--settle S] [--window S] [--memory-seconds S]
//                              [--only NAME,...] [--script FILE]
//
// Cases: "kicks <scene>" (the kick loop at 120 bpm) for every engine scene, "silent <scene>" (a
// silent input) for the default scene and the two that rest, and "two editors" (two editors at
// once, as two editors in one host open them: two views of one helper, each against a page host
// of its own, with a helper that has --views; two helpers with an older one). The Modal kick case
// and the two-editor case also read the PSS once the editor has been open for --memory-seconds.
//
// The page host is reached through this script itself (run with --proxy), which picks the scene
// with the page host's setParam lines and adds a frame counter to the page's start-up script, so
// any build with the documented page host protocol can be measured. The helper's environment is
// this script's: engine variables set for a run reach the engine. --script adds a file's script
// to the page's start-up script (it runs before the page's own), to try a change without a build.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { editorProcesses, endHelper, kindOf, memoryKb, sleep, startVirtualDisplay, TICKS_PER_SECOND, waitFor } from './editor-processes.mjs';

const SCENES = {
  modal: { src_type: 0, verb_type: 0 }, wall: { src_type: 0, verb_type: 1 }, bloom: { src_type: 0, verb_type: 2 },
  classic: { src_type: 1, nz_mode: 0 }, grit: { src_type: 1, nz_mode: 1 }, rubble: { src_type: 1, nz_mode: 2 },
};
const CASES = [
  ...Object.keys(SCENES).map((scene) => ({ name: `kicks ${scene}`, scene, silent: false, editors: 1 })),
  ...['modal', 'classic', 'rubble'].map((scene) => ({ name: `silent ${scene}`, scene, silent: true, editors: 1 })),
  { name: 'two editors', scene: 'modal', silent: false, editors: 2 },
];
const EDITOR_SIZE = '984x554';
const QUERY_EVENT = '__editorCostQuery';
const FRAMES_MESSAGE = '__editorCostFrames';
const OWN_ID_BASE = 900000; // page host request ids the proxy keeps to itself

// ---------------------------------------------------------------------------------------------
// Proxy: between the helper and the real page host.

// Counts the page's animation frames and answers the proxy's query with the count and the page's
// clock; it never runs a timer or a frame of its own.
const FRAME_COUNTER = `(function () {
  var request = window.requestAnimationFrame.bind (window), frames = 0;
  window.requestAnimationFrame = function (cb) { return request (function (ts) { frames += 1; cb (ts); }); };
  window.__JUCE__.backend.addEventListener (${JSON.stringify(QUERY_EVENT)}, function () {
    window.__JUCE__.postMessage (JSON.stringify ({ eventId: ${JSON.stringify(FRAMES_MESSAGE)},
      payload: { frames: frames, ms: performance.now () } }));
  });
})();`;

function runProxy(args) {
  const split = args.indexOf('--');
  const [reportFile, extraScript, pagehost, ...settings] = split < 0 ? args : args.slice(0, split);
  const extra = extraScript ? fs.readFileSync(extraScript, 'utf8') : '';
  const hostArgs = split < 0 ? [] : args.slice(split + 1);
  const report = (object) => fs.appendFileSync(reportFile, `${JSON.stringify(object)}\n`);
  const host = spawn(pagehost, hostArgs, { stdio: ['pipe', 'pipe', 'inherit'] });
  host.on('exit', (code) => process.exit(code ?? 1));
  process.stdin.on('end', () => host.stdin.end());
  process.on('SIGTERM', () => host.stdin.end());
  process.on('SIGUSR1', () => process.stdout.write(`${JSON.stringify({ event: { eventId: QUERY_EVENT, payload: {} } })}\n`));
  const proxy = process.pid;

  readline.createInterface({ input: host.stdout }).on('line', (line) => {
    const message = JSON.parse(line);
    if (message.param && message.param.id >= OWN_ID_BASE) return;
    if (typeof message.init === 'string') {
      process.stdout.write(`${JSON.stringify({ init: `${message.init}\n${FRAME_COUNTER}\n${extra}` })}\n`);
      settings.forEach((setting, i) => {
        const [name, value] = setting.split('=');
        host.stdin.write(`${JSON.stringify({ setParam: name, scaled: Number(value), id: OWN_ID_BASE + i })}\n`);
      });
      return;
    }
    process.stdout.write(`${line}\n`);
  });
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    if (line.includes(FRAMES_MESSAGE)) {
      const message = JSON.parse(line);
      if (message.eventId === FRAMES_MESSAGE) return report({ proxy, ...message.payload });
    }
    host.stdin.write(`${line}\n`);
  });
  report({ proxy, started: true });
}

// ---------------------------------------------------------------------------------------------
// Running editors.

// One helper with its views (one, or several with --views), each against a proxy and page host
// of its own.
class Editor {
  constructor({ build, display, scene, silence, proxyScript, script, views = 1 }) {
    this.views = views;
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-editor-cost-'));
    this.reportFile = path.join(this.home, 'report.jsonl');
    fs.writeFileSync(this.reportFile, '');
    const settings = Object.entries(SCENES[scene]).map(([name, value]) => `${name}=${value}`);
    const hostArgs = silence ? ['--wav', silence] : [];
    // Each editor logs its own draws; a log asked for in the environment gets them afterwards.
    this.damageLog = path.join(this.home, 'damage.log');
    const env = {
      ...process.env, DISPLAY: display, HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, '.config'),
      GRUMBOLT_WEBVIEW_DAMAGE_LOG: this.damageLog,
    };
    this.started = Date.now();
    this.helper = spawn(path.join(build, 'grumbolt-webview'),
      ['--pagehost', proxyScript, ...(views > 1 ? ['--views', String(views)] : []), '--size', EDITOR_SIZE,
        '--', this.reportFile, script, path.join(build, 'grumbolt-pagehost'), ...settings, '--', ...hostArgs],
      { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.stderr = '';
    this.helper.stderr.on('data', (chunk) => { this.stderr = (this.stderr + chunk).slice(-4000); });
    this.lines = [];
    readline.createInterface({ input: this.helper.stdout }).on('line', (line) => {
      try {
        const parsed = JSON.parse(line);
        // With --views each view's report comes as {"view": N, "line": REPORT}.
        this.lines.push({ at: Date.now(), view: parsed.view ?? 1, ...(parsed.line ?? parsed) });
      } catch { /* not a report */ }
    });
  }

  reports() {
    return fs.readFileSync(this.reportFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async open() {
    const shown = () => new Set(this.lines.filter((l) => l.firstMessage).map((l) => l.view)).size;
    const first = await waitFor(() => (shown() === this.views && { firstMessage: true }) || this.lines.find((l) => l.error)
      || (this.helper.exitCode !== null && { error: 'ended' }), 'the page');
    if (!first.firstMessage) throw new Error(`the editor did not start: ${JSON.stringify(first)}\n${this.stderr}`);
    this.firstMessageMs = Math.max(...this.lines.filter((l) => l.firstMessage).map((l) => l.at)) - this.started;
    this.webkit = this.lines.find((l) => l.ready)?.ready.webkit;
    const proxies = () => [...new Set(this.reports().filter((r) => r.proxy).map((r) => r.proxy))];
    this.proxyPids = await waitFor(() => proxies().length === this.views && proxies(), 'the proxies');
  }

  processes() {
    return editorProcesses(this.helper.pid, this.proxyPids);
  }

  // The page frame count of every view.
  async pageFrames() {
    return Promise.all(this.proxyPids.map(async (pid) => {
      const counts = () => this.reports().filter((r) => r.frames !== undefined && r.proxy === pid);
      const before = counts().length;
      process.kill(pid, 'SIGUSR1');
      return waitFor(() => counts()[before], 'the page frame count');
    }));
  }

  // Draws so far and the pixels they covered (the damage log's second and third fields).
  draws() {
    let text = '';
    try {
      text = fs.readFileSync(this.damageLog, 'utf8');
    } catch {
      return { count: 0, area: 0 };
    }
    const lines = text.split('\n').filter(Boolean);
    return { count: lines.length, area: lines.reduce((sum, line) => sum + Number(line.split(' ')[2] || 0), 0) };
  }

  memory() {
    const each = this.processes().map((p) => memoryKb(p.pid));
    return { pss: each.reduce((sum, m) => sum + m.pss, 0) / 1024, private: each.reduce((sum, m) => sum + m.uss, 0) / 1024 };
  }

  close() {
    const asked = process.env.GRUMBOLT_WEBVIEW_DAMAGE_LOG;
    if (asked && fs.existsSync(this.damageLog)) fs.appendFileSync(asked, fs.readFileSync(this.damageLog));
    return endHelper(this.helper, this.home);
  }
}

// CPU per process kind over the window, as a percentage of one core, summed over the editors.
async function measureWindow(editors, windowSeconds) {
  const snapshot = () => editors.map((e) => new Map(e.processes().map((p) => [p.pid, { ...p, kind: kindOf(p, e.helper.pid) }])));
  const framesBefore = await Promise.all(editors.map((e) => e.pageFrames()));
  const drawsBefore = editors.map((e) => e.draws());
  const before = snapshot();
  const t0 = process.hrtime.bigint();
  await sleep(windowSeconds * 1000);
  const after = snapshot();
  const drawsAfter = editors.map((e) => e.draws());
  const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
  const framesAfter = await Promise.all(editors.map((e) => e.pageFrames()));

  const cpu = { helper: 0, web: 0, network: 0, other: 0 };
  after.forEach((processes, i) => processes.forEach((p) => {
    const start = before[i].get(p.pid);
    if (start) cpu[p.kind] += (100 * (p.ticks - start.ticks)) / TICKS_PER_SECOND / seconds;
  }));
  const views = editors.reduce((sum, e) => sum + e.views, 0);
  const rate = (before, after) => (1000 * (after.frames - before.frames)) / (after.ms - before.ms);
  const fps = framesAfter.reduce((sum, frames, i) => sum + frames.reduce((s, f, v) => s + rate(framesBefore[i][v], f), 0), 0) / views;
  const perEditor = (field) => drawsAfter.reduce((sum, d, i) => sum + d[field] - drawsBefore[i][field], 0) / views / seconds;
  return { ...cpu, total: cpu.helper + cpu.web + cpu.network + cpu.other, fps, draws: perEditor('count'), drawnKpx: perEditor('area') / 1000 };
}

async function runCase(testCase, options, context) {
  const editors = [];
  try {
    // Editors in one host share a helper when it can show several views.
    const shared = testCase.editors > 1 && context.viewsSupported;
    for (let i = 0; i < (shared ? 1 : testCase.editors); ++i) {
      editors.push(new Editor({ ...context, scene: testCase.scene, silence: testCase.silent ? context.silence : null,
        views: shared ? testCase.editors : 1 }));
    }
    await Promise.all(editors.map((e) => e.open()));
    const opened = Date.now();
    await sleep(options.settle * 1000);
    const result = await measureWindow(editors, options.window);
    const memory = editors.map((e) => e.memory());
    result.pss = memory.reduce((sum, m) => sum + m.pss, 0);
    result.private = memory.reduce((sum, m) => sum + m.private, 0);
    result.firstMessageMs = Math.max(...editors.map((e) => e.firstMessageMs));
    context.webkit = editors[0].webkit;
    if (testCase.name === 'kicks modal' || testCase.editors > 1) {
      await sleep(Math.max(0, opened + options.memorySeconds * 1000 - Date.now()));
      result.pssLater = editors.reduce((sum, e) => sum + e.memory().pss, 0);
    }
    return result;
  } finally {
    await Promise.all(editors.map((e) => e.close()));
  }
}

// ---------------------------------------------------------------------------------------------
// Command line and table.

function parseArguments(argv) {
  const options = { runs: 3, settle: 10, window: 20, memorySeconds: 60, only: [], script: '' };
  const positional = [];
  for (let i = 0; i < argv.length; ++i) {
    const value = () => argv[++i];
    if (argv[i] === '--runs') options.runs = Number(value());
    else if (argv[i] === '--settle') options.settle = Number(value());
    else if (argv[i] === '--window') options.window = Number(value());
    else if (argv[i] === '--memory-seconds') options.memorySeconds = Number(value());
    else if (argv[i] === '--script') options.script = path.resolve(value());
    else if (argv[i] === '--only') options.only = value().split(',').map((s) => s.trim()).filter(Boolean);
    else positional.push(argv[i]);
  }
  if (positional.length !== 1 || ![options.runs, options.settle, options.window, options.memorySeconds].every((n) => n > 0)) {
    console.error('usage: node bench/editor-cost.mjs BUILD [--runs N] [--settle S] [--window S] [--memory-seconds S] [--only NAME,...] [--script FILE]');
    process.exit(2);
  }
  options.build = path.resolve(positional[0]);
  return options;
}

const median = (values) => {
  const sorted = values.filter((v) => v !== undefined).sort((a, b) => a - b);
  if (!sorted.length) return undefined;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const loadAverage = () => os.loadavg().map((l) => l.toFixed(2)).join(' ');

function printTable(cases, results, options) {
  const column = (name, key, digits) => ({ name, cell: (runs) => {
    const m = median(runs.map((r) => r[key]));
    return m === undefined ? '' : m.toFixed(digits);
  } });
  const columns = [
    column('editor CPU %', 'total', 1), column('web process %', 'web', 1), column('helper %', 'helper', 1),
    column('network %', 'network', 1), column('PSS MB', 'pss', 0), column('private MB', 'private', 0),
    column(`PSS MB at ${options.memorySeconds} s`, 'pssLater', 0),
    column('page frames/s', 'fps', 1), column('first message ms', 'firstMessageMs', 0),
    column('draws/s', 'draws', 1), column('drawn kpx/s', 'drawnKpx', 0),
  ];
  console.log(`| case | ${columns.map((c) => c.name).join(' | ')} |`);
  console.log(`|---|${columns.map(() => '---:').join('|')}|`);
  for (const c of cases) console.log(`| ${c.name} | ${columns.map((col) => col.cell(results.get(c.name))).join(' | ')} |`);

  const one = median(results.get('kicks modal')?.map((r) => r.pssLater) ?? []);
  const two = median(results.get('two editors')?.map((r) => r.pssLater) ?? []);
  if (one !== undefined && two !== undefined) console.log(`\nSecond editor adds ${(two - one).toFixed(0)} MB PSS (two editors ${two.toFixed(0)} MB, one ${one.toFixed(0)} MB, at ${options.memorySeconds} s).`);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const cases = CASES.filter((c) => !options.only.length || options.only.includes(c.name));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-editor-cost-'));
  const proxyScript = path.join(work, 'pagehost-proxy');
  fs.writeFileSync(proxyScript, `#!/bin/sh\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(new URL(import.meta.url).pathname)} --proxy "$@"\n`, { mode: 0o755 });
  const { silentLoopFile, removeLoopFile } = await import('../tests/web/drive.js');
  const silence = silentLoopFile();
  const screen = await startVirtualDisplay();
  // A helper that can show several views says so in its usage.
  const usage = spawnSync(path.join(options.build, 'grumbolt-webview'), ['--usage'], { encoding: 'utf8' }).stderr ?? '';
  const context = { build: options.build, display: screen.display, silence, proxyScript, script: options.script, viewsSupported: usage.includes('--views') };
  const results = new Map(cases.map((c) => [c.name, []]));
  const loadAtStart = loadAverage();
  try {
    for (let run = 1; run <= options.runs; ++run) {
      for (const c of cases) {
        const result = await runCase(c, options, context);
        results.get(c.name).push(result);
        console.error(`run ${run}/${options.runs} ${c.name}: ${result.total.toFixed(1)} % CPU, ${result.pss.toFixed(0)} MB, load ${loadAverage()}`);
      }
    }
  } finally {
    screen.stop();
    removeLoopFile(silence);
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`Editor cost, ${options.build}, WebKitGTK ${context.webkit}, ${os.cpus().length} cores, `
    + `${context.viewsSupported ? 'two editors as two views of one helper' : 'two editors as two helpers'}; medians of ${options.runs} runs, `
    + `CPU over ${options.window} s after ${options.settle} s; load average ${loadAtStart} at the start, ${loadAverage()} at the end.\n`);
  printTable(cases, results, options);
}

if (process.argv[2] === '--proxy') runProxy(process.argv.slice(3));
else await main();
