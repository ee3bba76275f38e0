// What the creature shows: its features' picture, painted once per feature tuple and cached, or
// while it wanders the walk cycle's four pictures in a strip that steps by its CSS animation.
import { featureKey, gridSvg, paintGrid } from './mascot-paint.js';

export const WALK_STEP_MS = 320;
// One walk cycle from the start of wandering: the first step comes one step time later, as
// the steps' dust does (page stylesheet, animations of the class "walk").
export const WALK_CYCLE = ['stand', 'walkL', 'stand', 'walkR'];
const WALK_CYCLE_MS = WALK_STEP_MS * WALK_CYCLE.length;

// `inner` holds the picture, `rig` runs the walk's route; `features()` is what to show now,
// `walking()` whether the walk strip shows it, `ramp()` the colours.
export function createView({ inner, rig }, features, walking, ramp) {
  const cache = new Map();
  let shownKey = '';
  let walkStart = 0;

  // The cache keeps each picture parsed once, so a pose change is a lookup and a swap.
  function picture(f) {
    const k = featureKey(f);
    let shown = cache.get(k);
    if (!shown) {
      const holder = document.createElement('div');
      holder.innerHTML = gridSvg(paintGrid(f), ramp());
      shown = holder.firstChild;
      cache.set(k, shown);
    }
    return shown;
  }

  // The four pictures stand side by side in a strip that a stepped transform animation slides
  // through a one-picture window (page stylesheet), so a step writes nothing. The strip starts
  // at the phase the walk has reached, so a blink or a new charge swaps the pictures without a
  // hitch in the step.
  function walkStrip(f, k) {
    let win = cache.get(k);
    if (!win) {
      const strip = document.createElement('div');
      strip.className = 'gwalk';
      for (const pose of WALK_CYCLE) strip.append(picture({ ...f, pose }).cloneNode(true));
      win = document.createElement('div');
      win.className = 'gwalkwin';
      win.append(strip);
      cache.set(k, win);
    }
    win.firstChild.style.animationDelay = `${-((performance.now() - walkStart) % WALK_CYCLE_MS)}ms`;
    return win;
  }

  // A strip put in while the route already runs starts its animations on the next frame, a few
  // milliseconds off the route's steps: each would then change the picture in frames of its own.
  // Started on the route's own clock instead, every step of the walk lands in the same frame.
  function keepRouteClock(el) {
    const route = rig && rig.getAnimations ? rig.getAnimations().find((a) => a.animationName === 'gWalk') : null;
    if (!route || route.startTime === null) return;
    const strip = el.querySelector('.gwalk');
    if (strip) strip.style.animationDelay = '0ms'; // the phase comes from the start time now
    for (const animation of el.getAnimations({ subtree: true })) {
      animation.startTime = route.startTime;
    }
  }

  function render() {
    try {
      const f = features();
      const walk = walking();
      const k = featureKey(walk ? { ...f, pose: 'walk' } : f);
      if (k === shownKey) return;
      shownKey = k;
      inner.replaceChildren(walk ? walkStrip(f, k) : picture(f));
      if (walk) keepRouteClock(inner);
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
  }

  // New colours: every cached picture is stale, including the one shown.
  function repaint() {
    cache.clear();
    shownKey = '';
    render();
  }

  return {
    render,
    repaint,
    cacheSize: () => cache.size,
    startWalk: () => { walkStart = performance.now(); },
    // The pose the walk shows now (the strip's animation keeps the time, not a timer).
    walkPose: () => WALK_CYCLE[Math.floor((performance.now() - walkStart) / WALK_STEP_MS) % WALK_CYCLE.length],
  };
}
