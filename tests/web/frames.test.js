// The frame loop driven frame by frame through its factory: a fake request function collects
// the scheduled callback and the test hands it timestamps, as the browser's animation frames
// would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AMBIENT, COAST_FRAMES, MAX_DT, createFrameLoop } from '../../WebUI/frames.js';

const FRAME_MS = 1000 / 60;

// A loop whose frames are run by hand; `pending` counts requests not yet run.
function manualLoop() {
  const queue = [];
  const loop = createFrameLoop((cb) => queue.push(cb));
  let now = 1000;
  return {
    ...loop,
    get pending() {
      return queue.length;
    },
    // Runs the next requested frame `ms` after the previous one; false when none was requested.
    step(ms = FRAME_MS) {
      now += ms;
      const cb = queue.shift();
      if (!cb) return false;
      cb(now);
      return true;
    },
    // Runs frames until the loop stops asking (at most `limit`); returns how many ran.
    runToRest(limit = 1000, ms = FRAME_MS) {
      let frames = 0;
      while (frames < limit && this.step(ms)) ++frames;
      return frames;
    },
  };
}

// The coast: 8 frames after the wake or after the last frame that asked for more.
test('a participant at rest from its first call lets the loop run 8 frames, then stop', () => {
  const loop = manualLoop();
  let calls = 0;
  loop.onFrame(() => {
    ++calls;
    return false;
  });
  assert.equal(loop.runToRest(), COAST_FRAMES);
  assert.equal(calls, COAST_FRAMES);
  assert.equal(loop.isRunning(), false);
  assert.equal(loop.pending, 0);
});

test('answers other than false and AMBIENT, including none, keep full-rate frames', () => {
  for (const answer of [true, undefined, null, 0, 'yes']) {
    const loop = manualLoop();
    let left = 20;
    loop.onFrame(() => (--left > 0 ? answer : false));
    assert.equal(loop.runToRest(), 19 + COAST_FRAMES, `answer ${String(answer)}`);
  }
});

test('AMBIENT runs every other display frame with about twice the frame interval as dt', () => {
  const loop = manualLoop();
  const dts = [];
  loop.onFrame((dt) => {
    dts.push(dt);
    return AMBIENT;
  });
  for (let i = 0; i < 41; ++i) loop.step();
  // The first frame runs at full rate (dt 0); from then on every other frame.
  assert.equal(dts.length, 21);
  for (const dt of dts.slice(1)) assert.ok(Math.abs(dt - (2 * FRAME_MS) / 1000) < 1e-9, `dt ${dt}`);
  assert.equal(loop.isRunning(), true);
});

test('a full-rate answer or wake() returns an ambient loop to full rate at once', () => {
  const loop = manualLoop();
  let answer = AMBIENT;
  let calls = 0;
  loop.onFrame(() => {
    ++calls;
    return answer;
  });
  // In ambient mode the frame after one that ran is skipped.
  for (let i = 0; i < 10; ++i) loop.step();
  const stepRan = () => {
    const before = calls;
    loop.step();
    return calls > before;
  };
  while (!stepRan());
  assert.equal(stepRan(), false, 'half rate');
  while (!stepRan());
  loop.wake();
  assert.equal(stepRan(), true, 'wake() runs the next frame');

  while (!stepRan());
  answer = true;
  assert.equal(stepRan(), false, 'the answer is seen on the next frame that runs');
  assert.equal(stepRan(), true);
  for (let i = 0; i < 6; ++i) assert.equal(stepRan(), true);
});

test('dt is limited to 0.05 s after a pause, is 0 on the first frame after a restart, and t sums dt', () => {
  const loop = manualLoop();
  const seen = [];
  let stopAfter = 3;
  loop.onFrame((dt, t) => {
    seen.push({ dt, t });
    return --stopAfter > 0;
  });
  loop.step(FRAME_MS);
  loop.step(500); // a stall
  assert.equal(seen[0].dt, 0);
  assert.equal(seen[1].dt, MAX_DT);
  loop.runToRest();
  assert.equal(loop.isRunning(), false);

  const restartedAt = seen.length;
  loop.wake();
  loop.step(2000);
  assert.equal(seen[restartedAt].dt, 0);
  const total = seen.reduce((sum, s) => sum + s.dt, 0);
  assert.ok(Math.abs(seen.at(-1).t - total) < 1e-9);
});

test('a throwing participant is skipped for the frame and the others still run', () => {
  const loop = manualLoop();
  let throws = 0;
  let other = 0;
  loop.onFrame(() => {
    ++throws;
    throw new Error('broken visual');
  });
  loop.onFrame(() => {
    ++other;
    return other < 5;
  });
  loop.runToRest();
  assert.equal(other, 4 + COAST_FRAMES);
  assert.equal(throws, other, 'called again on every frame');
  assert.equal(loop.isRunning(), false);
});

test('wake() while running only restarts the coast; while stopped it requests one frame', () => {
  const loop = manualLoop();
  loop.onFrame(() => false);
  loop.wake();
  loop.wake();
  assert.equal(loop.pending, 1, 'no second request while running');
  for (let i = 0; i < 5; ++i) loop.step();
  loop.wake();
  assert.equal(loop.runToRest(), COAST_FRAMES, 'coast restarted from 8');
  loop.wake();
  assert.equal(loop.pending, 1);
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
      // The reverb scenes keep an ambient motion at half rate; the Classic noise scene rests.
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
