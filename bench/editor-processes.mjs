// What the editor benchmarks share: a virtual display of their own, the processes of one editor
// (the web view helper and the engine processes it starts) read from /proc, their CPU ticks and
// proportional set size (PSS), and waiting for a condition.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';

export const TICKS_PER_SECOND = Number(spawnSync('getconf', ['CLK_TCK']).stdout.toString().trim()) || 100;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(test, what, timeoutMs = 30000) {
  const until = Date.now() + timeoutMs;
  for (;;) {
    const value = test();
    if (value) return value;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// pid, command, parent and CPU ticks (user + system) of one process; null once it is gone.
export function readStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const fields = text.slice(close + 2).split(' ');
    return { pid: Number(pid), comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
  } catch {
    return null;
  }
}

// The helper and everything below it, except the branches of excluded (the pid, or a list of
// them, of page hosts that stand in for the plug-in, or of proxies in front of them).
export function editorProcesses(helperPid, excluded = -1) {
  const all = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(readStat).filter(Boolean);
  const skip = new Set([excluded].flat());
  const found = [];
  const visit = (pid) => {
    const stat = all.find((s) => s.pid === pid);
    if (!stat) return;
    found.push(stat);
    all.filter((s) => s.ppid === pid && !skip.has(s.pid)).forEach((s) => visit(s.pid));
  };
  visit(helperPid);
  return found;
}

// "helper", "web" (WebKit's web process), "network" or "other".
export function kindOf(stat, helperPid) {
  if (stat.pid === helperPid) return 'helper';
  if (stat.comm.startsWith('WebKitWebProc')) return 'web';
  if (stat.comm.startsWith('WebKitNetwork')) return 'network';
  return 'other';
}

// Proportional set size, unique set size (the pages no other process maps) and anonymous memory
// (its heaps and stacks) of a process, in kB. PSS and USS also move when other processes map or
// unmap the same libraries and files: when other WebKit processes on the machine end, the pages
// they shared become this one's own. The anonymous memory is the process's alone.
export function memoryKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty'), anon: field('Anonymous') };
  } catch {
    return { pss: 0, uss: 0, anon: 0 };
  }
}

// Ends a helper (asked first, then killed after 8 s) and removes the temporary home it ran in.
export async function endHelper(helper, home) {
  if (helper.exitCode === null) {
    helper.kill('SIGTERM');
    const ended = await waitFor(() => helper.exitCode !== null, 'the helper to end', 8000).catch(() => false);
    if (!ended) helper.kill('SIGKILL');
  }
  fs.rmSync(home, { recursive: true, force: true });
}

// An X server of its own (1280x800, 24-bit), so nothing else on the machine draws into it.
export async function startVirtualDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  let text = '';
  xvfb.stdio[3].on('data', (chunk) => { text += chunk; });
  await waitFor(() => text.includes('\n'), 'the virtual display');
  return { display: `:${text.trim()}`, stop: () => xvfb.kill('SIGTERM') };
}
