// The envelope preview's geometry (pure): the engine's envelope from its five parameters, its
// level at a phase, the curve and the kick silhouette as path data in an SVG's pixels.
import { clamp, finiteOr } from './formats.js';

export const KMIN = 1 / 128;
export const DEFAULT_ENVELOPE = { start: 0, attack: 0.05, hold: 0.2, release: 0.5, curve: 0 };

// The engine's envelope built from the five envelope parameters: knots of x, y and bias.
export function envelopeKnots({ start, attack, hold, release, curve }) {
  const bR = clamp(0.5 + 0.45 * curve, 0.0001, 0.9999);
  const bF = clamp(0.5 - 0.45 * curve, 0.0001, 0.9999);
  const x0 = clamp(start, 0, 1 - 4 * KMIN);
  const x1 = clamp(x0 + attack, x0 + KMIN, 1 - 3 * KMIN);
  const x2 = clamp(x1 + hold, x1 + KMIN, 1 - 2 * KMIN);
  const x3 = clamp(x2 + release, x2 + KMIN, 1 - KMIN);
  const knots = x0 >= KMIN
    ? [{ x: 0, y: 0, bias: 0.5 }, { x: x0, y: 0, bias: bR }]
    : [{ x: 0, y: 0, bias: bR }];
  knots.push({ x: x1, y: 1, bias: 0.5 }, { x: x2, y: 1, bias: bF }, { x: x3, y: 0, bias: 0.5 });
  return knots;
}

// Level of the envelope at phase p (0..1), as the engine evaluates its knots.
export function evalEnvelope(knots, p) {
  const n = knots.length;
  if (n === 0) return 0;
  let k = -1;
  for (const knot of knots) if (knot.x < p) ++k;
  k = Math.max(0, k);
  const from = knots[k];
  const to = knots[k + 1 < n ? k + 1 : 0];
  const xEnd = to.x > from.x ? to.x : 1;
  const width = xEnd - from.x;
  const t = width > 0 ? (p - from.x) / width : 0;
  const b = from.bias;
  const denominator = (1 - b) - t + 2 * b * t;
  const bent = denominator !== 0 ? (b * t) / denominator : t;
  return from.y + bent * (to.y - from.y);
}

export const RULER_PX = 14;
export const TOP_GAP_PX = 8;

// Plot height and the y of a level, in pixels of an SVG H pixels high.
export function plotHeight(H) {
  return H - RULER_PX;
}
export function levelY(y, H) {
  const plot = plotHeight(H);
  return plot - y * (plot - TOP_GAP_PX);
}

// The curve as path data: N + 1 points over the width, one decimal per coordinate.
export function curvePath(knots, W, H) {
  const n = Math.max(2, Math.round(W));
  let d = '';
  for (let i = 0; i <= n; ++i) {
    const p = i / n;
    d += (i === 0 ? 'M' : 'L') + (p * W).toFixed(1) + ' ' + levelY(evalEnvelope(knots, p), H).toFixed(1);
  }
  return d;
}

// Centred moving average over five points (fewer at the ends).
export function smoothTrace(values) {
  return values.map((_, i) => {
    let sum = 0;
    let count = 0;
    for (let j = Math.max(0, i - 2); j <= Math.min(values.length - 1, i + 2); ++j) {
      sum += finiteOr(values[j], 0);
      ++count;
    }
    return sum / count;
  });
}

export const SILHOUETTE_SCALE = 0.78;

// The kick silhouette's outline as points scaled to 78 % of the plot height; null for fewer
// than two points.
export function silhouettePoints(trace, W, H) {
  if (!Array.isArray(trace) || trace.length < 2) return null;
  const smooth = smoothTrace(trace);
  const peak = Math.max(0.000001, ...smooth);
  const plot = plotHeight(H);
  const last = smooth.length - 1;
  return smooth.map((v, i) => [(i / last) * W, plot - (v / peak) * SILHOUETTE_SCALE * plot]);
}

// The kick trace of the first envelope from a "viz" payload, or null.
export function firstTrace(payload) {
  const wave = payload && payload.wave;
  return Array.isArray(wave) && Array.isArray(wave[0]) ? wave[0] : null;
}

// Knots as the engine sends them, as numbers.
export function knotsFromEngine(list) {
  return list.map((k) => ({
    x: finiteOr(Number(k && k.x), 0), y: finiteOr(Number(k && k.y), 0), bias: finiteOr(Number(k && k.bias), 0.5),
  }));
}
