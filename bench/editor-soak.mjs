#!/usr/bin/env node
// An editor left open for a long time: the web view helper shows the page in WebKitGTK against
// BUILD's page host with the kick loop playing (as the plug-in shows it, on a virtual display of
// its own), and every interval this samples the PSS of each editor process (the helper and the
// engine processes it starts) and their unique set size together, the page's JavaScript heap
// after its last collection (every collection a full one), its DOM
// nodes, event listeners (on live targets; those on nodes no longer in the document apart),
// pending timers and animation frames, and the bridge's queued events (sent by the page host and
// not yet delivered to the page). It prints the curve and, for each figure, its growth from the
// sample at the end of the warm-up to the last sample and to the highest one after it. A
// measurement, not a test; with --check it exits with status 1 when a figure's last sample is
// more than --limit percent above its value at the end of the warm-up (a count, with
// --count-limit N, more than N above it) or the page logged an error.
//
//   node bench/editor-soak.mjs [MINUTES] [--build DIR] [--interval S] [--warmup MINUTES]
//                              [--limit PERCENT] [--count-limit N] [--check] [--page-only] [--json FILE]
//
// Defaults: 30 minutes, build/, a sample every 60 s, 5 minutes of warm-up, 5 % limit.
// The page host is reached through this script itself (run with --proxy), which adds the probe
// to the page's start-up script and counts the events it passes on. The JavaScript heap comes
// from the engine's own collection log (JSC_logGC in the web process's environment).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { editorProcesses, endHelper, kindOf, memoryKb, sleep, startVirtualDisplay, waitFor } from './editor-processes.mjs';

const PROBE_MESSAGE = '__soakProbe';
const PROBE_PERIOD_MS = 2000;
const EDITOR_SIZE = '984x554';

// ---------------------------------------------------------------------------------------------
// The probe: runs before the page's own scripts and reports every PROBE_PERIOD_MS.

const PROBE = `(function () {
  var proto = EventTarget.prototype, add = proto.addEventListener, remove = proto.removeEventListener;
  var targets = [], byTarget = new WeakMap ();
  function keyOf (type, options) { return type + "|" + (typeof options === "boolean" ? options : !! (options && options.capture)); }
  function forget (target, key, fn) { var map = byTarget.get (target); if (map && map.has (key)) map.get (key).delete (fn); }
  proto.addEventListener = function (type, fn, options) {
    if (fn) {
      var map = byTarget.get (this), key = keyOf (type, options), target = this;
      if (! map) { map = new Map (); byTarget.set (this, map); targets.push ([new WeakRef (this), map]); }
      if (! map.has (key)) map.set (key, new Set ());
      map.get (key).add (fn);
      if (options && options.once) add.call (this, type, function () { forget (target, key, fn); }, { once: true, capture: !! options.capture });
      if (options && options.signal) add.call (options.signal, "abort", function () { forget (target, key, fn); });
    }
    return add.call (this, type, fn, options);
  };
  proto.removeEventListener = function (type, fn, options) {
    forget (this, keyOf (type, options), fn);
    return remove.call (this, type, fn, options);
  };

  var timeouts = new Set (), intervals = new Set (), frames = new Set ();
  var setT = window.setTimeout, clearT = window.clearTimeout, setI = window.setInterval, clearI = window.clearInterval;
  var raf = window.requestAnimationFrame, caf = window.cancelAnimationFrame;
  window.setTimeout = function (fn) {
    var args = Array.prototype.slice.call (arguments);
    var id = setT.apply (window, [function () { timeouts.delete (id); if (typeof fn === "function") fn.apply (this, args.slice (2)); }].concat (args.slice (1)));
    timeouts.add (id);
    return id;
  };
  window.clearTimeout = function (id) { timeouts.delete (id); return clearT.call (window, id); };
  window.setInterval = function () { var id = setI.apply (window, arguments); intervals.add (id); return id; };
  window.clearInterval = function (id) { intervals.delete (id); return clearI.call (window, id); };
  window.requestAnimationFrame = function (cb) {
    var id = raf.call (window, function (t) { frames.delete (id); cb (t); });
    frames.add (id);
    return id;
  };
  window.cancelAnimationFrame = function (id) { frames.delete (id); return caf.call (window, id); };

  var received = 0, backend = window.__JUCE__.backend, emit = backend.emitByBackend;
  backend.emitByBackend = function () { received += 1; return emit.apply (this, arguments); };

  function listenerCounts () {
    var live = 0, detached = 0, kept = [];
    targets.forEach (function (entry) {
      var target = entry[0].deref ();
      if (target === undefined) return;
      kept.push (entry);
      var n = 0;
      entry[1].forEach (function (set) { n += set.size; });
      if (typeof Node !== "undefined" && target instanceof Node && target !== document && ! target.isConnected) detached += n;
      else live += n;
    });
    targets = kept;
    return { listeners: live, detachedListeners: detached };
  }
  function nodeCount () {
    var walker = document.createTreeWalker (document, NodeFilter.SHOW_ALL), n = 1;
    while (walker.nextNode ()) n += 1;
    return n;
  }
  setI.call (window, function () {
    var counts = listenerCounts ();
    window.__JUCE__.postMessage (JSON.stringify ({ eventId: ${JSON.stringify(PROBE_MESSAGE)}, payload: {
      nodes: nodeCount (), listeners: counts.listeners, detachedListeners: counts.detachedListeners,
      timers: timeouts.size + intervals.size, frames: frames.size, received: received } }));
  }, ${PROBE_PERIOD_MS});
})();`;

// ---------------------------------------------------------------------------------------------
// Proxy: between the helper and the real page host.

function runProxy(args) {
  const [reportFile, pagehost, ...hostArgs] = args;
  const report = (object) => fs.appendFileSync(reportFile, `${JSON.stringify(object)}\n`);
  const host = spawn(pagehost, hostArgs, { stdio: ['pipe', 'pipe', 'inherit'] });
  host.on('exit', (code) => process.exit(code ?? 1));
  process.stdin.on('end', () => host.stdin.end());
  process.on('SIGTERM', () => host.stdin.end());

  let forwarded = 0;
  readline.createInterface({ input: host.stdout }).on('line', (line) => {
    if (line.startsWith('{"init":')) {
      const message = JSON.parse(line);
      process.stdout.write(`${JSON.stringify({ init: `${message.init}\n${PROBE}` })}\n`);
      return;
    }
    if (line.startsWith('{"event":')) forwarded += 1;
    process.stdout.write(`${line}\n`);
  });
  readline.createInterface({ input: process.stdin }).on('line', (line) => {
    if (line.includes(PROBE_MESSAGE)) {
      const message = JSON.parse(line);
      if (message.eventId === PROBE_MESSAGE) {
        report({ ...message.payload, queued: forwarded - message.payload.received, at: Date.now() });
        return;
      }
    }
    host.stdin.write(`${line}\n`);
  });
  report({ proxy: process.pid });
}

// ---------------------------------------------------------------------------------------------
// One editor and its samples.

// The engine's collection log: "[GC<heap>: ... => <after>kb, p=..." at the end of every
// collection, one heap per JavaScript VM of the web process (the page's and a few small ones).
const HEAP_AFTER = /^\[GC<(0x[0-9a-f]+)>:.*=> (\d+)kb, p=/;

class SoakEditor {
  constructor({ build, display, proxyScript }) {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-editor-soak-'));
    this.reportFile = path.join(this.home, 'report.jsonl');
    fs.writeFileSync(this.reportFile, '');
    // Every collection a full one, so that the heap after each is what the page holds (an eden
    // collection leaves the old generation's garbage in its figure until the next full one).
    const env = { ...process.env, DISPLAY: display, HOME: this.home, XDG_CONFIG_HOME: path.join(this.home, '.config'),
      JSC_logGC: '1', JSC_useGenerationalGC: '0' };
    this.helper = spawn(path.join(build, 'grumbolt-webview'),
      ['--pagehost', proxyScript, '--size', EDITOR_SIZE, '--', this.reportFile, path.join(build, 'grumbolt-pagehost')],
      { env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.lines = [];
    this.heapKb = new Map();
    this.collections = 0;
    this.errors = [];
    readline.createInterface({ input: this.helper.stdout }).on('line', (line) => {
      try {
        const parsed = JSON.parse(line);
        this.lines.push(parsed);
        if (parsed.console?.level === 'error') this.errors.push(parsed.console.text);
      } catch { /* not a report */ }
    });
    readline.createInterface({ input: this.helper.stderr }).on('line', (line) => {
      const match = HEAP_AFTER.exec(line);
      if (match) {
        this.heapKb.set(match[1], Number(match[2]));
        this.collections += 1;
      }
    });
  }

  reports() {
    return fs.readFileSync(this.reportFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  }

  async open() {
    const first = await waitFor(() => this.lines.find((l) => l.firstMessage || l.error) || (this.helper.exitCode !== null && { error: 'ended' }), 'the page', 60000);
    if (!first.firstMessage) throw new Error(`the editor did not start: ${JSON.stringify(first)}`);
    this.proxyPid = (await waitFor(() => this.reports().find((r) => r.proxy), 'the proxy')).proxy;
    await waitFor(() => this.reports().find((r) => r.nodes !== undefined), 'the probe', 60000);
  }

  // PSS per process kind in MB, the probe's latest counts and the largest queue since the last
  // sample, and the heap after the last collection in MB.
  sample(sinceMs) {
    const pss = { helper: 0, web: 0, network: 0, other: 0 };
    let uss = 0;
    let anon = 0;
    for (const p of editorProcesses(this.helper.pid, this.proxyPid)) {
      const memory = memoryKb(p.pid);
      pss[kindOf(p, this.helper.pid)] += memory.pss / 1024;
      uss += memory.uss / 1024;
      anon += memory.anon / 1024;
    }
    const probes = this.reports().filter((r) => r.nodes !== undefined);
    const recent = probes.filter((r) => r.at >= sinceMs);
    const latest = probes[probes.length - 1];
    return {
      ...pss,
      pss: pss.helper + pss.web + pss.network + pss.other,
      uss,
      anon,
      heap: this.heapKb.size ? [...this.heapKb.values()].reduce((a, b) => a + b, 0) / 1024 : undefined,
      nodes: latest.nodes,
      listeners: latest.listeners,
      detachedListeners: latest.detachedListeners,
      timers: latest.timers,
      frames: latest.frames,
      queued: Math.max(0, ...recent.map((r) => r.queued)),
    };
  }

  close() {
    return endHelper(this.helper, this.home);
  }
}

// ---------------------------------------------------------------------------------------------
// Command line, curve and verdict.

const FIGURES = [
  { key: 'helper', title: 'helper PSS MB', digits: 1 },
  { key: 'web', title: 'web PSS MB', digits: 1 },
  { key: 'network', title: 'network PSS MB', digits: 1 },
  { key: 'pss', title: 'all PSS MB', digits: 1 },
  { key: 'uss', title: 'all USS MB', digits: 1 },
  { key: 'anon', title: 'all anonymous MB', digits: 1 },
  { key: 'heap', title: 'JS heap MB', digits: 2, page: true },
  { key: 'nodes', title: 'DOM nodes', digits: 0, count: true, page: true },
  { key: 'listeners', title: 'listeners', digits: 0, count: true, page: true },
  { key: 'detachedListeners', title: 'detached listeners', digits: 0, count: true, page: true },
  { key: 'timers', title: 'timers', digits: 0, count: true, page: true },
  { key: 'frames', title: 'frames pending', digits: 0, count: true, page: true },
  { key: 'queued', title: 'queued events', digits: 0, count: true, page: true },
];

function parseArguments(argv) {
  const options = { minutes: 30, build: 'build', interval: 60, warmup: 5, limit: 5, countLimit: undefined, check: false, pageOnly: false, json: '' };
  const positional = [];
  for (let i = 0; i < argv.length; ++i) {
    const value = () => argv[++i];
    if (argv[i] === '--build') options.build = value();
    else if (argv[i] === '--interval') options.interval = Number(value());
    else if (argv[i] === '--warmup') options.warmup = Number(value());
    else if (argv[i] === '--limit') options.limit = Number(value());
    else if (argv[i] === '--count-limit') options.countLimit = Number(value());
    else if (argv[i] === '--check') options.check = true;
    else if (argv[i] === '--page-only') options.pageOnly = true;
    else if (argv[i] === '--json') options.json = value();
    else positional.push(argv[i]);
  }
  if (positional.length) options.minutes = Number(positional[0]);
  if (positional.length > 1 || ![options.minutes, options.interval, options.limit].every((n) => n > 0) || !(options.warmup >= 0)
      || options.warmup >= options.minutes) {
    console.error('usage: node bench/editor-soak.mjs [MINUTES] [--build DIR] [--interval S] [--warmup MINUTES] [--limit PERCENT] [--count-limit N] [--check] [--page-only] [--json FILE]');
    process.exit(2);
  }
  options.build = path.resolve(options.build);
  return options;
}

// Growth of each figure from the sample at the end of the warm-up: to the last sample and to the
// highest one after it, in percent (counts also as a difference).
function growth(samples, warmupMinutes) {
  const base = samples.find((s) => s.minute >= warmupMinutes) ?? samples[0];
  const after = samples.filter((s) => s.minute >= base.minute);
  const last = samples[samples.length - 1];
  return FIGURES.map((figure) => {
    const values = after.map((s) => s[figure.key]).filter((v) => v !== undefined);
    const from = base[figure.key];
    if (from === undefined || !values.length) return { figure, from };
    const to = last[figure.key], max = Math.max(...values);
    const percent = (v) => (from === 0 ? (v === 0 ? 0 : Infinity) : (100 * (v - from)) / from);
    return { figure, from, to, max, lastPercent: percent(to), maxPercent: percent(max), difference: max - from };
  });
}

function printCurve(samples) {
  console.log(`| minute | ${FIGURES.map((f) => f.title).join(' | ')} | load |`);
  console.log(`|---:|${FIGURES.map(() => '---:').join('|')}|---|`);
  for (const s of samples) {
    const cells = FIGURES.map((f) => (s[f.key] === undefined ? '' : s[f.key].toFixed(f.digits)));
    console.log(`| ${s.minute.toFixed(1)} | ${cells.join(' | ')} | ${s.load} |`);
  }
}

function printGrowth(rows, options) {
  console.log(`\nGrowth after the first ${options.warmup} minutes (from the sample at ${options.warmup} min):`);
  console.log('| figure | at warm-up end | last | highest | last % | highest % |');
  console.log('|---|---:|---:|---:|---:|---:|');
  for (const r of rows) {
    if (r.to === undefined) continue;
    const d = r.figure.digits;
    console.log(`| ${r.figure.title} | ${r.from.toFixed(d)} | ${r.to.toFixed(d)} | ${r.max.toFixed(d)} | ${r.lastPercent.toFixed(1)} | ${r.maxPercent.toFixed(1)} |`);
  }
}

// A figure fails when its last sample is above the limit (a count, when a count limit is given,
// when its last sample is more than that many above): a peak that falls back is a collection or a
// burst of events on a busy machine, not a leak. With --page-only only what the page itself holds
// is judged: the engine's process memory swings by more than a short run's limit from minute to
// minute on a busy machine, so only the long run can tell its growth.
function failures(rows, options) {
  return rows.filter((r) => r.to !== undefined && (!options.pageOnly || r.figure.page) && (
    (r.figure.count && options.countLimit !== undefined) ? r.to - r.from > options.countLimit : r.lastPercent > options.limit))
    .map((r) => r.figure.title);
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'grumbolt-editor-soak-'));
  const proxyScript = path.join(work, 'pagehost-proxy');
  fs.writeFileSync(proxyScript, `#!/bin/sh\nexec ${JSON.stringify(process.execPath)} ${JSON.stringify(new URL(import.meta.url).pathname)} --proxy "$@"\n`, { mode: 0o755 });
  const screen = await startVirtualDisplay();
  const editor = new SoakEditor({ build: options.build, display: screen.display, proxyScript });
  const samples = [];
  let failed = [];
  try {
    await editor.open();
    const started = Date.now();
    for (let n = 0; ; ++n) {
      const due = started + n * options.interval * 1000;
      await sleep(Math.max(0, due - Date.now()));
      if (editor.helper.exitCode !== null) throw new Error('the helper ended');
      const sample = { minute: (Date.now() - started) / 60000, ...editor.sample(due - options.interval * 1000), load: os.loadavg()[0].toFixed(2) };
      samples.push(sample);
      console.error(`${sample.minute.toFixed(1)} min: ${sample.pss.toFixed(1)} MB PSS, ${sample.uss.toFixed(1)} MB USS, ${sample.anon.toFixed(1)} MB anonymous, heap ${sample.heap?.toFixed(2) ?? '?'} MB, ${sample.nodes} nodes, `
        + `${sample.listeners} listeners, queue ${sample.queued}, load ${sample.load}`);
      if (sample.minute >= options.minutes - 1e-6) break;
    }
    const rows = growth(samples, options.warmup);
    console.log(`Editor soak, ${options.build}: ${options.minutes} min with the kick loop, a sample every ${options.interval} s, `
      + `${editor.collections} collections logged, ${os.cpus().length} cores, load average ${os.loadavg().map((l) => l.toFixed(2)).join(' ')} at the end.\n`);
    printCurve(samples);
    printGrowth(rows, options);
    if (editor.errors.length) console.log(`\nPage errors: ${editor.errors.length}; first: ${editor.errors[0]}`);
    failed = failures(rows, options);
    console.log(failed.length ? `\nGrew beyond the limit: ${failed.join(', ')}` : `\nNothing grew beyond the limit (${options.limit} %).`);
    if (options.json) fs.writeFileSync(options.json, JSON.stringify({ options, samples, growth: rows.map((r) => ({ ...r, figure: r.figure.key })) }, null, 1));
  } finally {
    await editor.close();
    screen.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  if (options.check && (failed.length || editor.errors.length)) process.exit(1);
}

if (process.argv[2] === '--proxy') runProxy(process.argv.slice(3));
else await main();
