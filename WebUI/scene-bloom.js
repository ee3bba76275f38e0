// Bloom, a reverb model: each kick opens a blossom over its rise time, then it fades and sheds
// seeds; a bud breathes at the centre so the idle scene still lives.
import { ORB_FRACTION, TAU, bloomRise, clamp, clamp01, tone } from './scene-kit.js';

const MAX_BLOSSOMS = 4;
const SEEDS = 10;

export const fresh = () => ({ blossoms: [] });

export function kick(s, params, r) {
  const size = clamp01(params.size);
  const rise = bloomRise(size, clamp01(params.motion));
  const petals = 5 + Math.round(2 * size);
  const seeds = [];
  for (let i = 0; i < SEEDS; ++i) seeds.push({ a: r() * TAU, v: 0.35 + 0.5 * r() });
  s.blossoms.push({
    age: 0, petals, rot: r() * TAU, open: 2.2 * rise + 0.08, rise,
    fade: 0.3 + 0.5 * clamp(0.2 * Math.pow(15, size), 0.2, 2.4),
    x: (r() - 0.5) * 0.3, y: (r() - 0.5) * 0.3, scale: 0.75 + 0.25 * s.pop, seeds,
  });
  if (s.blossoms.length > MAX_BLOSSOMS) s.blossoms.shift();
}

export function step(s, dt) {
  for (const b of s.blossoms) b.age += dt;
  s.blossoms = s.blossoms.filter((b) => b.age < b.open + b.fade);
}

export const live = (s) => s.blossoms.length;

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

function drawBlossom(ctx, c, R, b, pal, alpha) {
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

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const bud = R * (0.06 + 0.05 * s.mass + 0.01 * Math.sin(s.shownT * 1.4));
  ctx.globalAlpha = alpha * (0.25 + 0.5 * s.mass);
  ctx.fillStyle = tone(pal, 0.1);
  ctx.beginPath();
  for (let i = 0; i < 6; ++i) petalPath(ctx, c, c, s.shownT * 0.2 + (i / 6) * TAU, bud * 2, bud * 0.7);
  ctx.fill();
  for (const b of s.blossoms) drawBlossom(ctx, c, R, b, pal, alpha);
}
