// The creature's colours: a ramp of palette letters (outline, shade, base, light, ...) made from
// the kit's accent event, hue-turned so its shadows and lights stay in the accent's family.
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));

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
