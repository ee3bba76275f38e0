// The page's one animation heartbeat. Visuals register a per-frame function instead of running
// loops of their own; when none of them needs frames any more the loop stops and the page is
// idle (no style, layout or paint work) until something wakes it again.
//
// Frames are paced, not run on every display frame: every frame in which the page changes costs
// the engine a repaint and, without a GPU, a processor's worth of compositing work besides, while
// the page's data only changes 30 times a second. A busy loop draws at most one frame per
// BUSY_FRAME_MS, and a wake (new data, input) draws at once when that much time has passed, so
// frames follow the data instead of falling between its updates. Between paced frames nothing
// is requested at all: a timer asks for the next animation frame shortly before it is due.

// A participant's answer meaning "only slow background motion is left": frames drop to one per
// AMBIENT_FRAME_MS, each with the longer dt, so the motion keeps its speed.
export const AMBIENT = 'ruhig';

// Frames the loop keeps running after the last request: absorbs smoothers that land exactly
// on their target and stops the loop flapping between sleep and wake at thresholds.
export const COAST_FRAMES = 8;

// Shortest time between two frames while anything is busy, in ms: a little under the page's
// data period (1/30 s), so frames paced by the data are never held back.
export const BUSY_FRAME_MS = 30;

// Time between two frames of ambient motion alone, in ms: the step of the scenes' ambient clock
// (AMBIENT_STEP_S in engine-scene.js), since a frame between two steps would show nothing new and
// still cost the engine an update.
export const AMBIENT_FRAME_MS = 300;

// Longest step handed to a participant, in seconds (or one and a half planned frame intervals,
// when that is longer): after a stall, motion resumes instead of jumping.
export const MAX_DT = 0.05;

// How much earlier than a paced frame is due its timer asks for the animation frame, in ms:
// about half a display frame, so the frame lands on the display frame nearest to its time.
const EARLY_MS = 8;

const browserClock = {
  now: () => performance.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (id) => clearTimeout(id),
};

// Runs every participant once and sums up their answers.
function askParticipants(participants, dt, t) {
  let busy = false;
  let ambient = false;
  for (const fn of participants) {
    let answer;
    try {
      answer = fn(dt, t);
    } catch (e) {
      continue; // one broken visual must not stop the others
    }
    if (answer === AMBIENT) ambient = true;
    else if (answer !== false) busy = true;
  }
  return { busy, ambient };
}

// Asks for animation frames: at once, or by a timer shortly before a paced frame is due. At
// most one frame is requested at a time.
function createPacer(request, clock, frame) {
  let requested = false;
  let timer = null; // a paced frame is waiting for its time

  function requestNow() {
    if (timer !== null) {
      clock.cancel(timer);
      timer = null;
    }
    if (!requested) {
      requested = true;
      request((timestamp) => {
        requested = false;
        frame(timestamp);
      });
    }
  }

  // A frame at clock time `at`, or at once when that time has passed.
  function requestAt(at) {
    const wait = at - EARLY_MS - clock.now();
    if (wait <= 0) {
      requestNow();
      return;
    }
    if (timer !== null) clock.cancel(timer);
    timer = clock.later(() => {
      timer = null;
      requestNow();
    }, wait);
  }

  return { requestAt, isRequested: () => requested };
}

// The loop itself, apart from the browser so it can be driven frame by frame: `request`
// schedules the next frame (requestAnimationFrame in the page); `clock` gives the time and the
// timers that pace the frames.
export function createFrameLoop(request, clock = browserClock) {
  const participants = [];
  let running = false;
  let previous = 0; // timestamp of the last frame, 0 = none since the start
  let lastAt = -Infinity; // clock time of the last frame
  let t = 0; // the loop clock: the sum of every dt
  let coast = 0;
  let interval = BUSY_FRAME_MS;
  const pacer = createPacer(request, clock, frame);

  function frame(timestamp) {
    const limit = Math.max(MAX_DT, (1.5 * interval) / 1000);
    const dt = previous ? Math.min(limit, Math.max(0, (timestamp - previous) / 1000)) : 0;
    previous = timestamp;
    lastAt = clock.now();
    t += dt;

    const { busy, ambient } = askParticipants(participants, dt, t);
    if (busy || ambient) coast = COAST_FRAMES;
    else if (coast > 0) coast -= 1;

    if (busy || ambient || coast > 0) {
      interval = ambient && !busy ? AMBIENT_FRAME_MS : BUSY_FRAME_MS;
      pacer.requestAt(lastAt + interval);
    } else {
      running = false;
      previous = 0;
    }
  }

  // Real activity means busy pace at once: a frame now if the last one is old enough.
  function wake() {
    coast = COAST_FRAMES;
    interval = BUSY_FRAME_MS;
    if (pacer.isRequested()) return;
    running = true;
    pacer.requestAt(lastAt + BUSY_FRAME_MS);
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
