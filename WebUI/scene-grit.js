// Grit, a noise model: a waterfall of rows running into the distance. Each row is a smooth mass
// curve switched by a random telegraph sign (Crunch mixes the two, Center sets how often the
// sign flips); the rows come at a pace the rumble's level quickens, and a kick adds its own.
import { ORB_FRACTION, TAU, clamp01, tone } from './scene-kit.js';

const MAX_ROWS = 14;
const ROW_POINTS = 40;

export const fresh = () => ({ rows: [], rowClock: 0, sign: 1 });

// One waterfall row, continuing the telegraph from the last row's sign.
function row(s, params, r, level, phase) {
  const points = new Float32Array(ROW_POINTS);
  const flips = 3 + 22 * clamp01(params.center);
  const crunch = clamp01(params.crunch);
  const amp = (0.25 + 0.75 * clamp01(params.bed)) * (0.06 + 0.94 * clamp01(level));
  let sign = s.sign;
  for (let i = 0; i < ROW_POINTS; ++i) {
    if (r() < flips / ROW_POINTS / 2.5) sign = -sign;
    const u = i / (ROW_POINTS - 1);
    const envelope = Math.sin(Math.PI * u);
    const smooth = Math.sin(u * TAU * 1.5 + phase) * 0.6 + 0.4;
    points[i] = amp * envelope * (crunch * sign + (1 - crunch) * smooth);
  }
  s.sign = sign;
  return { points, z: 0 };
}

export function kick(s, params, r) {
  // The kick's row starts the telegraph and the curve afresh, so it looks the same each hit.
  s.sign = 1;
  s.rows.push(row(s, params, r, s.pop, 0));
  if (s.rows.length > MAX_ROWS) s.rows.shift();
}

export function step(s, dt, params, active, random) {
  const rate = 10 + 10 * s.mass;
  for (const r of s.rows) r.z += (dt * rate) / MAX_ROWS;
  s.rows = s.rows.filter((r) => r.z < 1);
  if (!active) return;
  s.rowClock += rate * dt;
  while (s.rowClock >= 1) {
    s.rowClock -= 1;
    s.rows.push(row(s, params, random, s.mass, s.t * 1.7));
    if (s.rows.length > MAX_ROWS) s.rows.shift();
  }
}

// The waterfall never empties while the scene is shown, so its rows do not count as kick-born.
export const live = () => 0;

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  for (const r of s.rows) {
    const z = r.z;
    const persp = 1 / (1 + 2.2 * z);
    const baseY = c + R * 0.4 - R * 1.2 * (1 - persp);
    const half = R * 0.95 * persp;
    const size = 0.7 + 1.9 * persp;
    ctx.globalAlpha = alpha * clamp01((1 - z) * 1.1) * (0.35 + 0.65 * persp);
    ctx.fillStyle = tone(pal, z);
    for (let i = 0; i < r.points.length; ++i) {
      const u = i / (r.points.length - 1);
      const x = c - half + 2 * half * u;
      const y = baseY - r.points[i] * R * 0.55 * persp;
      ctx.fillRect(x - size / 2, y - size / 2, size, size);
    }
  }
}
