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
// The CSS animations (styles.css) a kick's reaction starts. They come with the kick loop's frames,
// so they step in those frames; the idle ones (the bob, the eruption) step seldom on their own.
export const REACTION_ANIMATIONS = new Set([
  'gJump', 'gStretch', 'gStomp', 'gStompSquash', 'gShake', 'gShakeBig', 'gDustFade', 'gDustLeft', 'gDustRight', 'gWave',
]);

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

// Each step of the burst: when it comes, what it sets, and what else it starts.
const BURST_STEPS = [
  [80, { bolt: null, effect: 'burst' }, (els) => {
    replay(els.habitat, 'shakeBig');
    replay(els.rings);
  }],
  [190, { effect: 'release', charge: 0, roar: true }],
  [290, { effect: 'spark1', roar: false }],
  [430, { effect: 'spark2' }],
];
const BURST_END_MS = 610;

// `s` is the creature's state, `els` its rig's elements; `render` shows the state, `drive()` is
// the normalised drive, `kicked()` runs first on every kick.
export class Reactions {
  constructor(s, els, render, drive, kicked) {
    Object.assign(this, { s, els, render, drive, kicked });
    // The running reaction's steps, so a burst that starts in the middle of one can cancel them:
    // left running they would clear the burst's effects and end its busy time early.
    this.timers = [];
  }

  step(ms, fn) {
    this.timers.push(after(ms, fn));
  }

  // Stops the running reaction where it is and takes back what its last steps would have.
  cancel() {
    const { s, els } = this;
    this.timers.forEach(clearTimeout);
    this.timers = [];
    if (!s.busy) return;
    setClass([els.lift, els.inner], 'j', false);
    setClass([els.lift, els.inner], 'st', false);
    els.lift && els.lift.classList.remove('shake');
    Object.assign(s, { pose: 'stand', trails: false, effect: null, roar: false, vein: false });
  }

  begin(name) {
    const { s } = this;
    this.cancel();
    s.busy = true;
    s.reaction = name;
    s.log.push({ name, at: performance.now() });
    if (s.log.length > LOG_LENGTH) s.log.shift();
  }

  finish() {
    this.s.busy = false;
    this.s.reaction = null;
    this.render();
  }

  // Restarts one of the lift's own animations ('j' jump, 'st' stomp).
  spring(cls) {
    const { lift, inner } = this.els;
    setClass([lift, inner], cls, false);
    void inner.offsetWidth;
    setClass([lift, inner], cls, true);
  }

  land(cls) {
    setClass([this.els.lift, this.els.inner], cls, false);
  }

  jump() {
    const { s } = this;
    this.begin('jump');
    this.spring('j');
    Object.assign(s, { pose: 'tuck', trails: true });
    this.render();
    this.step(300, () => {
      Object.assign(s, { pose: 'squash', trails: false });
      this.render();
    });
    this.step(360, () => replay(this.els.dust));
    this.step(440, () => {
      this.land('j');
      s.pose = 'stand';
      this.finish();
    });
  }

  stomp() {
    const { s, els } = this;
    this.begin('stomp');
    this.spring('st');
    s.pose = 'stomp';
    this.render();
    this.step(150, () => {
      Object.assign(s, { pose: 'stand', effect: 'burst' });
      replay(els.dust);
      replay(els.habitat, 'shakeBig');
      this.render();
    });
    this.step(250, () => {
      s.effect = null;
      this.render();
    });
    this.step(320, () => {
      this.land('st');
      this.finish();
    });
  }

  roar(now) {
    const { s, els } = this;
    this.begin('roar');
    Object.assign(s, { lastRoar: now, roar: true, vein: true });
    replay(els.lift, 'shake');
    replay(els.rings);
    this.render();
    this.step(560, () => {
      Object.assign(s, { roar: false, vein: false });
      els.lift && els.lift.classList.remove('shake');
      this.finish();
    });
  }

  burst(now) {
    const { s, els } = this;
    this.begin('burst');
    Object.assign(s, { bursting: true, lastBurst: now, bolt: 'C' });
    replay(els.lift, 'shake');
    this.render();
    for (const [ms, changes, also] of BURST_STEPS) {
      this.step(ms, () => {
        Object.assign(s, changes);
        if (also) also(els);
        this.render();
      });
    }
    this.step(BURST_END_MS, () => {
      Object.assign(s, { effect: null, bursting: false });
      els.lift && els.lift.classList.remove('shake');
      this.finish();
    });
  }

  // One more charge step; the first lights the eyes for a moment.
  charge() {
    const { s } = this;
    const before = s.charge;
    s.charge = Math.min(CHARGE_MAX, s.charge + 1);
    if (before !== 0 || s.charge !== 1) return;
    s.spark = true;
    after(EYE_SPARK_MS, () => {
      s.spark = false;
      this.render();
    });
  }

  kick() {
    const { s } = this;
    const now = performance.now();
    s.lastKick = now;
    this.kicked();
    if (s.bursting) return;
    if (s.charge >= CHARGE_MAX && now - s.lastBurst > BURST_REFRACTORY_MS) {
      this.burst(now);
      return;
    }
    this.charge();
    if (s.busy) {
      this.render();
      return;
    }
    const drive = this.drive();
    if (drive > ROAR_DRIVE && now - s.lastRoar > ROAR_REFRACTORY_MS) this.roar(now);
    else if (drive > STOMP_DRIVE) this.stomp();
    else this.jump();
  }
}
