// The creature between kicks: it wanders once kicks stop (mascot-walk.js, which then also blinks
// it and erupts the volcano), its charge runs down, it blinks, its bolts flicker while fully
// charged, and the volcano erupts now and then. Timers and CSS animations only, no frame loop.
import { CHARGE_MAX } from './mascot-paint.js';
import { after, replay } from './mascot-reactions.js';

export const IDLE_CHECK_MS = 500;
export const IDLE_AFTER_MS = 1500;
export const DECAY_AFTER_MS = 2200;
export const DECAY_TICK_MS = 700;
export const BLINK_EVERY_MS = 4300;
export const BLINK_MS = 140;
export const VOLCANO_FIRST_MS = 4000;
export const VOLCANO_EVERY_MS = 14000;
const BOLT_EVERY_MS = 700;
const BOLT_JITTER_MS = 600;
const BOLT_GLOW_MS = 80;
const BOLT_GONE_MS = 150;

// Bolts flicker while fully charged, never the same path twice in a row (< 3 per second).
function flickerBolts(s, render) {
  let nextBolt = 'A';
  const flicker = () => {
    after(BOLT_EVERY_MS + Math.random() * BOLT_JITTER_MS, flicker);
    if (s.charge < CHARGE_MAX || s.bursting || s.busy) return;
    const bolt = nextBolt;
    nextBolt = bolt === 'A' ? 'B' : 'A';
    s.bolt = bolt;
    render();
    after(BOLT_GLOW_MS, () => {
      if (s.bolt !== bolt) return;
      s.bolt = bolt + 'glow';
      render();
    });
    after(BOLT_GONE_MS, () => {
      if (s.bolt !== bolt + 'glow') return;
      s.bolt = null;
      render();
    });
  };
  flicker();
}

// Starts every idle timer; `erupt` is the volcano's eruption element.
export function startIdle(s, wandering, render, erupt) {
  setInterval(() => {
    if (s.busy) return;
    const idle = performance.now() - s.lastKick > IDLE_AFTER_MS;
    if (idle && !s.wandering) wandering.start();
    else if (!idle && s.wandering) wandering.stop();
  }, IDLE_CHECK_MS);

  setInterval(() => {
    if (s.bursting) return;
    if (s.charge > 0 && performance.now() - s.lastKick > DECAY_AFTER_MS) {
      s.charge -= 1;
      if (!s.busy) render();
    }
  }, DECAY_TICK_MS);

  setInterval(() => {
    if (s.busy || s.wandering) return;
    s.blink = true;
    render();
    after(BLINK_MS, () => {
      s.blink = false;
      render();
    });
  }, BLINK_EVERY_MS);

  flickerBolts(s, render);

  const eruptUnlessWandering = () => s.wandering || replay(erupt);
  after(VOLCANO_FIRST_MS, () => {
    eruptUnlessWandering();
    setInterval(eruptUnlessWandering, VOLCANO_EVERY_MS);
  });
}
