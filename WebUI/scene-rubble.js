// Rubble, a noise model: cubes fall onto a floor in perspective, bounce and settle; hard landings
// send out a ring by Click. Kicks drop a handful, the rumble's level keeps more coming by Density,
// and Size sets the cubes' size.
import { ORB_FRACTION, TAU, clamp01, tone } from './scene-kit.js';

const MAX_CUBES = 40;
const MAX_RINGS = 24;
const RING_S = 0.5;
const SETTLE_S = 0.6;
const GRAVITY = 3.2;

export const fresh = () => ({ cubes: [], rings: [], cubeClock: 0 });

function cube(params, r) {
  return {
    x: (r() - 0.5) * 1.3, d: r(), y: 1.2 + r() * 0.6, vy: 0, rot: r() * TAU, spin: (r() - 0.5) * 3,
    size: 0.07 + 0.09 * clamp01(params.cubeSize) * (0.7 + 0.6 * r()), age: 0, rest: 0,
  };
}

export function kick(s, params, r) {
  const count = 2 + Math.round(4 * clamp01(params.density));
  for (let i = 0; i < count; ++i) s.cubes.push(cube(params, r));
  if (s.cubes.length > MAX_CUBES) s.cubes.splice(0, s.cubes.length - MAX_CUBES);
}

function fall(s, c, dt, params) {
  c.age += dt;
  c.rot += c.spin * dt * (c.rest > 0 ? 0.2 : 1);
  c.vy -= GRAVITY * dt;
  c.y += c.vy * dt;
  if (!(c.y <= 0)) return;
  const impact = -c.vy;
  c.y = 0;
  c.vy *= -0.35;
  if (impact > 0.9 && params.click > 0.02 && s.rings.length < MAX_RINGS) {
    s.rings.push({ x: c.x, d: c.d, age: 0, power: Math.min(1, impact / 3) * (0.4 + 0.6 * clamp01(params.click)) });
  }
  if (Math.abs(c.vy) < 0.15) {
    c.vy = 0;
    c.rest += dt;
  }
}

export function step(s, dt, params, active, random) {
  for (const c of s.cubes) fall(s, c, dt, params);
  s.cubes = s.cubes.filter((c) => c.rest < SETTLE_S && c.age < 4);
  for (const ring of s.rings) ring.age += dt;
  s.rings = s.rings.filter((ring) => ring.age < RING_S);
  if (!active || s.mass <= 0.04) return;
  s.cubeClock += (3 + 42 * clamp01(params.density)) * (0.4 + 0.6 * s.mass) * dt;
  while (s.cubeClock >= 1) {
    s.cubeClock -= 1;
    if (s.cubes.length < MAX_CUBES) s.cubes.push(cube(params, random));
  }
}

export const live = (s) => s.cubes.length + s.rings.length;

function drawFloor(ctx, c, R, floor, scaleAt, pal, alpha) {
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
}

function drawCube(ctx, q, x, y, half) {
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

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  // The floor stays above the read-out, so landings are never hidden behind the text.
  const floor = (d) => c + R * 0.32 - R * 0.5 * d;
  const scaleAt = (d) => 1 - 0.45 * d;
  drawFloor(ctx, c, R, floor, scaleAt, pal, alpha);
  for (const ring of s.rings) {
    const k = ring.age / RING_S;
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
    const fade = q.rest > 0 ? 1 - q.rest / SETTLE_S : 1;
    ctx.globalAlpha = alpha * clamp01(fade) * 0.9;
    ctx.strokeStyle = tone(pal, clamp01(q.age / 1.5));
    drawCube(ctx, q, c + q.x * R * sc, floor(q.d) - q.y * R * sc - half, half);
  }
}
