// What the creature shows: its features' picture, painted once per feature tuple and cached, or
// while it wanders the walk cycle's four pictures in a strip that steps by its CSS animation.
import { featureKey, gridSvg, paintGrid } from './mascot-paint.js';

export const WALK_STEP_MS = 320;
// One walk cycle from the start of wandering: the first step comes one step time later, as
// the steps' dust does (page stylesheet, animations of the class "walk").
export const WALK_CYCLE = ['stand', 'walkL', 'stand', 'walkR'];
const WALK_CYCLE_MS = WALK_STEP_MS * WALK_CYCLE.length;

// A strip put in while the route already runs starts its animations on the next frame, a few
// milliseconds off the route's steps: each would then change the picture in frames of its own.
// Started on the route's own clock instead, every step of the walk lands in the same frame.
function keepRouteClock(el, rig) {
  const route = rig && rig.getAnimations ? rig.getAnimations().find((a) => a.animationName === 'gWalk') : null;
  if (!route || route.startTime === null) return;
  const strip = el.querySelector('.gwalk');
  if (strip) strip.style.animationDelay = '0ms'; // the phase comes from the start time now
  for (const animation of el.getAnimations({ subtree: true })) {
    animation.startTime = route.startTime;
  }
}

// `inner` holds the picture, `rig` runs the walk's route; `features()` is what to show now,
// `walking()` whether the walk strip shows it, `ramp()` the colours.
export class View {
  constructor({ inner, rig }, features, walking, ramp) {
    Object.assign(this, { inner, rig, features, walking, ramp });
    this.cache = new Map();
    this.shownKey = '';
    this.walkStart = 0;
  }

  // The cache keeps each picture parsed once, so a pose change is a lookup and a swap.
  picture(f) {
    const k = featureKey(f);
    let shown = this.cache.get(k);
    if (!shown) {
      const holder = document.createElement('div');
      holder.innerHTML = gridSvg(paintGrid(f), this.ramp());
      shown = holder.firstChild;
      this.cache.set(k, shown);
    }
    return shown;
  }

  // The four pictures stand side by side in a strip that a stepped transform animation slides
  // through a one-picture window (page stylesheet), so a step writes nothing. The strip starts
  // at the phase the walk has reached, so a blink or a new charge swaps the pictures without a
  // hitch in the step.
  walkStrip(f, k) {
    let win = this.cache.get(k);
    if (!win) {
      const strip = document.createElement('div');
      strip.className = 'gwalk';
      for (const pose of WALK_CYCLE) strip.append(this.picture({ ...f, pose }).cloneNode(true));
      win = document.createElement('div');
      win.className = 'gwalkwin';
      win.append(strip);
      this.cache.set(k, win);
    }
    win.firstChild.style.animationDelay = `${-((performance.now() - this.walkStart) % WALK_CYCLE_MS)}ms`;
    return win;
  }

  render() {
    try {
      const f = this.features();
      const walk = this.walking();
      const k = featureKey(walk ? { ...f, pose: 'walk' } : f);
      if (k === this.shownKey) return;
      this.shownKey = k;
      this.inner.replaceChildren(walk ? this.walkStrip(f, k) : this.picture(f));
      if (walk) keepRouteClock(this.inner, this.rig);
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
  }

  // New colours: every cached picture is stale, including the one shown.
  repaint() {
    this.cache.clear();
    this.shownKey = '';
    this.render();
  }

  startWalk() {
    this.walkStart = performance.now();
  }

  // The pose the walk shows now (the strip's animation keeps the time, not a timer).
  walkPose() {
    return WALK_CYCLE[Math.floor((performance.now() - this.walkStart) / WALK_STEP_MS) % WALK_CYCLE.length];
  }
}
