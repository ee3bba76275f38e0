// Classic, a noise model: static on a badly tuned screen. Grains flicker in with the rumble's
// level (a share of them in a drifting cloud, by Move), kicks scatter bright grains over the
// whole disc, and two dark bands roll down. The noise colour sets the grains' size and life.
import { ORB_FRACTION, TAU, clamp01, index } from './scene-kit.js';

const MAX_GRAINS = 700;
const KICK_GRAINS = 110;
const TYPES = [
  { size: 1, count: 1.5, life: 0.05, bright: 1.15, band: 60 },
  { size: 1.5, count: 1.0, life: 0.1, bright: 1.0, band: 40 },
  { size: 2.5, count: 0.55, life: 0.22, bright: 0.85, band: 22 },
];
const typeOf = (params) => TYPES[index(params.noiseType, 2)];

export const fresh = () => ({ grains: [], cloud: [0, 0], grainClock: 0 });

// A grain of static, in orb units (-1..1); kick grains spread over the whole disc.
function grain(s, params, r, strong) {
  const type = typeOf(params);
  const inCloud = !strong && r() < clamp01(params.move);
  const a = r() * TAU;
  const d = inCloud ? Math.sqrt(r()) * 0.38 : Math.sqrt(r());
  const [x0, y0] = inCloud ? s.cloud : [0, 0];
  return {
    x: x0 + Math.cos(a) * d, y: y0 + Math.sin(a) * d, age: 0, life: type.life * (0.6 + 0.8 * r()) * (strong ? 2.5 : 1),
    size: type.size * (1 + 1.6 * clamp01(params.grain)) * (0.7 + 0.6 * r()),
    t: r(), hot: strong,
  };
}

export function kick(s, params, r) {
  for (let i = 0; i < KICK_GRAINS; ++i) s.grains.push(grain(s, params, r, true));
  if (s.grains.length > MAX_GRAINS) s.grains.splice(0, s.grains.length - MAX_GRAINS);
}

export function step(s, dt, params, active, random) {
  for (const g of s.grains) g.age += dt;
  s.grains = s.grains.filter((g) => g.age < g.life);
  if (!active) return;
  const move = clamp01(params.move);
  const ca = s.t * (0.35 + 1.3 * move);
  s.cloud = [Math.sin(ca * 1.13) * 0.45 * (0.3 + move), Math.cos(ca * 0.77) * 0.4 * (0.3 + move)];
  if (s.mass <= 0.002) return;
  const rate = 2600 * typeOf(params).count * (1 - 0.6 * clamp01(params.grain)) * Math.min(1, s.mass * 1.6);
  s.grainClock += rate * dt;
  while (s.grainClock >= 1) {
    s.grainClock -= 1;
    if (s.grains.length < MAX_GRAINS) s.grains.push(grain(s, params, random, false));
  }
}

export const live = (s) => s.grains.length;

export function draw(ctx, S, s, p, pal, alpha) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const type = typeOf(p);
  for (const g of s.grains) {
    const k = g.age / g.life;
    ctx.globalAlpha = alpha * clamp01((1 - 0.7 * k) * (g.hot ? 1 : 0.9) * type.bright);
    ctx.fillStyle = g.t < 0.5 ? pal.accent : pal.neg;
    ctx.fillRect(c + g.x * R - g.size / 2, c + g.y * R - g.size / 2, g.size, g.size);
  }
  // Two dark bands rolling down.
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
