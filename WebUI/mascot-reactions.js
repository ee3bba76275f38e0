// The creature's reactions to kicks: a jump, a stomp at higher drive, a roar at the highest (at
// most one per refractory time), and at a full charge a burst that empties it. Each is a short
// run of timed steps over the shared state and the rig's CSS classes.
import { CHARGE_MAX } from './mascot-paint.js';

export const BURST_REFRACTORY_MS = 3000;
export const ROAR_REFRACTORY_MS = 1500;
export const ROAR_DRIVE = 0.85;
export const STOMP_DRIVE = 0.6;
export const EYE_SPARK_MS = 350;
const LOG_LENGTH = 64;

// A timer whose fault stays inside the creature.
export const after = (ms, fn) => setTimeout(() => {
  try {
    fn();
  } catch (e) {
    // a fault in the creature must never reach the rest of the page
  }
}, ms);

// Replays a CSS animation: remove the class, force a style pass, add it again.
export function replay(el, cls = 'go') {
  if (!el) return;
  el.classList.remove(cls);
  void el.offsetWidth;
  el.classList.add(cls);
}

const setClass = (els, cls, on) => els.forEach((el) => el && el.classList.toggle(cls, on));

// `s` is the creature's state, `els` its rig's elements; `render` shows the state, `drive()` is
// the normalised drive, `kicked()` runs first on every kick.
export function createReactions(s, els, render, drive, kicked) {
  const { inner, lift, dust, rings, habitat } = els;
  // The running reaction's steps, so a burst that starts in the middle of one can cancel them:
  // left running they would clear the burst's effects and end its busy time early.
  let timers = [];
  const step = (ms, fn) => timers.push(after(ms, fn));

  // Stops the running reaction where it is and takes back what its last steps would have.
  function cancel() {
    timers.forEach(clearTimeout);
    timers = [];
    if (!s.busy) return;
    setClass([lift, inner], 'j', false);
    setClass([lift, inner], 'st', false);
    lift && lift.classList.remove('shake');
    Object.assign(s, { pose: 'stand', trails: false, effect: null, roar: false, vein: false });
  }

  function begin(name) {
    cancel();
    s.busy = true;
    s.reaction = name;
    s.log.push({ name, at: performance.now() });
    if (s.log.length > LOG_LENGTH) s.log.shift();
  }
  function finish() {
    s.busy = false;
    s.reaction = null;
    render();
  }
  // Restarts one of the lift's own animations ('j' jump, 'st' stomp).
  function lifted(cls) {
    setClass([lift, inner], cls, false);
    void inner.offsetWidth;
    setClass([lift, inner], cls, true);
  }

  function jump() {
    begin('jump');
    lifted('j');
    Object.assign(s, { pose: 'tuck', trails: true });
    render();
    step(300, () => {
      Object.assign(s, { pose: 'squash', trails: false });
      render();
    });
    step(360, () => replay(dust));
    step(440, () => {
      setClass([lift, inner], 'j', false);
      s.pose = 'stand';
      finish();
    });
  }

  function stomp() {
    begin('stomp');
    lifted('st');
    s.pose = 'stomp';
    render();
    step(150, () => {
      Object.assign(s, { pose: 'stand', effect: 'burst' });
      replay(dust);
      replay(habitat, 'shakeBig');
      render();
    });
    step(250, () => {
      s.effect = null;
      render();
    });
    step(320, () => {
      setClass([lift, inner], 'st', false);
      finish();
    });
  }

  function roar(now) {
    begin('roar');
    Object.assign(s, { lastRoar: now, roar: true, vein: true });
    replay(lift, 'shake');
    replay(rings);
    render();
    step(560, () => {
      Object.assign(s, { roar: false, vein: false });
      lift && lift.classList.remove('shake');
      finish();
    });
  }

  // Each step of the burst: when it comes and what it sets.
  const BURST_STEPS = [
    [80, { bolt: null, effect: 'burst' }, () => {
      replay(habitat, 'shakeBig');
      replay(rings);
    }],
    [190, { effect: 'release', charge: 0, roar: true }],
    [290, { effect: 'spark1', roar: false }],
    [430, { effect: 'spark2' }],
  ];

  function burst(now) {
    begin('burst');
    Object.assign(s, { bursting: true, lastBurst: now, bolt: 'C' });
    replay(lift, 'shake');
    render();
    for (const [ms, changes, also] of BURST_STEPS) {
      step(ms, () => {
        Object.assign(s, changes);
        if (also) also();
        render();
      });
    }
    step(610, () => {
      Object.assign(s, { effect: null, bursting: false });
      lift && lift.classList.remove('shake');
      finish();
    });
  }

  // The first charge step lights the eyes for a moment.
  function charge() {
    const before = s.charge;
    s.charge = Math.min(CHARGE_MAX, s.charge + 1);
    if (before !== 0 || s.charge !== 1) return;
    s.spark = true;
    after(EYE_SPARK_MS, () => {
      s.spark = false;
      render();
    });
  }

  function kick() {
    const now = performance.now();
    s.lastKick = now;
    kicked();
    if (s.bursting) return;
    if (s.charge >= CHARGE_MAX && now - s.lastBurst > BURST_REFRACTORY_MS) {
      burst(now);
      return;
    }
    charge();
    if (s.busy) {
      render();
      return;
    }
    const d = drive();
    if (d > ROAR_DRIVE && now - s.lastRoar > ROAR_REFRACTORY_MS) roar(now);
    else if (d > STOMP_DRIVE) stomp();
    else jump();
  }

  return { kick };
}
