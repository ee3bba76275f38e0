// The engine column's orb: the hero ring (the active source's main control) and a canvas scene
// that shows the source as its own material. Everything the scene shows is real data: the
// rumble bus level swells the mass, every detected kick fires a shock ring and restarts the
// scene's randomness, so equal hits look the same. The filter's high cut dims the picture.
import { getComboBoxState, getSliderState } from './juce.js';
import { AMBIENT, onFrame, wake } from './frames.js';
import { bindRingDrag, buildRing, paintRing, setReadout } from './filterviz.js';

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const clamp01 = (v) => clamp(v, 0, 1);
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const TAU = Math.PI * 2;

// ---------------------------------------------------------------------------------------------
// Hero parameter and read-out (pure).

export const SOURCE_REVERB = 0;
export const SOURCE_NOISE = 1;

const HEROES = [
  [
    { param: 'rmb_size', label: 'SIZE' },
    { param: 'rmb_size', label: 'SIZE' },
    { param: 'rmb_size', label: 'SIZE' },
  ],
  [
    { param: 'nz_grain', label: 'GRAIN' },
    { param: 'nz_crunch', label: 'CRUNCH' },
    { param: 'nz_density', label: 'DENSITY' },
  ],
];

const index = (v, max) => clamp(Math.trunc(finiteOr(v, 0)), 0, max);

export function heroFor(source, mode) {
  return HEROES[index(source, 1)][index(mode, 2)];
}

// Bloom's opening time in seconds for size v and rise p (both 0..1).
export function bloomRise(v, p) {
  return 0.03 * Math.pow(250 / 30, v) * 0.6 * Math.pow(1.6 / 0.6, p);
}

export function timeText(seconds) {
  return seconds < 1 ? Math.round(seconds * 1000) + ' ms' : seconds.toFixed(2) + ' s';
}

// Read-out of the hero's scaled value v; `motion` is the scaled rmb_motion.
export function heroText(source, mode, v, motion) {
  const x = finiteOr(v, 0);
  if (index(source, 1) === SOURCE_REVERB) {
    switch (index(mode, 2)) {
      case 0: return timeText(0.2 * Math.pow(12.5, x));
      case 1: return timeText(Math.pow(3, x));
      default: return timeText(Math.max(0.2 * Math.pow(15, x), 2 * bloomRise(x, finiteOr(motion, 0))));
    }
  }
  if (index(mode, 2) === 2) return x >= 1000 ? (x / 1000).toFixed(1) + ' kHz' : Math.round(x) + ' Hz';
  return Math.round(x * 100) + '%';
}

// The high cut limits the scene's brightness: a quarter at its minimum.
export function brightnessOf(cutoffNormalised) {
  return 0.25 + 0.75 * Math.sqrt(clamp01(finiteOr(cutoffNormalised, 1)));
}

// One-pole smoothing coefficient for a step of dt seconds and time constant tau.
export const smoothK = (dt, tau) => 1 - Math.exp(-dt / tau);

// mulberry32: small, fast and fully determined by its seed.
export function mulberry32(seed) {
  let a = seed >>> 0;
  return function next() {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export const KICK_SEED = 0x5eed;
export const MASS_ATTACK_S = 0.03;
export const MASS_RELEASE_S = 0.14;
export const REST = 0.0001;
export const SHOCK_S = 0.4;
export const HIT_MEMORY_S = 3;

// Kick punch from the input peak.
export const popAtKick = (inputPeak) => 0.6 + 0.4 * Math.min(1, clamp01(finiteOr(inputPeak, 0)) * 3);

// ---------------------------------------------------------------------------------------------
// Colours (pure).

export function parseColour(text, fallback) {
  const s = String(text || '').trim();
  let m = /^#([0-9a-f]{3})$/i.exec(s);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16));
  m = /^#([0-9a-f]{6})$/i.exec(s);
  if (m) return [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16));
  m = /^rgba?\(([^)]*)\)$/i.exec(s) || /^(\d+\s*,\s*\d+\s*,\s*\d+)$/.exec(s);
  if (m) {
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).slice(0, 3).map(Number);
    if (parts.length === 3 && parts.every(Number.isFinite)) return parts.map((v) => clamp(Math.round(v), 0, 255));
  }
  return fallback;
}

const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
const mix = (a, b, t) => a.map((v, i) => Math.round(v + (b[i] - v) * t));

const RAMP_STEPS = 16;
export const DEFAULT_ACCENT = [0xff, 0x7b, 0x00];
export const DEFAULT_NEG = [0xff, 0xea, 0x00];

// The scene's palette: a ramp from the accent (excitation) to the negative accent (decay).
export function makePalette({ accent = DEFAULT_ACCENT, neg = DEFAULT_NEG, screen = [7, 8, 9], white = false } = {}) {
  const ramp = [];
  for (let i = 0; i < RAMP_STEPS; ++i) ramp.push(rgb(mix(accent, neg, i / (RAMP_STEPS - 1))));
  return {
    white,
    ramp,
    accent: rgb(accent),
    neg: rgb(neg),
    screen: rgb(screen),
    screenRgb: screen,
    ink: white ? 'rgb(38,41,46)' : 'rgb(210,216,220)',
    bright: white ? 'rgb(18,20,24)' : 'rgb(232,234,235)',
    shadow: white ? 0.35 : 1,
    composite: white ? 'multiply' : 'lighter',
  };
}

const tone = (pal, t) => pal.ramp[clamp(Math.round(clamp01(t) * (RAMP_STEPS - 1)), 0, RAMP_STEPS - 1)];

// ---------------------------------------------------------------------------------------------
// The scene: state, kicks, motion and drawing, apart from the page so a test can run it with
// fixed steps. `params` holds normalised parameter values and the source and mode indexes.

// Live objects per scene at most; beyond a limit the oldest (the faintest) go first. Every wall
// mode moves every point of every line, so fast kicks with long tails must not pile them up.
const LIMITS = { modal: 420, modes: 40, blossoms: 4, grains: 700, cubes: 40, rings: 24, rows: 14, rowPoints: 40 };
const NOISE_TYPES = [
  { size: 1, count: 1.5, life: 0.05, bright: 1.15, band: 60 },
  { size: 1.5, count: 1.0, life: 0.1, bright: 1.0, band: 40 },
  { size: 2.5, count: 0.55, life: 0.22, bright: 0.85, band: 22 },
];

export const DEFAULT_PARAMS = {
  source: 0, verb: 0, noise: 0, noiseType: 2, size: 0.5, motion: 0.5, move: 0, grain: 0,
  crunch: 0, density: 0.5, center: 0.5, bed: 0.5, cubeSize: 0.5, click: 0.5, cutoff: 1,
};

export function sceneKey(params) {
  return index(params.source, 1) === SOURCE_REVERB
    ? ['modal', 'wall', 'bloom'][index(params.verb, 2)]
    : ['classic', 'grit', 'rubble'][index(params.noise, 2)];
}

export function createScene(random = Math.random) {
  const s = {
    mass: 0, pop: 0, flash: 0, kicks: 0, seenKicks: 0, sinceHit: Infinity, t: 0,
    kickRng: mulberry32(KICK_SEED),
    shocks: [], particles: [], modes: [], blossoms: [], grains: [], rows: [], cubes: [], rings: [],
    rowClock: 0, sign: 1, cloud: [0, 0], cubeClock: 0, grainClock: 0,
  };

  // A detected kick: punch, shock ring and the active scene's kick-born objects, all from a
  // generator restarted at its seed.
  function kick(params, inputPeak) {
    s.pop = popAtKick(inputPeak);
    s.flash = 1;
    s.sinceHit = 0;
    s.kickRng = mulberry32(KICK_SEED);
    const r = s.kickRng;
    s.shocks.push(0);
    const size = clamp01(params.size);
    const dense = clamp01(params.motion);
    switch (sceneKey(params)) {
      case 'modal': {
        const tail = clamp(0.2 * Math.pow(12.5, size), 0.2, 2.4);
        const count = Math.min(LIMITS.modal, Math.round(24 + 56 * dense));
        for (let i = 0; i < count; ++i) {
          s.particles.push({
            a: r() * TAU, r: 0, v: 0.35 + 0.65 * r(), w: (r() - 0.5) * 2.2, age: 0,
            life: tail * (0.45 + 0.55 * r()), size: 0.8 + r() * 1.2,
          });
        }
        if (s.particles.length > LIMITS.modal) s.particles.splice(0, s.particles.length - LIMITS.modal);
        break;
      }
      case 'wall': {
        const tail = clamp(Math.pow(3, size), 0.2, 2.4);
        const count = 2 + Math.round(3 * dense);
        for (let i = 0; i < count; ++i) {
          s.modes.push({
            kx: 1 + Math.floor(r() * 5), ky: 1 + Math.floor(r() * 7), phase: r() * TAU,
            amp: (0.5 + 0.5 * r()) * s.pop, age: 0, tau: 0.3 + 0.5 * tail,
            speed: (5 + 7 * r()) * (1.25 - 0.75 * size),
          });
        }
        if (s.modes.length > LIMITS.modes) s.modes.splice(0, s.modes.length - LIMITS.modes);
        break;
      }
      case 'bloom': {
        const rise = bloomRise(size, dense);
        const petals = 5 + Math.round(2 * size);
        const seeds = [];
        for (let i = 0; i < 10; ++i) seeds.push({ a: r() * TAU, v: 0.35 + 0.5 * r() });
        s.blossoms.push({
          age: 0, petals, rot: r() * TAU, open: 2.2 * rise + 0.08, rise,
          fade: 0.3 + 0.5 * clamp(0.2 * Math.pow(15, size), 0.2, 2.4),
          x: (r() - 0.5) * 0.3, y: (r() - 0.5) * 0.3, scale: 0.75 + 0.25 * s.pop, seeds,
        });
        if (s.blossoms.length > LIMITS.blossoms) s.blossoms.shift();
        break;
      }
      case 'classic':
        for (let i = 0; i < 110; ++i) s.grains.push(grain(params, r, true));
        if (s.grains.length > LIMITS.grains) s.grains.splice(0, s.grains.length - LIMITS.grains);
        break;
      case 'grit':
        // The kick's row starts the telegraph and the curve afresh, so it looks the same each hit.
        s.sign = 1;
        s.rows.push(gritRow(params, r, s.pop, 0));
        if (s.rows.length > LIMITS.rows) s.rows.shift();
        break;
      default: {
        const count = 2 + Math.round(4 * clamp01(params.density));
        for (let i = 0; i < count; ++i) s.cubes.push(cube(params, r));
        if (s.cubes.length > LIMITS.cubes) s.cubes.splice(0, s.cubes.length - LIMITS.cubes);
      }
    }
  }

  // A grain of static, in orb units (-1..1); kick grains spread over the whole disc.
  function grain(params, r, strong) {
    const type = NOISE_TYPES[index(params.noiseType, 2)];
    const move = clamp01(params.move);
    const inCloud = !strong && r() < move;
    let x;
    let y;
    if (inCloud) {
      const a = r() * TAU;
      const d = Math.sqrt(r()) * 0.38;
      x = s.cloud[0] + Math.cos(a) * d;
      y = s.cloud[1] + Math.sin(a) * d;
    } else {
      const a = r() * TAU;
      const d = Math.sqrt(r());
      x = Math.cos(a) * d;
      y = Math.sin(a) * d;
    }
    return {
      x, y, age: 0, life: type.life * (0.6 + 0.8 * r()) * (strong ? 2.5 : 1),
      size: type.size * (1 + 1.6 * clamp01(params.grain)) * (0.7 + 0.6 * r()),
      t: r(), hot: strong,
    };
  }

  // One waterfall row: a smooth mass curve switched by a random telegraph sign.
  function gritRow(params, r, level, phase) {
    const points = new Float32Array(LIMITS.rowPoints);
    const flips = 3 + 22 * clamp01(params.center);
    const crunch = clamp01(params.crunch);
    const amp = (0.25 + 0.75 * clamp01(params.bed)) * (0.06 + 0.94 * clamp01(level));
    let sign = s.sign;
    for (let i = 0; i < LIMITS.rowPoints; ++i) {
      if (r() < flips / LIMITS.rowPoints / 2.5) sign = -sign;
      const u = i / (LIMITS.rowPoints - 1);
      const envelope = Math.sin(Math.PI * u);
      const smooth = Math.sin(u * TAU * 1.5 + phase) * 0.6 + 0.4;
      points[i] = amp * envelope * (crunch * sign + (1 - crunch) * smooth);
    }
    s.sign = sign;
    return { points, z: 0 };
  }

  function cube(params, r) {
    return {
      x: (r() - 0.5) * 1.3, d: r(), y: 1.2 + r() * 0.6, vy: 0, rot: r() * TAU, spin: (r() - 0.5) * 3,
      size: 0.07 + 0.09 * clamp01(params.cubeSize) * (0.7 + 0.6 * r()), age: 0, rest: 0,
    };
  }

  // Advances every object by dt; returns true while anything kick-born or transient lives.
  function step(dt, params, lane) {
    s.t += dt;
    s.mass += (lane - s.mass) * smoothK(dt, lane > s.mass ? MASS_ATTACK_S : MASS_RELEASE_S);
    if (s.mass < REST && lane === 0) s.mass = 0;
    s.pop *= Math.pow(0.86, dt * 60);
    if (s.pop < REST) s.pop = 0;
    s.flash *= Math.exp(-dt / 0.25);
    if (s.flash < 0.001) s.flash = 0;
    s.sinceHit += dt;
    for (let i = 0; i < s.shocks.length; ++i) s.shocks[i] += dt / SHOCK_S;
    s.shocks = s.shocks.filter((k) => k < 1);

    const key = sceneKey(params);
    stepModal(dt);
    stepWall(dt);
    stepBloom(dt);
    stepClassic(dt, params, key === 'classic');
    stepGrit(dt, params, key === 'grit');
    stepRubble(dt, params, key === 'rubble');

    const live = {
      modal: s.particles.length, wall: s.modes.length, bloom: s.blossoms.length,
      classic: s.grains.length, grit: 0, rubble: s.cubes.length + s.rings.length,
    }[key];
    return s.mass > REST || s.pop !== 0 || s.shocks.length > 0 || live > 0 || s.sinceHit < HIT_MEMORY_S;
  }

  function stepModal(dt) {
    for (const p of s.particles) {
      p.age += dt;
      p.a += p.w * dt;
      p.r += p.v * dt * (1 - p.age / p.life) * 0.9;
    }
    s.particles = s.particles.filter((p) => p.age < p.life);
  }

  function stepWall(dt) {
    for (const m of s.modes) m.age += dt;
    s.modes = s.modes.filter((m) => Math.exp(-m.age / m.tau) * m.amp > 0.01);
  }

  function stepBloom(dt) {
    for (const b of s.blossoms) b.age += dt;
    s.blossoms = s.blossoms.filter((b) => b.age < b.open + b.fade);
  }

  function stepClassic(dt, params, active) {
    for (const g of s.grains) g.age += dt;
    s.grains = s.grains.filter((g) => g.age < g.life);
    if (!active) return;
    const move = clamp01(params.move);
    const ca = s.t * (0.35 + 1.3 * move);
    s.cloud = [Math.sin(ca * 1.13) * 0.45 * (0.3 + move), Math.cos(ca * 0.77) * 0.4 * (0.3 + move)];
    if (s.mass <= 0.002) return;
    const type = NOISE_TYPES[index(params.noiseType, 2)];
    const rate = 2600 * type.count * (1 - 0.6 * clamp01(params.grain)) * Math.min(1, s.mass * 1.6);
    s.grainClock += rate * dt;
    while (s.grainClock >= 1) {
      s.grainClock -= 1;
      if (s.grains.length < LIMITS.grains) s.grains.push(grain(params, random, false));
    }
  }

  function stepGrit(dt, params, active) {
    const rate = 10 + 10 * s.mass;
    for (const row of s.rows) row.z += (dt * rate) / LIMITS.rows;
    s.rows = s.rows.filter((row) => row.z < 1);
    if (!active) return;
    s.rowClock += rate * dt;
    while (s.rowClock >= 1) {
      s.rowClock -= 1;
      s.rows.push(gritRow(params, random, s.mass, s.t * 1.7));
      if (s.rows.length > LIMITS.rows) s.rows.shift();
    }
  }

  function stepRubble(dt, params, active) {
    for (const c of s.cubes) {
      c.age += dt;
      c.rot += c.spin * dt * (c.rest > 0 ? 0.2 : 1);
      c.vy -= 3.2 * dt;
      c.y += c.vy * dt;
      if (c.y <= 0) {
        const impact = -c.vy;
        c.y = 0;
        c.vy *= -0.35;
        if (impact > 0.9 && params.click > 0.02 && s.rings.length < LIMITS.rings) {
          s.rings.push({ x: c.x, d: c.d, age: 0, power: Math.min(1, impact / 3) * (0.4 + 0.6 * clamp01(params.click)) });
        }
        if (Math.abs(c.vy) < 0.15) {
          c.vy = 0;
          c.rest += dt;
        }
      }
    }
    s.cubes = s.cubes.filter((c) => c.rest < 0.6 && c.age < 4);
    for (const ring of s.rings) ring.age += dt;
    s.rings = s.rings.filter((ring) => ring.age < 0.5);
    if (!active || s.mass <= 0.04) return;
    s.cubeClock += (3 + 42 * clamp01(params.density)) * (0.4 + 0.6 * s.mass) * dt;
    while (s.cubeClock >= 1) {
      s.cubeClock -= 1;
      if (s.cubes.length < LIMITS.cubes) s.cubes.push(cube(params, random));
    }
  }

  return { state: s, kick, step };
}

// ---------------------------------------------------------------------------------------------
// Drawing. Units: the canvas is S layout pixels wide, the orb radius R = 0.40 S.

export const ORB_FRACTION = 0.4;

// The substrate never moves: painted once per size and palette into a canvas of its own, then
// copied each frame (far cheaper than gradients and strokes every frame).
let substrateCache = { key: '', canvas: null };

function substrate(ctx, S, pal) {
  const scale = ctx.getTransform ? ctx.getTransform().a : 1;
  const px = Math.max(2, Math.round(S * scale));
  const key = `${px}|${S}|${pal.screen}|${pal.white}`;
  if (substrateCache.key !== key && typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = px;
    const c = canvas.getContext('2d');
    c.setTransform(px / S, 0, 0, px / S, 0, 0);
    paintSubstrate(c, S, pal);
    substrateCache = { key, canvas };
  }
  if (substrateCache.canvas) ctx.drawImage(substrateCache.canvas, 0, 0, S, S);
  else paintSubstrate(ctx, S, pal);
}

function paintSubstrate(ctx, S, pal) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  ctx.fillStyle = pal.screen;
  ctx.beginPath();
  ctx.arc(c, c, R, 0, TAU);
  ctx.fill();
  const v = ctx.createRadialGradient(c, c, R * 0.35, c, c, R);
  v.addColorStop(0, 'rgba(0,0,0,0)');
  v.addColorStop(1, pal.white ? 'rgba(40,45,55,0.10)' : 'rgba(0,0,0,0.55)');
  ctx.fillStyle = v;
  ctx.fill();
  ctx.strokeStyle = pal.ink;
  ctx.lineWidth = 0.6;
  ctx.globalAlpha = pal.white ? 0.09 : 0.05;
  ctx.beginPath();
  for (const f of [0.33, 0.66]) {
    ctx.moveTo(c + R * f, c);
    ctx.arc(c, c, R * f, 0, TAU);
  }
  for (let i = 0; i < 12; ++i) {
    const a = (i / 12) * TAU;
    ctx.moveTo(c + Math.cos(a) * R * 0.18, c + Math.sin(a) * R * 0.18);
    ctx.lineTo(c + Math.cos(a) * R * 0.97, c + Math.sin(a) * R * 0.97);
  }
  ctx.stroke();
  ctx.globalAlpha = pal.white ? 0.22 : 0.16;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(c, c, R - 0.5, 0, TAU);
  ctx.stroke();
  ctx.globalAlpha = 1;
}

let coronaCache = { pal: null, canvas: null };
const CORONA_PX = 128;
const CORONA_INNER = 0.9 / 1.9;

function coronaSprite(pal) {
  if (coronaCache.pal !== pal && typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = CORONA_PX;
    const c = canvas.getContext('2d');
    const h = CORONA_PX / 2;
    const g = c.createRadialGradient(h, h, h * CORONA_INNER, h, h, h);
    g.addColorStop(0, pal.accent);
    g.addColorStop(0.35, pal.neg);
    g.addColorStop(1, 'rgba(0,0,0,0)');
    c.fillStyle = g;
    c.fillRect(0, 0, CORONA_PX, CORONA_PX);
    coronaCache = { pal, canvas };
  }
  return coronaCache.canvas;
}

function drawModal(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const size = clamp01(p.size);
  const dense = clamp01(p.motion);
  const core = R * (0.2 + 0.28 * size) * (1 + 0.06 * s.pop);
  const energy = clamp01(0.25 + 0.9 * s.mass + 0.6 * s.flash);
  // Corona: a cached glow sprite, scaled, instead of a fresh gradient every frame.
  const corona = core * (1.9 + 0.5 * s.mass);
  ctx.globalAlpha = alpha * (0.18 + 0.55 * energy);
  ctx.drawImage(coronaSprite(pal), c - corona, c - corona, 2 * corona, 2 * corona);
  // Spokes
  ctx.strokeStyle = tone(pal, 0.3);
  ctx.lineWidth = 1;
  ctx.globalAlpha = alpha * (0.1 + 0.35 * dense) * (0.35 + 0.65 * energy);
  ctx.beginPath();
  const turn = s.t * 0.12;
  for (let i = 0; i < 16; ++i) {
    const a = turn + (i / 16) * TAU;
    const len = core * (0.35 + 0.5 * dense) * (0.6 + 0.8 * s.mass + 0.4 * s.flash) * (i % 2 ? 0.7 : 1);
    ctx.moveTo(c + Math.cos(a) * core * 1.12, c + Math.sin(a) * core * 1.12);
    ctx.lineTo(c + Math.cos(a) * (core * 1.12 + len), c + Math.sin(a) * (core * 1.12 + len));
  }
  ctx.stroke();
  // Particles spiralling out of the core
  for (const q of s.particles) {
    const k = q.age / q.life;
    const r = core * 1.05 + q.r * R * 0.75;
    ctx.globalAlpha = alpha * (1 - k) * 0.85;
    ctx.fillStyle = tone(pal, k);
    const z = q.size * (1 - 0.5 * k);
    ctx.fillRect(c + Math.cos(q.a) * r - z / 2, c + Math.sin(q.a) * r - z / 2, z, z);
  }
  // Dark core with a thin bright rim
  ctx.save();
  ctx.globalCompositeOperation = 'source-over';
  ctx.globalAlpha = 1;
  ctx.fillStyle = pal.screen;
  ctx.beginPath();
  ctx.arc(c, c, core, 0, TAU);
  ctx.fill();
  ctx.restore();
  ctx.strokeStyle = pal.accent;
  ctx.lineWidth = 1.2;
  ctx.globalAlpha = alpha * (0.35 + 0.6 * energy);
  ctx.beginPath();
  ctx.arc(c, c, core, 0, TAU);
  ctx.stroke();
}

const WALL_LINES = 22;
const WALL_SEGMENTS = 28;

// Standing-mode shapes along and across the lines, tabulated once: the wall's picture is a sum
// of products of these, so a frame needs no trigonometry per point.
const MODE_MAX = 8;
const SHAPE_U = [];
const SHAPE_V = [];
for (let k = 0; k <= MODE_MAX; ++k) {
  SHAPE_U.push(Float32Array.from({ length: WALL_SEGMENTS + 1 }, (_, i) => Math.sin((k * Math.PI * i) / WALL_SEGMENTS)));
  SHAPE_V.push(Float32Array.from({ length: WALL_LINES }, (_, j) => Math.sin((k * Math.PI * (j + 1)) / (WALL_LINES + 1))));
}
const AMBIENT_U = Float32Array.from({ length: WALL_SEGMENTS + 1 }, (_, i) => Math.sin((Math.PI * i) / WALL_SEGMENTS));

function drawWall(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const left = c - R * 0.78;
  const right = c + R * 0.78;
  const top = c - R * 0.82;
  const gap = (R * 1.64) / (WALL_LINES - 1);
  const ambient = (0.012 + 0.05 * s.mass) * R;
  // The walls
  ctx.globalAlpha = alpha * 0.5;
  ctx.fillStyle = tone(pal, 0.15);
  ctx.fillRect(left - 3, top - 4, 2, R * 1.64 + 8);
  ctx.fillRect(right + 1, top - 4, 2, R * 1.64 + 8);
  // Each mode's swing this frame, and its strength for the colour.
  const swing = s.modes.map((m) => m.amp * Math.exp(-m.age / m.tau) * Math.cos(m.speed * m.age + m.phase) * R * 0.09);
  const strength = s.modes.map((m) => m.amp * Math.exp(-m.age / m.tau));
  ctx.lineWidth = 1;
  for (let j = 0; j < WALL_LINES; ++j) {
    const wobble = Math.sin(s.t * 1.3 + j * 0.55);
    let energy = 0;
    for (let m = 0; m < s.modes.length; ++m) energy += strength[m] * Math.abs(SHAPE_V[s.modes[m].ky][j]);
    ctx.beginPath();
    for (let i = 0; i <= WALL_SEGMENTS; ++i) {
      let dy = ambient * AMBIENT_U[i] * wobble;
      for (let m = 0; m < s.modes.length; ++m) {
        const mode = s.modes[m];
        dy += swing[m] * SHAPE_U[mode.kx][i] * SHAPE_V[mode.ky][j];
      }
      const x = left + ((right - left) * i) / WALL_SEGMENTS;
      const y = top + j * gap + dy;
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    energy *= 0.64; // mean of |sin| along the line
    ctx.globalAlpha = alpha * clamp01(0.16 + 0.35 * s.mass + 1.6 * energy);
    ctx.strokeStyle = tone(pal, 1 - clamp01(energy * 3));
    ctx.stroke();
  }
}

function petalPath(ctx, x, y, angle, length, width) {
  const ca = Math.cos(angle);
  const sa = Math.sin(angle);
  const tx = x + ca * length;
  const ty = y + sa * length;
  const mx = x + ca * length * 0.5;
  const my = y + sa * length * 0.5;
  ctx.moveTo(x, y);
  ctx.quadraticCurveTo(mx - sa * width, my + ca * width, tx, ty);
  ctx.quadraticCurveTo(mx + sa * width, my - ca * width, x, y);
}

function drawBloom(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  // A faint bud breathing at the centre, so the idle scene still lives.
  const bud = R * (0.06 + 0.05 * s.mass + 0.01 * Math.sin(s.t * 1.4));
  ctx.globalAlpha = alpha * (0.25 + 0.5 * s.mass);
  ctx.fillStyle = tone(pal, 0.1);
  ctx.beginPath();
  for (let i = 0; i < 6; ++i) petalPath(ctx, c, c, s.t * 0.2 + (i / 6) * TAU, bud * 2, bud * 0.7);
  ctx.fill();
  for (const b of s.blossoms) {
    const open = b.age / b.open;
    const o = open >= 1 ? 1 : 1 - Math.pow(1 - open, 3);
    const fade = b.age <= b.open ? 1 : 1 - (b.age - b.open) / b.fade;
    const x = c + b.x * R;
    const y = c + b.y * R;
    const rot = b.rot + b.age * 0.25;
    for (let layer = 0; layer < 3; ++layer) {
      const len = R * b.scale * (0.62 - 0.17 * layer) * (0.15 + 0.85 * o);
      const wid = len * (0.34 - 0.04 * layer);
      ctx.globalAlpha = alpha * clamp01(fade) * (0.22 + 0.16 * layer);
      ctx.fillStyle = tone(pal, clamp01(0.75 - 0.3 * layer + (1 - fade) * 0.5));
      ctx.beginPath();
      const offset = layer * (Math.PI / b.petals);
      for (let i = 0; i < b.petals; ++i) petalPath(ctx, x, y, rot + offset + (i / b.petals) * TAU, len, wid);
      ctx.fill();
    }
    ctx.globalAlpha = alpha * clamp01(fade) * 0.9;
    ctx.fillStyle = pal.accent;
    ctx.beginPath();
    ctx.arc(x, y, R * 0.035 * (0.6 + 0.4 * o), 0, TAU);
    ctx.fill();
    if (b.age > 0.8 * b.rise) {
      const drift = b.age - 0.8 * b.rise;
      for (const seed of b.seeds) {
        const d = R * (0.2 + seed.v * drift * 0.9);
        ctx.globalAlpha = alpha * clamp01(fade) * 0.8;
        ctx.fillStyle = tone(pal, 0.8);
        ctx.fillRect(x + Math.cos(seed.a + drift * 0.3) * d - 0.8, y + Math.sin(seed.a + drift * 0.3) * d - 0.8, 1.6, 1.6);
      }
    }
  }
}

function drawClassic(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const type = NOISE_TYPES[index(p.noiseType, 2)];
  for (const g of s.grains) {
    const k = g.age / g.life;
    ctx.globalAlpha = alpha * clamp01((1 - 0.7 * k) * (g.hot ? 1 : 0.9) * type.bright);
    ctx.fillStyle = g.t < 0.5 ? pal.accent : pal.neg;
    ctx.fillRect(c + g.x * R - g.size / 2, c + g.y * R - g.size / 2, g.size, g.size);
  }
  // Two dark bands rolling down, as on a badly tuned screen.
  ctx.save();
  ctx.globalCompositeOperation = 'source-over';
  ctx.fillStyle = pal.screen;
  const span = 2 * R;
  for (let i = 0; i < 2; ++i) {
    const y = c - R + ((s.t * type.band + i * span * 0.5) % span);
    ctx.globalAlpha = 0.45 * pal.shadow;
    ctx.fillRect(c - R, y, 2 * R, R * 0.14);
  }
  ctx.restore();
  if (s.flash > 0.02 && s.pop > 0.85) {
    ctx.globalAlpha = alpha * 0.25 * s.flash;
    ctx.fillStyle = pal.bright;
    ctx.beginPath();
    ctx.arc(c, c, R, 0, TAU);
    ctx.fill();
  }
}

function drawGrit(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  for (const row of s.rows) {
    const z = row.z;
    const persp = 1 / (1 + 2.2 * z);
    const baseY = c + R * 0.4 - R * 1.2 * (1 - persp);
    const half = R * 0.95 * persp;
    const size = 0.7 + 1.9 * persp;
    ctx.globalAlpha = alpha * clamp01((1 - z) * 1.1) * (0.35 + 0.65 * persp);
    ctx.fillStyle = tone(pal, z);
    for (let i = 0; i < row.points.length; ++i) {
      const u = i / (row.points.length - 1);
      const x = c - half + 2 * half * u;
      const y = baseY - row.points[i] * R * 0.55 * persp;
      ctx.fillRect(x - size / 2, y - size / 2, size, size);
    }
  }
}

function drawRubble(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  // The floor stays above the read-out, so landings are never hidden behind the text.
  const floor = (d) => c + R * 0.32 - R * 0.5 * d;
  const scaleAt = (d) => 1 - 0.45 * d;
  // Floor grid in perspective
  ctx.strokeStyle = pal.ink;
  ctx.lineWidth = 0.6;
  ctx.globalAlpha = alpha * (pal.white ? 0.14 : 0.09);
  ctx.beginPath();
  for (let i = 0; i <= 5; ++i) {
    const d = i / 5;
    const y = floor(d);
    const w = R * scaleAt(d);
    ctx.moveTo(c - w, y);
    ctx.lineTo(c + w, y);
  }
  for (let i = -4; i <= 4; ++i) {
    ctx.moveTo(c + (i / 4) * R, floor(0));
    ctx.lineTo(c + (i / 4) * R * scaleAt(1), floor(1));
  }
  ctx.stroke();
  for (const ring of s.rings) {
    const k = ring.age / 0.5;
    const sc = scaleAt(ring.d);
    ctx.globalAlpha = alpha * (1 - k) * ring.power;
    ctx.strokeStyle = pal.accent;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.ellipse(c + ring.x * R * sc, floor(ring.d), R * 0.3 * k * sc + 1, R * 0.09 * k * sc + 0.5, 0, 0, TAU);
    ctx.stroke();
  }
  // Far cubes first
  const cubes = s.cubes.slice().sort((a, b) => b.d - a.d);
  ctx.lineWidth = 1;
  for (const q of cubes) {
    const sc = scaleAt(q.d);
    const half = q.size * R * sc;
    const x = c + q.x * R * sc;
    const y = floor(q.d) - q.y * R * sc - half;
    const fade = q.rest > 0 ? 1 - q.rest / 0.6 : 1;
    ctx.globalAlpha = alpha * clamp01(fade) * 0.9;
    ctx.strokeStyle = tone(pal, clamp01(q.age / 1.5));
    const cs = Math.cos(q.rot);
    const sn = Math.sin(q.rot);
    const corners = [];
    for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) corners.push([(a * cs - b * sn) * half, (a * sn + b * cs) * half * 0.42]);
    ctx.beginPath();
    for (const level of [-half, half]) {
      corners.forEach(([px, pz], i) => (i ? ctx.lineTo(x + px, y + level + pz) : ctx.moveTo(x + px, y + level + pz)));
      ctx.closePath();
    }
    for (const [px, pz] of corners) {
      ctx.moveTo(x + px, y - half + pz);
      ctx.lineTo(x + px, y + half + pz);
    }
    ctx.stroke();
  }
}

const DRAWERS = { modal: drawModal, wall: drawWall, bloom: drawBloom, classic: drawClassic, grit: drawGrit, rubble: drawRubble };

// One full picture: substrate, the scene clipped to the orb at the high cut's brightness, and
// the shock rings.
export function drawFrame(ctx, S, scene, params, pal) {
  const s = scene.state;
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const brightness = brightnessOf(params.cutoff);
  ctx.clearRect(0, 0, S, S);
  substrate(ctx, S, pal);
  ctx.save();
  ctx.beginPath();
  ctx.arc(c, c, R, 0, TAU);
  ctx.clip();
  ctx.globalCompositeOperation = pal.composite;
  DRAWERS[sceneKey(params)](ctx, S, s, params, pal, brightness);
  ctx.globalAlpha = 1;
  ctx.restore();
  ctx.save();
  ctx.globalCompositeOperation = pal.composite;
  ctx.strokeStyle = pal.bright;
  ctx.lineWidth = 1.2;
  for (const k of s.shocks) {
    ctx.globalAlpha = (1 - k) * 0.5 * brightness;
    ctx.beginPath();
    ctx.arc(c, c, R * (0.22 + 0.82 * k), 0, TAU);
    ctx.stroke();
  }
  ctx.restore();
}

// The frame's answer to the loop.
export function frameAnswer(busy, params) {
  if (busy) return true;
  const key = sceneKey(params);
  return key === 'classic' || key === 'rubble' ? false : AMBIENT;
}

// ---------------------------------------------------------------------------------------------
// The live orb.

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

function start() {
  const canvas = document.getElementById('engViz');
  const ring = document.getElementById('engRing');
  const label = document.getElementById('engHeroLab');
  const value = document.getElementById('engHeroVal');
  const glow = document.getElementById('engGlow');
  if (!canvas || !ring) return;
  const ctx = canvas.getContext('2d');

  const params = { ...DEFAULT_PARAMS };
  const sliders = {};
  const combos = {};
  for (const [key, name] of Object.entries(SLIDERS)) sliders[key] = getSliderState(name);
  for (const [key, name] of Object.entries(COMBOS)) combos[key] = getComboBoxState(name);
  const readParams = () => {
    for (const [key, state] of Object.entries(sliders)) params[key] = clamp01(finiteOr(state.getNormalisedValue(), DEFAULT_PARAMS[key]));
    for (const [key, state] of Object.entries(combos)) params[key] = finiteOr(state.getChoiceIndex(), DEFAULT_PARAMS[key]);
  };
  const heroState = () => getSliderState(heroFor(params.source, params[params.source >= 1 ? 'noise' : 'verb']).param);

  const ringParts = buildRing(ring);
  function paintHero() {
    const mode = params.source >= 1 ? params.noise : params.verb;
    const hero = heroFor(params.source, mode);
    const state = getSliderState(hero.param);
    paintRing(ringParts, clamp01(finiteOr(state.getNormalisedValue(), 0)));
    if (label) label.textContent = hero.label;
    if (value) setReadout(value, heroText(params.source, mode, state.getScaledValue(), sliders.motion.getScaledValue()));
  }
  // A scene at rest shows the same picture frame after frame, and the loop also runs for
  // others (a pointer moving over the page wakes it): the scene is drawn again only when
  // something it shows may have changed.
  let stale = true;
  const changed = () => {
    readParams();
    paintHero();
    stale = true;
    wake();
  };
  for (const state of [...Object.values(sliders), ...Object.values(combos)]) {
    state.valueChangedEvent.addListener(changed);
    state.propertiesChangedEvent.addListener(changed);
  }
  changed();

  bindRingDrag(ring, heroState);
  ring.addEventListener('dblclick', () => {
    const state = heroState();
    if (window.Grb && window.Grb.resetParam) window.Grb.resetParam(state.name, state);
  });

  // Sizes and colours come from observers only: nothing is measured or styled per frame.
  let size = 0;
  let pal = makePalette();
  function refit() {
    const rootStyle = getComputedStyle(document.documentElement);
    const zoom = finiteOr(parseFloat(rootStyle.getPropertyValue('--uiscale')), 1) || 1;
    // The element's own layout size, in which the scene is drawn. Both engines agree on it;
    // the rectangles of a zoomed stage do not (Chromium's are zoomed, WebKitGTK's are not).
    size = canvas.clientWidth;
    const dpr = window.devicePixelRatio || 1;
    const backing = Math.max(2, Math.round(size * zoom * dpr));
    if (canvas.width !== backing) {
      canvas.width = backing;
      canvas.height = backing;
    }
    const body = getComputedStyle(document.body);
    const white = document.body.classList.contains('white');
    pal = makePalette({
      accent: parseColour(body.getPropertyValue('--accent'), DEFAULT_ACCENT),
      neg: parseColour(body.getPropertyValue('--accent-neg'), DEFAULT_NEG),
      screen: parseColour(body.getPropertyValue('--screen'), white ? [231, 234, 238] : [7, 8, 9]),
      white,
    });
    stale = true;
    wake();
  }
  if (typeof ResizeObserver === 'function') new ResizeObserver(refit).observe(canvas);
  window.addEventListener('resize', refit);
  const observer = new MutationObserver(refit);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['style', 'class', 'data-theme'] });
  observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
  document.addEventListener('tarvo:accent', refit);
  refit();

  const scene = createScene();
  let lane = 0;
  let inputPeak = 0;
  let lastOnset = null;
  let kicks = 0;
  let seenKicks = 0;
  let glowText = '';
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend) {
    backend.addEventListener('meter', (m) => {
      if (!m || typeof m !== 'object') return;
      lane = clamp01(finiteOr(m.lane, 0));
      inputPeak = clamp01(finiteOr(m.in, 0));
      stale = true;
      // The first count only initialises: opening the editor is not a kick.
      if (m.onset !== undefined) {
        if (lastOnset !== null && m.onset !== lastOnset) ++kicks;
        lastOnset = m.onset;
      }
      // A hidden orb has nothing to draw: waking the loop for it would keep the page busy with
      // empty frames at the meter's rate. Its kicks are counted but not replayed when it shows.
      if (size > 0) wake();
      else seenKicks = kicks;
    });
  }

  let frames = 0;
  let draws = 0;
  live = { scene, kicks: () => kicks, lastOnset: () => lastOnset, frames: () => frames, draws: () => draws };
  onFrame((dt) => {
    ++frames;
    if (kicks !== seenKicks) {
      seenKicks = kicks;
      scene.kick(params, inputPeak);
      stale = true;
    }
    if (!stale) return false;
    const busy = scene.step(dt, params, lane);
    if (size <= 0) return false;
    const scale = canvas.width / size;
    ctx.setTransform(scale, 0, 0, scale, 0, 0);
    drawFrame(ctx, size, scene, params, pal);
    ++draws;
    const text = scene.state.mass.toFixed(3);
    if (glow && text !== glowText) {
      glowText = text;
      glow.style.setProperty('--g', text);
    }
    const answer = frameAnswer(busy, params);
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
