// The page's one animation heartbeat. Visuals register a per-frame function instead of running
// loops of their own; when none of them needs frames any more the loop stops and the page is
// idle (no style, layout or paint work) until something wakes it again.

// A participant's answer meaning "only slow background motion is left": the loop drops to
// every other display frame and doubles dt, so the motion keeps its speed.
export const AMBIENT = 'ruhig';

// Frames the loop keeps running after the last request: absorbs smoothers that land exactly
// on their target and stops the loop flapping between sleep and wake at thresholds.
export const COAST_FRAMES = 8;

// Longest step handed to a participant, in seconds: after a stall, motion resumes instead of
// jumping.
export const MAX_DT = 0.05;

// The loop itself, apart from the browser so it can be driven frame by frame: `request`
// schedules the next frame (requestAnimationFrame in the page).
export function createFrameLoop(request) {
  const participants = [];
  let running = false;
  let previous = 0;
  let clock = 0;
  let coast = 0;
  let halfPhase = false;
  let ambientOnly = false;

  function frame(timestamp) {
    if (ambientOnly) {
      halfPhase = !halfPhase;
      if (halfPhase) {
        request(frame);
        return;
      }
    }

    const dt = previous ? Math.min(MAX_DT, Math.max(0, (timestamp - previous) / 1000)) : 0;
    previous = timestamp;
    clock += dt;

    let busy = false;
    let ambient = false;
    for (const fn of participants) {
      let answer;
      try {
        answer = fn(dt, clock);
      } catch (e) {
        continue; // one broken visual must not stop the others
      }
      if (answer === AMBIENT) ambient = true;
      else if (answer !== false) busy = true;
    }

    ambientOnly = ambient && !busy;
    if (busy || ambient) coast = COAST_FRAMES;
    else if (coast > 0) coast -= 1;

    if (busy || ambient || coast > 0) {
      request(frame);
    } else {
      running = false;
      previous = 0;
      ambientOnly = false;
    }
  }

  function wake() {
    ambientOnly = false;
    coast = COAST_FRAMES;
    if (running) return;
    running = true;
    request(frame);
  }

  function onFrame(fn) {
    participants.push(fn);
    wake();
  }

  return { onFrame, wake, isRunning: () => running };
}

const hasWindow = typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function';
const loop = createFrameLoop(hasWindow ? (cb) => window.requestAnimationFrame(cb) : () => {});

export const onFrame = loop.onFrame;
export const wake = loop.wake;
export const isRunning = loop.isRunning;

if (hasWindow) {
  // Input wakes the loop before the page's own handlers run, so a drag is fluid at once.
  for (const type of ['pointerdown', 'pointermove', 'wheel', 'keydown']) {
    window.addEventListener(type, wake, { capture: true, passive: true });
  }
}
