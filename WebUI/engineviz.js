// The engine orb's live scene: reads the parameters, the meter's rumble level and kick count,
// and draws the scene (engine-scene.js) into the canvas in the shared frame loop. The hero ring
// over it is a module of its own (engine-hero.js).
import { getComboBoxState, getSliderState } from './juce.js';
import { AMBIENT, onFrame, wake } from './frames.js';
import { DEFAULT_PARAMS, createScene, drawFrame, frameAnswer } from './engine-scene.js';
import { DEFAULT_ACCENT, DEFAULT_NEG, clamp01, finiteOr, makePalette, parseColour } from './scene-kit.js';
import { orbLayers } from './orb-glass.js';
import { notePlace } from './damage.js';

let live = null;

// What the page's tests need to see of the live orb: kicks counted, live shock rings, mass.
export function engineState() {
  return live ? {
    kicks: live.kicks(), lastOnset: live.lastOnset(), shocks: live.scene.state.shocks.length, mass: live.scene.state.mass,
    frames: live.frames(), draws: live.draws(),
  } : null;
}

const SLIDERS = {
  size: 'rmb_size', motion: 'rmb_motion', move: 'nz_move', grain: 'nz_grain', crunch: 'nz_crunch',
  density: 'nz_density', center: 'nz_center', bed: 'nz_bed', cubeSize: 'nz_size', click: 'nz_click',
  cutoff: 'flt_cutoff',
};
const COMBOS = { source: 'src_type', verb: 'verb_type', noise: 'nz_mode', noiseType: 'nz_type' };

// The parameters as the scene reads them, kept current; `changed` runs after every update.
function followParams(changed) {
  const params = { ...DEFAULT_PARAMS };
  const sliders = Object.entries(SLIDERS).map(([key, name]) => [key, getSliderState(name)]);
  const combos = Object.entries(COMBOS).map(([key, name]) => [key, getComboBoxState(name)]);
  const read = () => {
    for (const [key, state] of sliders) params[key] = clamp01(finiteOr(state.getNormalisedValue(), DEFAULT_PARAMS[key]));
    for (const [key, state] of combos) params[key] = finiteOr(state.getChoiceIndex(), DEFAULT_PARAMS[key]);
    changed();
  };
  for (const [, state] of [...sliders, ...combos]) {
    state.valueChangedEvent.addListener(read);
    state.propertiesChangedEvent.addListener(read);
  }
  read();
  return params;
}

// Sizes and colours come from observers only: nothing is measured or styled per frame. `fitted`
// gets the canvas' layout size, palette and fixed layers after every change.
function followLayout(canvas, fitted) {
  function refit() {
    const rootStyle = getComputedStyle(document.documentElement);
    const zoom = finiteOr(parseFloat(rootStyle.getPropertyValue('--uiscale')), 1) || 1;
    // The element's own layout size, in which the scene is drawn. Both engines agree on it;
    // the rectangles of a zoomed stage do not (Chromium's are zoomed, WebKitGTK's are not).
    const size = canvas.clientWidth;
    const dpr = window.devicePixelRatio || 1;
    const backing = Math.max(2, Math.round(size * zoom * dpr));
    if (canvas.width !== backing) {
      canvas.width = backing;
      canvas.height = backing;
    }
    const body = getComputedStyle(document.body);
    const white = document.body.classList.contains('white');
    const accent = parseColour(body.getPropertyValue('--accent'), DEFAULT_ACCENT);
    const screen = parseColour(body.getPropertyValue('--screen'), white ? [231, 234, 238] : [7, 8, 9]);
    const pal = makePalette({ accent, neg: parseColour(body.getPropertyValue('--accent-neg'), DEFAULT_NEG), screen, white });
    const colour = (name, fallback) => `rgb(${parseColour(body.getPropertyValue(name), fallback).join(',')})`;
    const look = {
      white, screen: pal.screen, well: colour('--well', screen), rim: colour('--line2', screen),
      accentRgb: parseColour(body.getPropertyValue('--accent-rgb'), accent),
    };
    // Observers fire often while the page starts; the layers are painted again only when
    // what they show changed.
    const key = JSON.stringify([backing, size, look]);
    if (key !== layersKey) {
      layersKey = key;
      layers = size > 0 ? orbLayers(backing, size, look) : null;
    }
    fitted(size, pal, layers);
  }
  let layersKey = '';
  let layers = null;
  if (typeof ResizeObserver === 'function') new ResizeObserver(refit).observe(canvas);
  window.addEventListener('resize', refit);
  const observer = new MutationObserver(refit);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['style', 'class', 'data-theme'] });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  document.addEventListener('tarvo:accent', refit);
  refit();
}

// The meter's rumble level and input peak, and its onset count as kicks. The first count only
// initialises: opening the editor is not a kick.
function followMeter(heard) {
  const m = { lane: 0, inputPeak: 0, lastOnset: null, kicks: 0 };
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return m;
  backend.addEventListener('meter', (event) => {
    if (!event || typeof event !== 'object') return;
    m.lane = clamp01(finiteOr(event.lane, 0));
    m.inputPeak = clamp01(finiteOr(event.in, 0));
    if (event.onset !== undefined) {
      if (m.lastOnset !== null && event.onset !== m.lastOnset) ++m.kicks;
      m.lastOnset = event.onset;
    }
    heard();
  });
  return m;
}

// Draws the scene's picture at the canvas's resolution, the glow following the mass.
function paintScene(canvas, ctx, { size, pal, layers }, scene, params) {
  const scale = canvas.width / size;
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  drawFrame(ctx, size, scene, params, pal);
  if (layers) layers.lay(ctx, size, scene.state.mass);
  notePlace();
}

function start() {
  const canvas = document.getElementById('engViz');
  if (!canvas) return;
  const ctx = canvas.getContext('2d');

  // A scene at rest shows the same picture frame after frame, and the loop also runs for
  // others (a pointer moving over the page wakes it): the scene is drawn again only when
  // something it shows may have changed.
  let stale = true;
  // Something it shows changed, beyond its own motion.
  let changed = true;
  let drawnT = null;
  const redraw = () => {
    stale = true;
    changed = true;
    wake();
  };
  const params = followParams(redraw);
  // The canvas's fitted size, palette and pre-painted layers.
  const look = { size: 0, pal: makePalette(), layers: null };
  followLayout(canvas, (size, pal, layers) => {
    Object.assign(look, { size, pal, layers });
    redraw();
  });
  const scene = createScene();
  let seenKicks = 0;
  // A hidden orb has nothing to draw: waking the loop for it would keep the page busy with empty
  // frames at the meter's rate. Its kicks are counted but not replayed when it shows.
  const meter = followMeter(() => {
    if (look.size > 0) redraw();
    else {
      stale = changed = true;
      seenKicks = meter.kicks;
    }
  });

  let frames = 0;
  let draws = 0;
  live = { scene, kicks: () => meter.kicks, lastOnset: () => meter.lastOnset, frames: () => frames, draws: () => draws };
  onFrame((dt) => {
    ++frames;
    if (meter.kicks !== seenKicks) {
      seenKicks = meter.kicks;
      scene.kick(params, meter.inputPeak);
      stale = true;
    }
    if (!stale) return false;
    const busy = scene.step(dt, params, meter.lane);
    if (look.size <= 0) return false;
    const answer = frameAnswer(busy, params);
    // Ambient motion alone shows a new picture only when its clock steps.
    if (answer === AMBIENT && !changed && scene.state.shownT === drawnT) return answer;
    changed = false;
    drawnT = scene.state.shownT;
    paintScene(canvas, ctx, look, scene, params);
    ++draws;
    // A moving picture goes on drawing; one at rest waits for a reason to change.
    stale = answer !== false;
    return answer;
  });
}

if (typeof document !== 'undefined') {
  try {
    start();
  } catch (e) {
    setTimeout(() => {
      throw e;
    });
  }
}
