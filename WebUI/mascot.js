// Grumbo, the pixel creature in the header's habitat. Pure display, driven by the plug-in: five
// parameters shape its body, kicks make it jump, stomp or roar and charge it until a burst,
// clipping makes it sweat and silence lets it wander. It follows the accent colour but never
// changes colour for moods: moods are shape and motion. Timers and CSS animations; the kick
// reactions' animations step in the page's frame loop (paced-animations.js). Every pose is painted
// once and cached by its feature tuple.
import { getSliderState } from './juce.js';
import { SUNSET_RAMPS, rampFor } from './mascot-colours.js';
import { axisOf, featureKey } from './mascot-paint.js';
import { View } from './mascot-view.js';
import { REACTION_ANIMATIONS, Reactions } from './mascot-reactions.js';
import { paceAnimations } from './paced-animations.js';
import { startIdle } from './mascot-idle.js';
import { createWandering } from './mascot-walk.js';

const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export const SWEAT_OVER_DB = -0.1;
const NO_CLIP_DB = -120;

// The body axes and the parameters that shape them.
const AXES = { crest: 'flt_res', mouth: 'flt_drive', width: 'rmb_size', eyes: 'flt_cutoff', tail: 'rmb_motion' };

let live = null;

// A snapshot of the creature's state for the page's tests.
export function mascotState() {
  if (!live) return null;
  const s = live.state;
  return {
    charge: s.charge, busy: s.busy, bursting: s.bursting, reaction: s.reaction, effect: s.effect, sweating: s.sweat,
    wandering: s.wandering, pose: live.pose(), key: live.key(), reactions: s.log.slice(), cacheSize: live.view.cache.size,
  };
}

let ramp = { ...SUNSET_RAMPS.dark };

export function retint(detail) {
  try {
    ramp = rampFor(detail);
    if (live) live.view.repaint();
  } catch (e) {
    // the creature keeps its last colours
  }
}

function freshState() {
  return {
    charge: 0, lastKick: -Infinity, lastBurst: -Infinity, lastRoar: -Infinity, busy: false, bursting: false,
    reaction: null, sweat: false, wandering: false, pose: 'stand', blink: false, roar: false, bolt: null,
    effect: null, vein: false, spark: false, trails: false, log: [],
  };
}

function followAxes(render) {
  const sliders = {};
  for (const [axis, name] of Object.entries(AXES)) {
    try {
      sliders[axis] = getSliderState(name);
      sliders[axis].valueChangedEvent.addListener(render);
      sliders[axis].propertiesChangedEvent.addListener(render);
    } catch (e) {
      sliders[axis] = null;
    }
  }
  return (axis) => (sliders[axis] ? finiteOr(sliders[axis].getNormalisedValue(), 0.5) : 0.5);
}

// The editor's first tick sends the last trace the engine holds: after playing, a hit from
// before the page opened. A trace is a kick only once a kick was detected while the page
// listened (the onset count moved past its first value), and a hit's trace always follows its
// onset. So a fresh plug-in's first kick still counts, and a reopened editor's stale trace does
// not. The clipper's overshoot makes the creature sweat.
function followEngine(s, kick, render) {
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return;
  let firstOnset = null;
  let onsetMoved = false;
  backend.addEventListener('viz', () => {
    try {
      if (onsetMoved) kick();
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
  });
  backend.addEventListener('meter', (m) => {
    if (m && m.onset !== undefined) {
      if (firstOnset === null) firstOnset = m.onset;
      else if (m.onset !== firstOnset) onsetMoved = true;
    }
    const over = m && typeof m.clipOver === 'number' ? m.clipOver : NO_CLIP_DB;
    const sweating = over > SWEAT_OVER_DB;
    if (sweating === s.sweat) return;
    s.sweat = sweating;
    if (!s.busy) render();
  });
}

function start() {
  const byId = (id) => document.getElementById(id);
  const inner = byId('ginner');
  if (!inner) return;
  const els = {
    inner, rig: byId('grumbo'), lift: byId('glift'), dust: byId('bdust'), walkDust: byId('bwdust'), rings: byId('brings'),
    habitat: byId('habitat'), erupt: byId('berupt'),
  };
  const s = freshState();
  let view = null;
  const render = () => view && view.render();
  const axis = followAxes(render);
  const features = () => {
    const f = { ...s };
    for (const name of Object.keys(AXES)) f[name] = axisOf(axis(name));
    return f;
  };
  view = new View(els, features, () => ramp);
  // A reaction owns the pose while it runs; a blink ends even then.
  const wandering = createWandering(s, els, (b) => {
    s.blink = b.blink;
    if (!s.busy) s.pose = b.pose;
    render();
  });
  const reactions = new Reactions(s, els, render, () => axis('mouth'), wandering.stop);
  startIdle(s, wandering, render, els.erupt);
  followEngine(s, () => reactions.kick(), render);
  paceAnimations(els.habitat, REACTION_ANIMATIONS);
  document.addEventListener('tarvo:accent', (e) => retint(e.detail));
  live = { state: s, view, key: () => featureKey(features()), pose: () => s.pose };
  render();
}

if (typeof document !== 'undefined') {
  const run = () => {
    try {
      start();
    } catch (e) {
      // without its rig the creature simply is not there
    }
  };
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', run);
  else run();
}
