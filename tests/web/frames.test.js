// The frame loop driven through its factory on a simulated page: a display that refreshes 60
// times a second and runs the requested animation frame at each refresh, and timers on the
// same simulated clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AMBIENT, AMBIENT_FRAME_MS, BUSY_FRAME_MS, COAST_FRAMES, MAX_DT, createFrameLoop } from '../../WebUI/frames.js';

const REFRESH_MS = 1000 / 60;

function simulatedPage() {
  let now = 0;
  let nextId = 0;
  const timers = new Map();
  const queue = [];
  const page = { requests: 0, frames: [] };
  const clock = {
    now: () => now,
    later: (fn, ms) => {
      timers.set(++nextId, { at: now + ms, fn });
      return nextId;
    },
    cancel: (id) => timers.delete(id),
  };
  const loop = createFrameLoop((cb) => {
    page.requests += 1;
    queue.push(cb);
  }, clock);
  // Runs timers and display refreshes in time order for `ms`; `events` are [time, fn] pairs
  // (page data arriving, say) run at their times.
  page.advance = (ms, events = []) => {
    const end = now + ms;
    const pending = events.map(([at, fn]) => ({ at: now + at, fn }));
    for (;;) {
      const refresh = (Math.floor(now / REFRESH_MS + 1e-9) + 1) * REFRESH_MS;
      const due = [...timers.entries()].sort((a, b) => a[1].at - b[1].at)[0];
      const event = pending.sort((a, b) => a.at - b.at)[0];
      const next = Math.min(refresh, due ? due[1].at : Infinity, event ? event.at : Infinity);
      if (next > end) break;
      now = next;
      if (event && event.at === next) {
        pending.shift();
        event.fn();
      } else if (due && due[1].at === next) {
        timers.delete(due[0]);
        due[1].fn();
      } else if (queue.length) {
        page.frames.push(now);
        queue.shift()(now);
      }
    }
    now = end;
  };
  page.pendingTimers = () => timers.size;
  // The display runs no animation frame for `ms` (a busy or hidden page), timers still fire.
  page.stall = (ms) => {
    const queued = queue.splice(0);
    page.advance(ms);
    queue.unshift(...queued);
  };
  return Object.assign(page, loop);
}

// Frames the loop ran in the last `ms` of the page's time, per second.
const rateOver = (page, fromMs) => page.frames.filter((t) => t >= fromMs).length;

test('a participant at rest from its first call gets the coast of 8 frames, then the loop stops', () => {
  const page = simulatedPage();
  let calls = 0;
  page.onFrame(() => {
    ++calls;
    return false;
  });
  page.advance(2000);
  assert.equal(calls, COAST_FRAMES);
  assert.equal(page.isRunning(), false);
  assert.equal(page.requests, COAST_FRAMES, 'no frame requested that did not run');
  assert.equal(page.pendingTimers(), 0);
});

test('busy answers (anything but false and AMBIENT) get one frame per busy interval, nothing between', () => {
  for (const answer of [true, undefined, null, 0, 'yes']) {
    const page = simulatedPage();
    const dts = [];
    page.onFrame((dt) => {
      dts.push(dt);
      return answer;
    });
    page.advance(1000);
    const expected = Math.round(1000 / (2 * REFRESH_MS)); // every other display frame at 60 Hz
    assert.ok(Math.abs(dts.length - expected) <= 1, `answer ${String(answer)}: ${dts.length} frames`);
    assert.equal(page.requests, dts.length, 'each requested animation frame is a frame drawn');
    for (const dt of dts.slice(1)) assert.ok(Math.abs(dt - (2 * REFRESH_MS) / 1000) < 1e-9, `dt ${dt}`);
    assert.ok(BUSY_FRAME_MS <= 2 * REFRESH_MS);
  }
});

test('frames follow the page data: a wake per data update draws that update at the next display frame', () => {
  const page = simulatedPage();
  page.onFrame(() => true);
  page.advance(100);
  // Data every 1/30 s, at times that fall between display frames.
  const arrivals = Array.from({ length: 30 }, (_, i) => [5 + (i * 1000) / 30, page.wake]);
  const from = 100;
  page.advance(1000, arrivals);
  const frames = page.frames.filter((t) => t >= from);
  assert.ok(Math.abs(frames.length - 30) <= 1, `${frames.length} frames for 30 updates`);
  for (const [at] of arrivals.slice(1, -1)) {
    const frame = frames.find((t) => t >= from + at);
    assert.ok(frame - (from + at) < REFRESH_MS + 1e-6, `data at ${at} ms drawn ${frame - from - at} ms later`);
  }
});

test('AMBIENT alone gets one frame per ambient interval with dt to match; a wake returns to busy pace at once', () => {
  const page = simulatedPage();
  let answer = AMBIENT;
  const dts = [];
  page.onFrame((dt) => {
    dts.push(dt);
    return answer;
  });
  page.advance(2000);
  assert.ok(Math.abs(rateOver(page, 1000) - 1000 / AMBIENT_FRAME_MS) <= 1, `${rateOver(page, 1000)} ambient frames in 1 s`);
  assert.equal(page.requests, page.frames.length);
  for (const dt of dts.slice(3)) assert.ok(Math.abs(dt - AMBIENT_FRAME_MS / 1000) < REFRESH_MS / 1000, `dt ${dt}`);

  // A wake between two ambient frames draws at the next display frame.
  const last = page.frames.length;
  while (page.frames.length === last) page.advance(1);
  page.advance(40);
  const before = page.frames.length;
  page.wake();
  page.advance(REFRESH_MS + 1);
  assert.equal(page.frames.length, before + 1);
  // Busy again without a wake: the next planned ambient frame returns to the busy pace.
  answer = true;
  page.advance(AMBIENT_FRAME_MS + 500);
  assert.ok(rateOver(page, page.frames.at(-1) - 400) >= 11, 'busy pace again');
});

test('dt is limited after a stall, is 0 on the first frame after a restart, and t sums dt', () => {
  const page = simulatedPage();
  const seen = [];
  let busyFor = 3;
  page.onFrame((dt, t) => {
    seen.push({ dt, t });
    return --busyFor > 0;
  });
  page.advance(40);
  page.stall(500);
  page.advance(REFRESH_MS);
  assert.equal(seen[0].dt, 0);
  assert.equal(seen.at(-1).dt, MAX_DT, 'the frame after the stall');
  page.advance(2000);
  assert.equal(page.isRunning(), false);

  const restartedAt = seen.length;
  page.wake();
  page.advance(100);
  assert.equal(seen[restartedAt].dt, 0);
  const total = seen.reduce((sum, s) => sum + s.dt, 0);
  assert.ok(Math.abs(seen.at(-1).t - total) < 1e-9);
});

test('a throwing participant is skipped for the frame and the others still run', () => {
  const page = simulatedPage();
  let throws = 0;
  let other = 0;
  page.onFrame(() => {
    ++throws;
    throw new Error('broken visual');
  });
  page.onFrame(() => {
    ++other;
    return other < 5;
  });
  page.advance(2000);
  assert.equal(other, 4 + COAST_FRAMES);
  assert.equal(throws, other, 'called again on every frame');
  assert.equal(page.isRunning(), false);
});

test('wake() while a frame is requested adds no request; while stopped it requests one at once', () => {
  const page = simulatedPage();
  page.onFrame(() => false);
  page.wake();
  page.wake();
  assert.equal(page.requests, 1, 'no second request');
  page.advance(100);
  page.wake();
  page.advance(2000);
  assert.equal(page.isRunning(), false);
  const frames = page.frames.length;
  page.wake();
  assert.equal(page.requests, frames + 1, 'a stopped loop asks for a frame at once');
});

test('in the page, an idle page requests no animation frames and a pointer move wakes the loop', async () => {
  const { PageSession, launchBrowser, waitUntil } = await import('./harness.js');
  const { removeLoopFile, silentLoopFile } = await import('./drive.js');
  const loopFile = silentLoopFile();
  const browser = await launchBrowser();
  try {
    const countFrames = () => {
      const request = window.requestAnimationFrame.bind(window);
      window.__frameRequests = 0;
      window.requestAnimationFrame = (cb) => {
        window.__frameRequests += 1;
        return request(cb);
      };
    };
    const session = await PageSession.open(browser, {
      hostArgs: ['--wav', loopFile],
      beforeLoad: (page) => page.addInitScript(countFrames),
    });
    try {
      const { page } = session;
      await session.waitForBoot();
      // The reverb scenes keep a slow ambient motion; the Classic noise scene rests.
      await session.host.setParam('src_type', { scaled: 1 });
      await session.host.setParam('nz_mode', { scaled: 0 });
      const requestsOver = async (ms) => page.evaluate((wait) => {
        window.__frameRequests = 0;
        return new Promise((resolve) => setTimeout(() => resolve(window.__frameRequests), wait));
      }, ms);
      // Whatever start-up animated comes to rest; then the page draws nothing at all.
      await waitUntil(async () => (await requestsOver(500)) === 0, 'the page to come to rest');
      assert.equal(await requestsOver(1500), 0);

      await page.evaluate(() => import('./frames.js'));
      await page.evaluate(() => { window.__frameRequests = 0; });
      await page.mouse.move(300, 300);
      await page.mouse.move(320, 310);
      await waitUntil(() => page.evaluate(() => window.__frameRequests > 0), 'a frame after the pointer moved');
      await waitUntil(async () => !(await page.evaluate(async () => (await import('./frames.js')).isRunning())),
        'the loop to stop again');
    } finally {
      await session.close();
    }
  } finally {
    await browser.close();
    removeLoopFile(loopFile);
  }
});
