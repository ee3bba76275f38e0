// Grumbo, the pixel creature in the header's habitat. Pure display, driven by the plug-in: five
// parameters shape its body, kicks make it jump, stomp or roar and charge it until a burst,
// clipping makes it sweat and silence lets it wander. It follows the accent colour but never
// changes colour for moods: moods are shape and motion. Timers and CSS animations only (no frame
// loop); every pose is painted once and cached by its feature tuple.
import { getSliderState } from './juce.js';

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// ---------------------------------------------------------------------------------------------
// Constants

export const CHARGE_MAX = 5;
export const BURST_REFRACTORY_MS = 3000;
export const ROAR_REFRACTORY_MS = 1500;
export const ROAR_DRIVE = 0.85;
export const STOMP_DRIVE = 0.6;
export const DECAY_AFTER_MS = 2200;
export const DECAY_TICK_MS = 700;
export const IDLE_CHECK_MS = 500;
export const IDLE_AFTER_MS = 1500;
export const WALK_STEP_MS = 320;
// One walk cycle from the start of wandering: the first step comes one step time later, as
// the steps' dust does (page stylesheet, animations of the class "walk").
export const WALK_CYCLE = ['stand', 'walkL', 'stand', 'walkR'];
const WALK_CYCLE_MS = WALK_STEP_MS * WALK_CYCLE.length;
export const BLINK_EVERY_MS = 4300;
export const BLINK_MS = 140;
export const EYE_SPARK_MS = 350;
export const VOLCANO_FIRST_MS = 4000;
export const VOLCANO_EVERY_MS = 14000;
export const SWEAT_OVER_DB = -0.1;
const NO_CLIP_DB = -120;

const GRID = 24;
const PIXEL = 1.03; // the slight overlap hides seams between squares
const SHOWN_PX = 42;

// ---------------------------------------------------------------------------------------------
// Body axes (pure)

// A parameter's normalised value as 0, 1 or 2; a missing value counts as the middle.
export function axisOf(normalised) {
  return clamp(Math.round(finiteOr(normalised, 0.5) * 2), 0, 2);
}

// ---------------------------------------------------------------------------------------------
// Palette ramps (pure)

export const SUNSET_RAMPS = {
  dark: { O: '#712809', d: '#d67200', B: '#ffad0a', b: '#ffe047', F: '#fffad6', S: '#fff5b8', E: '#f0fff5', P: '#05140b', L: '#f0fff5', G: '#58d8f0' },
  white: { O: '#712809', d: '#c76c05', B: '#f9a806', b: '#f6cf31', F: '#f4de71', S: '#e08c00', E: '#f0fff5', P: '#05140b', L: '#f0fff5', G: '#58d8f0' },
};

export function hexToHsl(hex) {
  const m = /^#?([0-9a-f]{6})$/i.exec(String(hex || '').trim());
  if (!m) return null;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h;
  if (max === r) h = ((g - b) / d) % 6;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return { h: (h * 60 + 360) % 360, s, l };
}

export function hslToHex(h, s, l) {
  const hue = ((h % 360) + 360) % 360;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] = hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x]
    : hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
  return '#' + [r, g, b].map((v) => Math.round(clamp(v + m, 0, 1) * 255).toString(16).padStart(2, '0')).join('');
}

// Signed shortest turn from hue a to hue b, -180..180.
export function hueArc(a, b) {
  return ((((b - a) % 360) + 540) % 360) - 180;
}

const FALLBACK_HSL = { h: 190, s: 0.8, l: 0.5 };
const TURN_DEG = 36;
const COHERENT_SPAN_DEG = 120;

// The creature's ramp for an accent event's detail.
export function rampFor(detail) {
  const d = detail || {};
  const white = d.white === true;
  if (!d.key || d.key === 'sunset') return { ...SUNSET_RAMPS[white ? 'white' : 'dark'] };
  const stops = Array.isArray(d.stops) && d.stops.length ? d.stops : [d.accent];
  const kept = stops.map(hexToHsl).filter((c) => c && c.s >= 0.25 && c.l >= 0.12 && c.l <= 0.92);
  const c0 = kept[0] || hexToHsl(d.accent) || FALLBACK_HSL;
  const c1 = kept.length ? kept[kept.length - 1] : c0;
  const pool = kept.length ? kept : [c0];
  const sat = clamp(pool.reduce((sum, c) => sum + c.s * (1 - Math.abs(2 * c.l - 1)), 0) / pool.length, 0.6, 0.95);
  const span = hueArc(c0.h, c1.h);
  let base;
  let shadow;
  let light;
  if (kept.length >= 2 && Math.abs(span) <= COHERENT_SPAN_DEG) {
    base = c0.h + 0.45 * span;
    const w = Math.max(Math.abs(span), TURN_DEG) * (span < 0 ? -1 : 1);
    shadow = -w;
    light = w;
  } else {
    base = c0.h;
    shadow = TURN_DEG * Math.sign(hueArc(base, 240) || 1);
    light = TURN_DEG * Math.sign(hueArc(base, 60) || 1);
  }
  const sunset = SUNSET_RAMPS.dark;
  return {
    O: hslToHex(base + 0.5 * shadow, 0.85 * sat, 0.23),
    d: hslToHex(base + 0.25 * shadow, sat, 0.41),
    B: hslToHex(base, sat, 0.55),
    b: hslToHex(base + 0.22 * light, sat, white ? 0.58 : 0.68),
    F: hslToHex(base + 0.4 * light, sat, white ? 0.72 : 0.92),
    S: hslToHex(base + 0.4 * light, sat, white ? 0.46 : 0.87),
    E: sunset.E,
    P: sunset.P,
    L: sunset.L,
    G: hslToHex(base + 180, 0.83, 0.64),
  };
}

// ---------------------------------------------------------------------------------------------
// Painting (pure): features to a 24 x 24 grid of palette letters ('.' is empty).

export const POSES = ['stand', 'walkL', 'walkR', 'tuck', 'squash', 'stomp'];

export const DEFAULT_FEATURES = {
  crest: 1, mouth: 1, width: 1, eyes: 1, tail: 1, pose: 'stand', blink: false, roar: false,
  charge: 0, bolt: null, effect: null, vein: false, sweat: false, spark: false, trails: false,
};

export function featureKey(f) {
  return [f.crest, f.mouth, f.width, f.eyes, f.tail, f.pose, f.blink ? 1 : 0, f.roar ? 1 : 0, f.charge,
    f.bolt || '-', f.effect || '-', f.vein ? 1 : 0, f.sweat ? 1 : 0, f.spark ? 1 : 0, f.trails ? 1 : 0].join('|');
}

function emptyGrid() {
  return Array.from({ length: GRID }, () => new Array(GRID).fill('.'));
}

// Left-half column for a distance from the centre line (0 = next to it).
const left = (dx) => 11 - dx;
const mirror = (x) => GRID - 1 - x;

function put(g, x, y, letter) {
  if (x >= 0 && x < GRID && y >= 0 && y < GRID) g[y][x] = letter;
}

// Paints both halves at once.
function putPair(g, dx, y, letter) {
  put(g, left(dx), y, letter);
  put(g, mirror(left(dx)), y, letter);
}

function span(g, dx0, dx1, y, letter) {
  for (let dx = dx0; dx <= dx1; ++dx) putPair(g, dx, y, letter);
}

export function paintGrid(features) {
  const f = { ...DEFAULT_FEATURES, ...features };
  const g = emptyGrid();
  const squash = f.pose === 'squash';
  const shift = squash ? 1 : 0; // the body sinks one row on landing
  const hw = 6 + f.width + (squash ? 1 : 0); // interior half width of the head
  const roarFace = f.roar || f.mouth === 2;

  // Head and torso
  const rows = [[6, hw - 3], [7, hw - 1]];
  for (let y = 8; y <= 15; ++y) rows.push([y, hw]);
  rows.push([16, hw - 1], [17, hw - 1], [18, hw - 1], [19, hw - 1], [20, hw - 2]);
  for (const [y, w] of rows) span(g, 0, w - 1, y + shift, 'B');
  // Shading: the outer column of the lower head and the torso, a light dome.
  for (let y = 12; y <= 18; ++y) putPair(g, (y <= 15 ? hw : hw - 1) - 1, y + shift, 'd');
  span(g, hw - 4, hw - 2, 7 + shift, 'b');
  span(g, hw - 3, hw - 2, 8 + shift, 'b');
  putPair(g, hw - 3, 7 + shift, 'F');
  span(g, 0, 1, 17 + shift, 'b');
  span(g, 0, 2, 18 + shift, 'b');
  // Diaper
  span(g, 0, hw - 2, 19 + shift, 'E');
  span(g, 0, hw - 3, 20 + shift, 'E');
  putPair(g, 0, 20 + shift, 'd');

  paintLegs(g, f, hw, shift);
  paintCrest(g, f, hw, shift);
  paintEyes(g, f, shift);
  paintMouth(g, f, roarFace, shift);
  paintTail(g, f);

  outline(g);
  paintMarks(g, f, roarFace, shift);
  paintEffects(g, f);
  return g.map((row) => row.join(''));
}

function paintLegs(g, f, hw, shift) {
  const outer = Math.min(hw - 2, 5);
  const leg = (side, rowsDown) => {
    const at = (dx, y) => put(g, side < 0 ? left(dx) : mirror(left(dx)), y, 'B');
    if (rowsDown >= 1) for (let dx = 2; dx <= outer - 1; ++dx) at(dx, 21);
    if (rowsDown >= 2) for (let dx = 1; dx <= outer; ++dx) at(dx, 22);
    if (rowsDown === 1) for (let dx = 1; dx <= outer; ++dx) at(dx, 21); // foot tucked up
  };
  switch (f.pose) {
    case 'tuck':
      leg(-1, 1);
      leg(1, 1);
      break;
    case 'squash':
      for (let dx = 1; dx <= outer + 1; ++dx) putPair(g, dx, 22, 'B');
      break;
    case 'walkL':
      leg(-1, 2);
      leg(1, 1);
      break;
    case 'walkR':
      leg(-1, 1);
      leg(1, 2);
      break;
    case 'stomp':
      leg(-1, 2);
      // The right foot raised and out, ready to come down.
      for (let dx = 3; dx <= outer + 2; ++dx) put(g, mirror(left(dx)), 21 - shift, 'B');
      break;
    default:
      leg(-1, 2);
      leg(1, 2);
  }
}

function paintCrest(g, f, hw, shift) {
  const y5 = 5 + shift;
  const middleTop = f.crest === 0 ? 5 : f.crest === 1 ? 4 : 3;
  const outerTop = f.crest === 2 ? 4 : 5;
  const outerDx = Math.min(3, hw - 4);
  const lit = (step) => f.charge >= step;
  // Middle horn (two columns), outer horns (one column each side).
  for (let y = middleTop; y <= 5; ++y) {
    const top = y === middleTop && f.crest > 0;
    const letter = top ? (lit(5) ? 'L' : 'S') : lit(4) ? 'F' : 'S';
    putPair(g, 0, y + shift - 0, letter);
  }
  for (let y = outerTop; y <= 5; ++y) putPair(g, outerDx, y + shift, lit(3) ? 'F' : 'S');
  if (f.crest === 0 && lit(5)) putPair(g, 0, y5, 'L');
  // Flank nubs beside the torso: present with the high crest, lit by the first charge steps.
  const flankDx = hw - 1;
  if (f.crest === 2 || lit(1)) putPair(g, flankDx, 18 + shift, lit(1) ? 'F' : 'S');
  if (f.crest === 2 || lit(2)) putPair(g, flankDx, 17 + shift, lit(2) ? 'F' : 'S');
}

function paintEyes(g, f, shift) {
  const y = (row) => row + shift;
  if (f.blink) {
    span(g, 2, 5, y(11), 'O');
    return;
  }
  if (f.roar) {
    // Squeezed, furious eyes: a hard brow over a narrow slit.
    span(g, 2, 5, y(10), 'O');
    span(g, 2, 4, y(11), 'E');
    putPair(g, 3, y(11), 'P');
    return;
  }
  switch (f.eyes) {
    case 0: // tired: heavy lid, pupil low
      span(g, 2, 5, y(10), 'O');
      span(g, 2, 5, y(11), 'd');
      span(g, 2, 5, y(12), 'E');
      span(g, 3, 4, y(12), 'P');
      break;
    case 2: // extra large
      span(g, 3, 4, y(9), 'E');
      for (let r = 10; r <= 12; ++r) span(g, 2, 5, y(r), 'E');
      span(g, 3, 4, y(13), 'E');
      for (let r = 10; r <= 12; ++r) span(g, 3, 4, y(r), 'P');
      break;
    default: // large and round
      span(g, 3, 4, y(10), 'E');
      span(g, 2, 5, y(11), 'E');
      span(g, 2, 5, y(12), 'E');
      span(g, 3, 4, y(13), 'E');
      span(g, 3, 4, y(11), 'P');
      span(g, 3, 4, y(12), 'P');
  }
}

// Eye highlights sit on the same side of both pupils, as light from one window would.
function eyeHighlights(g, f, shift) {
  if (f.blink || f.roar || f.eyes === 0) return;
  const y = (f.eyes === 2 ? 10 : 11) + shift;
  put(g, left(4), y, 'L');
  put(g, mirror(left(3)), y, 'L');
}

function paintMouth(g, f, roarFace, shift) {
  const y = (row) => row + shift;
  if (roarFace) {
    span(g, 0, 2, y(13), 'P');
    span(g, 0, 3, y(14), 'P');
    span(g, 0, 3, y(15), 'P');
    span(g, 0, 2, y(16), 'P');
    putPair(g, 2, y(14), 'E'); // fangs
    putPair(g, 3, y(14), 'E');
    span(g, 0, 1, y(16), 'd'); // tongue
    return;
  }
  // Pacifier: shield and knob
  span(g, 0, 2, y(14), 'E');
  span(g, 0, 1, y(15), 'E');
  putPair(g, 0, y(15), 'S');
  if (f.mouth === 1) {
    // A grin around the pacifier
    putPair(g, 3, y(15), 'O');
    putPair(g, 4, y(14), 'O');
    putPair(g, 2, y(16), 'O');
  }
}

function paintTail(g, f) {
  if (f.tail === 0) return;
  put(g, 19, 21, 'B');
  put(g, 20, 21, 'B');
  if (f.tail === 2) {
    put(g, 21, 20, 'B');
    put(g, 21, 19, 'B');
    put(g, 20, 18, 'F');
  }
}

// Every empty cell that touches the creature becomes outline.
function outline(g) {
  const solid = g.map((row) => row.map((c) => c !== '.'));
  for (let y = 0; y < GRID; ++y) {
    for (let x = 0; x < GRID; ++x) {
      if (solid[y][x]) continue;
      const touches = (y > 0 && solid[y - 1][x]) || (y < GRID - 1 && solid[y + 1][x])
        || (x > 0 && solid[y][x - 1]) || (x < GRID - 1 && solid[y][x + 1]);
      if (touches) g[y][x] = 'O';
    }
  }
}

const BOLTS = {
  A: [[7, 3], [6, 2], [7, 1], [6, 0]],
  B: [[16, 3], [17, 2], [16, 1], [17, 0]],
};

function paintBolt(g, path, glow) {
  for (const [x, y] of path) {
    if (glow) {
      put(g, x, y, 'G');
    } else {
      if (g[y][x - 1] === '.') put(g, x - 1, y, 'G');
      put(g, x, y, 'L');
    }
  }
}

function paintMarks(g, f, roarFace, shift) {
  eyeHighlights(g, f, shift);
  if (roarFace) {
    // The pacifier, spat out, tumbling at the top right.
    put(g, 20, 1, 'E');
    put(g, 21, 1, 'E');
    put(g, 20, 2, 'E');
    put(g, 21, 2, 'S');
    put(g, 22, 3, 'S');
  }
  if (f.vein) {
    for (const [x, y] of [[15, 7], [17, 7], [15, 9], [17, 9]]) put(g, x, y + shift, 'O');
  }
  if (f.sweat) {
    put(g, 6, 7 + shift, 'G');
    put(g, 6, 8 + shift, 'G');
    put(g, 5, 9 + shift, 'G');
    put(g, 2, 11, 'G');
    put(g, 2, 12, 'G');
  }
  if (f.spark) {
    put(g, 18, 8 + shift, 'L');
    put(g, 19, 7 + shift, 'L');
    put(g, 19, 9 + shift, 'L');
    put(g, 20, 8 + shift, 'L');
  }
  if (f.trails) {
    for (const x of [6, 9, 14, 17]) {
      put(g, x, 23, 'd');
      if (x === 9 || x === 14) put(g, x, 22, 'd');
    }
  }
  if (f.bolt === 'A' || f.bolt === 'Aglow') paintBolt(g, BOLTS.A, f.bolt === 'Aglow');
  if (f.bolt === 'B' || f.bolt === 'Bglow') paintBolt(g, BOLTS.B, f.bolt === 'Bglow');
  if (f.bolt === 'C') {
    paintBolt(g, BOLTS.A, false);
    paintBolt(g, BOLTS.B, false);
    for (const [x, y] of [[12, 2], [11, 1], [12, 0]]) put(g, x, y, 'L');
  }
  if (f.charge >= CHARGE_MAX && !f.effect && !f.bolt) {
    for (const [x, y] of [[4, 3], [19, 2], [2, 7], [21, 6]]) put(g, x, y, 'F');
  }
}

function paintEffects(g, f) {
  if (f.effect === 'burst') {
    // White silhouette with focus lines from the corners.
    for (let y = 0; y < GRID; ++y) for (let x = 0; x < GRID; ++x) if (g[y][x] !== '.' && g[y][x] !== 'O') g[y][x] = 'L';
    for (let i = 0; i < 3; ++i) {
      put(g, i, i, 'F');
      put(g, GRID - 1 - i, i, 'F');
      put(g, i, GRID - 1 - i - 2, 'F');
      put(g, GRID - 1 - i, GRID - 1 - i - 2, 'F');
    }
  } else if (f.effect === 'release') {
    for (const y of [8, 12, 16]) {
      for (const x of [0, 1]) put(g, x, y, 'F');
      for (const x of [22, 23]) put(g, x, y, 'F');
    }
  } else if (f.effect === 'spark1') {
    for (const [x, y] of [[3, 4], [20, 5], [2, 15], [21, 14]]) {
      put(g, x, y, 'L');
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) if (g[y + dy] && g[y + dy][x + dx] === '.') put(g, x + dx, y + dy, 'F');
    }
  } else if (f.effect === 'spark2') {
    for (const [x, y] of [[1, 2], [22, 1], [0, 12], [23, 17], [4, 0], [18, 0]]) put(g, x, y, 'F');
  }
}

// The grid as an SVG string; runs of one letter on a row become one rectangle.
export function gridSvg(grid, ramp) {
  let body = '';
  grid.forEach((row, y) => {
    let x = 0;
    while (x < GRID) {
      const letter = row[x];
      let end = x + 1;
      while (end < GRID && row[end] === letter) ++end;
      if (letter !== '.' && ramp[letter]) {
        body += `<rect x="${x}" y="${y}" width="${(end - x - 1 + PIXEL).toFixed(2)}" height="${PIXEL}" fill="${ramp[letter]}"/>`;
      }
      x = end;
    }
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${GRID} ${GRID}" width="${SHOWN_PX}" height="${SHOWN_PX}" shape-rendering="crispEdges">${body}</svg>`;
}

// ---------------------------------------------------------------------------------------------
// The live creature

const AXES = { crest: 'flt_res', mouth: 'flt_drive', width: 'rmb_size', eyes: 'flt_cutoff', tail: 'rmb_motion' };

let live = null;

// A snapshot of the creature's state for the page's tests.
export function mascotState() {
  if (!live) return null;
  const s = live.state;
  return {
    charge: s.charge, busy: s.busy, bursting: s.bursting, reaction: s.reaction, effect: s.effect, sweating: s.sweat,
    wandering: s.wandering, pose: live.pose(), key: live.key(), reactions: s.log.slice(), cacheSize: live.cache.size,
  };
}

let ramp = { ...SUNSET_RAMPS.dark };

export function retint(detail) {
  try {
    ramp = rampFor(detail);
    if (live) {
      live.repaint();
    }
  } catch (e) {
    // the creature keeps its last colours
  }
}

function start() {
  const inner = document.getElementById('ginner');
  if (!inner) return;
  const rig = document.getElementById('grumbo');
  const lift = document.getElementById('glift');
  const dust = document.getElementById('bdust');
  const rings = document.getElementById('brings');
  const erupt = document.getElementById('berupt');
  const habitat = document.getElementById('habitat');

  const sliders = {};
  for (const [axis, name] of Object.entries(AXES)) {
    try {
      sliders[axis] = getSliderState(name);
    } catch (e) {
      sliders[axis] = null;
    }
  }
  const normalised = (state) => (state ? finiteOr(state.getNormalisedValue(), 0.5) : 0.5);

  const s = {
    charge: 0, lastKick: -Infinity, lastBurst: -Infinity, lastRoar: -Infinity, busy: false, bursting: false,
    reaction: null, sweat: false, wandering: false, pose: 'stand', blink: false, roar: false, bolt: null,
    effect: null, vein: false, spark: false, trails: false, log: [],
  };
  const cache = new Map();
  let shownKey = '';
  let walkStart = 0;
  // The pose the walk shows now (the strip's animation keeps the time, not a timer).
  const walkPose = () => WALK_CYCLE[Math.floor((performance.now() - walkStart) / WALK_STEP_MS) % WALK_CYCLE.length];

  const features = () => {
    const f = { ...s };
    for (const axis of Object.keys(AXES)) f[axis] = axisOf(normalised(sliders[axis]));
    return f;
  };
  const key = () => featureKey(features());

  // The cache keeps each picture parsed once, so a pose change is a lookup and a swap.
  function picture(f) {
    const k = featureKey(f);
    let shown = cache.get(k);
    if (!shown) {
      const holder = document.createElement('div');
      holder.innerHTML = gridSvg(paintGrid(f), ramp);
      shown = holder.firstChild;
      cache.set(k, shown);
    }
    return shown;
  }

  // While wandering, the walk cycle's four pictures stand side by side in a strip that a stepped
  // transform animation slides through a one-picture window (page stylesheet): the steps run on
  // the compositor and cost the page nothing. The strip starts at the phase the walk has reached,
  // so a blink or a new charge swaps the pictures without a hitch in the step.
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

  function render() {
    try {
      const f = features();
      const walking = s.wandering && !s.busy;
      const k = featureKey(walking ? { ...f, pose: 'walk' } : f);
      if (k === shownKey) return;
      shownKey = k;
      inner.replaceChildren(walking ? walkStrip(f, k) : picture(f));
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
  }

  const after = (ms, fn) => setTimeout(() => {
    try {
      fn();
    } catch (e) {
      // see render
    }
  }, ms);

  // The running reaction's steps, so a burst that starts in the middle of one can cancel them:
  // left running they would clear the burst's effects and end its busy time early.
  let reactionTimers = [];
  const step = (ms, fn) => reactionTimers.push(after(ms, fn));

  // Replays a CSS animation: remove the class, force a style pass, add it again.
  function replay(el, cls = 'go') {
    if (!el) return;
    el.classList.remove(cls);
    void el.offsetWidth;
    el.classList.add(cls);
  }
  const setClass = (els, cls, on) => els.forEach((el) => el && el.classList.toggle(cls, on));

  // Stops the running reaction where it is and takes back what its last steps would have.
  function cancelReaction() {
    reactionTimers.forEach(clearTimeout);
    reactionTimers = [];
    if (!s.busy) return;
    setClass([lift, inner], 'j', false);
    setClass([lift, inner], 'st', false);
    lift && lift.classList.remove('shake');
    Object.assign(s, { pose: 'stand', trails: false, effect: null, roar: false, vein: false });
  }

  function begin(name) {
    cancelReaction();
    s.busy = true;
    s.reaction = name;
    s.log.push({ name, at: performance.now() });
    if (s.log.length > 64) s.log.shift();
  }
  function finish() {
    s.busy = false;
    s.reaction = null;
    render();
  }

  function jump() {
    begin('jump');
    setClass([lift, inner], 'j', false);
    void inner.offsetWidth;
    setClass([lift, inner], 'j', true);
    s.pose = 'tuck';
    s.trails = true;
    render();
    step(300, () => {
      s.pose = 'squash';
      s.trails = false;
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
    setClass([lift, inner], 'st', false);
    void inner.offsetWidth;
    setClass([lift, inner], 'st', true);
    s.pose = 'stomp';
    render();
    step(150, () => {
      s.pose = 'stand';
      s.effect = 'burst';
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
    s.lastRoar = now;
    s.roar = true;
    s.vein = true;
    replay(lift, 'shake');
    replay(rings);
    render();
    step(560, () => {
      s.roar = false;
      s.vein = false;
      lift && lift.classList.remove('shake');
      finish();
    });
  }

  function burst(now) {
    begin('burst');
    s.bursting = true;
    s.lastBurst = now;
    s.bolt = 'C';
    replay(lift, 'shake');
    render();
    step(80, () => {
      s.bolt = null;
      s.effect = 'burst';
      replay(habitat, 'shakeBig');
      replay(rings);
      render();
    });
    step(190, () => {
      s.effect = 'release';
      s.charge = 0;
      s.roar = true;
      render();
    });
    step(290, () => {
      s.effect = 'spark1';
      s.roar = false;
      render();
    });
    step(430, () => {
      s.effect = 'spark2';
      render();
    });
    step(610, () => {
      s.effect = null;
      lift && lift.classList.remove('shake');
      s.bursting = false;
      finish();
    });
  }

  function kick() {
    const now = performance.now();
    s.lastKick = now;
    stopWandering();
    if (s.bursting) return;
    if (s.charge >= CHARGE_MAX && now - s.lastBurst > BURST_REFRACTORY_MS) {
      burst(now);
      return;
    }
    const before = s.charge;
    s.charge = Math.min(CHARGE_MAX, s.charge + 1);
    if (before === 0 && s.charge === 1) {
      s.spark = true;
      after(EYE_SPARK_MS, () => {
        s.spark = false;
        render();
      });
    }
    if (s.busy) {
      render();
      return;
    }
    const drive = normalised(sliders.mouth);
    if (drive > ROAR_DRIVE && now - s.lastRoar > ROAR_REFRACTORY_MS) roar(now);
    else if (drive > STOMP_DRIVE) stomp();
    else jump();
  }

  // Idle wandering along the habitat's CSS route, stepping in time; the steps and their dust
  // are CSS animations started with the class "walk" (see walkStrip).
  function startWandering() {
    s.wandering = true;
    walkStart = performance.now();
    rig && rig.classList.add('walk');
    render();
  }
  function stopWandering() {
    if (!s.wandering) return;
    s.wandering = false;
    rig && rig.classList.remove('walk');
    if (!s.busy) {
      s.pose = 'stand';
      render();
    }
  }

  setInterval(() => {
    if (s.busy) return;
    const idle = performance.now() - s.lastKick > IDLE_AFTER_MS;
    if (idle && !s.wandering) startWandering();
    else if (!idle && s.wandering) stopWandering();
  }, IDLE_CHECK_MS);

  setInterval(() => {
    if (s.bursting) return;
    if (s.charge > 0 && performance.now() - s.lastKick > DECAY_AFTER_MS) {
      s.charge -= 1;
      if (!s.busy) render();
    }
  }, DECAY_TICK_MS);

  setInterval(() => {
    if (s.busy) return;
    s.blink = true;
    render();
    after(BLINK_MS, () => {
      s.blink = false;
      render();
    });
  }, BLINK_EVERY_MS);

  // Bolts flicker while fully charged, never the same path twice in a row (< 3 per second).
  let nextBolt = 'A';
  const flicker = () => {
    after(700 + Math.random() * 600, flicker);
    if (s.charge < CHARGE_MAX || s.bursting || s.busy) return;
    const bolt = nextBolt;
    nextBolt = bolt === 'A' ? 'B' : 'A';
    s.bolt = bolt;
    render();
    after(80, () => {
      if (s.bolt !== bolt) return;
      s.bolt = bolt + 'glow';
      render();
    });
    after(150, () => {
      if (s.bolt !== bolt + 'glow') return;
      s.bolt = null;
      render();
    });
  };
  flicker();

  after(VOLCANO_FIRST_MS, () => {
    replay(erupt);
    setInterval(() => replay(erupt), VOLCANO_EVERY_MS);
  });

  for (const state of Object.values(sliders)) {
    if (!state) continue;
    state.valueChangedEvent.addListener(render);
    state.propertiesChangedEvent.addListener(render);
  }

  // The editor's first tick sends the last trace the engine holds: after playing, a hit from
  // before the page opened. A trace is a kick only once a kick was detected while the page
  // listened (the onset count moved past its first value), and a hit's trace always follows
  // its onset. So a fresh plug-in's first kick still counts, and a reopened editor's stale
  // trace does not.
  let firstOnset = null;
  let onsetMoved = false;
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend) {
    backend.addEventListener('viz', () => {
      try {
        if (onsetMoved) kick();
      } catch (e) {
        // see render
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
  document.addEventListener('tarvo:accent', (e) => retint(e.detail));

  // New colours: every cached picture is stale, including the one shown.
  const repaint = () => {
    cache.clear();
    shownKey = '';
    render();
  };
  live = { state: s, cache, render, repaint, key, pose: () => (s.wandering && !s.busy ? walkPose() : s.pose) };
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
