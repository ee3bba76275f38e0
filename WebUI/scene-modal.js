// Modal, a reverb model: particles spiral out of a dark core under a corona; density sets their
// number and the spokes, size the core and the tail.
import { ORB_FRACTION, TAU, clamp, clamp01, tone } from './scene-kit.js';

const MAX_PARTICLES = 420;

export const fresh = () => ({ particles: [] });

export function kick(s, params, r) {
  const tail = clamp(0.2 * Math.pow(12.5, clamp01(params.size)), 0.2, 2.4);
  const count = Math.min(MAX_PARTICLES, Math.round(24 + 56 * clamp01(params.motion)));
  for (let i = 0; i < count; ++i) {
    s.particles.push({
      a: r() * TAU, r: 0, v: 0.35 + 0.65 * r(), w: (r() - 0.5) * 2.2, age: 0,
      life: tail * (0.45 + 0.55 * r()), size: 0.8 + r() * 1.2,
    });
  }
  if (s.particles.length > MAX_PARTICLES) s.particles.splice(0, s.particles.length - MAX_PARTICLES);
}

export function step(s, dt) {
  for (const p of s.particles) {
    p.age += dt;
    p.a += p.w * dt;
    p.r += p.v * dt * (1 - p.age / p.life) * 0.9;
  }
  s.particles = s.particles.filter((p) => p.age < p.life);
}

export const live = (s) => s.particles.length;

// The glow round the core is a sprite painted once per palette and scaled, instead of a fresh
// gradient every frame.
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

function drawSpokes(ctx, c, core, s, dense, alpha, energy, pal) {
  ctx.strokeStyle = tone(pal, 0.3);
  ctx.lineWidth = 1;
  ctx.globalAlpha = alpha * (0.1 + 0.35 * dense) * (0.35 + 0.65 * energy);
  ctx.beginPath();
  const turn = s.shownT * 0.12;
  for (let i = 0; i < 16; ++i) {
    const a = turn + (i / 16) * TAU;
    const len = core * (0.35 + 0.5 * dense) * (0.6 + 0.8 * s.mass + 0.4 * s.flash) * (i % 2 ? 0.7 : 1);
    ctx.moveTo(c + Math.cos(a) * core * 1.12, c + Math.sin(a) * core * 1.12);
    ctx.lineTo(c + Math.cos(a) * (core * 1.12 + len), c + Math.sin(a) * (core * 1.12 + len));
  }
  ctx.stroke();
}

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const core = R * (0.2 + 0.28 * clamp01(p.size)) * (1 + 0.06 * s.pop);
  const energy = clamp01(0.25 + 0.9 * s.mass + 0.6 * s.flash);
  const corona = core * (1.9 + 0.5 * s.mass);
  ctx.globalAlpha = alpha * (0.18 + 0.55 * energy);
  ctx.drawImage(coronaSprite(pal), c - corona, c - corona, 2 * corona, 2 * corona);
  drawSpokes(ctx, c, core, s, clamp01(p.motion), alpha, energy, pal);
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
