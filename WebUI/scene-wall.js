// Wall, a reverb model: a stack of lines between two walls, swinging in standing modes that each
// kick excites; size sets the tail and slows the swing, density the number of modes.
import { ORB_FRACTION, TAU, clamp, clamp01, tone } from './scene-kit.js';

// Every live mode moves every point of every line, so fast kicks with long tails must not pile
// them up: beyond this the oldest (the faintest) go first.
const MAX_MODES = 40;
const LINES = 22;
const SEGMENTS = 28;

// Standing-mode shapes along and across the lines, tabulated once: the wall's picture is a sum
// of products of these, so a frame needs no trigonometry per point.
const MODE_MAX = 8;
const SHAPE_U = [];
const SHAPE_V = [];
for (let k = 0; k <= MODE_MAX; ++k) {
  SHAPE_U.push(Float32Array.from({ length: SEGMENTS + 1 }, (_, i) => Math.sin((k * Math.PI * i) / SEGMENTS)));
  SHAPE_V.push(Float32Array.from({ length: LINES }, (_, j) => Math.sin((k * Math.PI * (j + 1)) / (LINES + 1))));
}
const AMBIENT_U = Float32Array.from({ length: SEGMENTS + 1 }, (_, i) => Math.sin((Math.PI * i) / SEGMENTS));

export const fresh = () => ({ modes: [] });

export function kick(s, params, r) {
  const size = clamp01(params.size);
  const tail = clamp(Math.pow(3, size), 0.2, 2.4);
  const count = 2 + Math.round(3 * clamp01(params.motion));
  for (let i = 0; i < count; ++i) {
    s.modes.push({
      kx: 1 + Math.floor(r() * 5), ky: 1 + Math.floor(r() * 7), phase: r() * TAU,
      amp: (0.5 + 0.5 * r()) * s.pop, age: 0, tau: 0.3 + 0.5 * tail,
      speed: (5 + 7 * r()) * (1.25 - 0.75 * size),
    });
  }
  if (s.modes.length > MAX_MODES) s.modes.splice(0, s.modes.length - MAX_MODES);
}

export function step(s, dt) {
  for (const m of s.modes) m.age += dt;
  s.modes = s.modes.filter((m) => Math.exp(-m.age / m.tau) * m.amp > 0.01);
}

export const live = (s) => s.modes.length;

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const left = c - R * 0.78;
  const right = c + R * 0.78;
  const top = c - R * 0.82;
  const gap = (R * 1.64) / (LINES - 1);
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
  for (let j = 0; j < LINES; ++j) {
    const wobble = Math.sin(s.shownT * 1.3 + j * 0.55);
    let energy = 0;
    for (let m = 0; m < s.modes.length; ++m) energy += strength[m] * Math.abs(SHAPE_V[s.modes[m].ky][j]);
    ctx.beginPath();
    for (let i = 0; i <= SEGMENTS; ++i) {
      let dy = ambient * AMBIENT_U[i] * wobble;
      for (let m = 0; m < s.modes.length; ++m) {
        const mode = s.modes[m];
        dy += swing[m] * SHAPE_U[mode.kx][i] * SHAPE_V[mode.ky][j];
      }
      const x = left + ((right - left) * i) / SEGMENTS;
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
