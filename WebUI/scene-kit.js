// The small helpers the engine orb's scenes share: number guards, the seeded generator, the
// palette and the orb's proportions. All pure; a scene module imports nothing else.

export const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
export const clamp01 = (v) => clamp(v, 0, 1);
export const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
export const TAU = Math.PI * 2;

// The source choice's indexes.
export const SOURCE_REVERB = 0;
export const SOURCE_NOISE = 1;

// A choice index as an integer in 0..max; anything unreadable is the first choice.
export const index = (v, max) => clamp(Math.trunc(finiteOr(v, 0)), 0, max);

// The canvas is S layout pixels wide, the orb's radius R = ORB_FRACTION * S.
export const ORB_FRACTION = 0.4;

// Bloom's opening time in seconds for size v and rise p (both 0..1).
export function bloomRise(v, p) {
  return 0.03 * Math.pow(250 / 30, v) * 0.6 * Math.pow(1.6 / 0.6, p);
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

// ---------------------------------------------------------------------------------------------
// Colours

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

// The ramp's colour at t (0 = accent, 1 = negative accent).
export const tone = (pal, t) => pal.ramp[clamp(Math.round(clamp01(t) * (RAMP_STEPS - 1)), 0, RAMP_STEPS - 1)];
