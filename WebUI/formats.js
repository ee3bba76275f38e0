// The page's value formats and parameter mappings: pure functions, kept apart from the DOM so
// tests can call them and every control family can share them without loading any controls.

export const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
export const clamp01 = (v) => clamp(v, 0, 1);
export const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

const RISE_LOW_PCT = 60;
const RISE_HIGH_PCT = 160;

// Display text of a value in parameter units, chosen by the control's data-unit.
export function formatValue(v, unit) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return '--';
  switch (unit) {
    case 'rise':
      return Math.round(RISE_LOW_PCT * Math.pow(RISE_HIGH_PCT / RISE_LOW_PCT, v)) + ' %';
    case 'hz':
      return v >= 1000 ? (v / 1000).toFixed(1) + ' kHz' : Math.round(v) + ' Hz';
    case 'ms':
      return v >= 1000 ? (v / 1000).toFixed(2) + ' s' : Math.round(v) + ' ms';
    case 'hzf':
      return (v < 10 ? v.toFixed(1) : String(Math.round(v))) + ' Hz';
    case 'db0':
      return Math.round(v) + ' dB';
    case 'dbp':
      // The sign is decided before rounding: +0.4 dB reads "+0 dB", -0.4 dB reads "0 dB".
      return (v > 0 ? '+' : '') + Math.round(v) + ' dB';
    case 'pct':
      return Math.round(100 * v) + ' %';
    case 'bipc': {
      const p = Math.round(100 * v);
      return (p > 0 ? '+' : '') + p + ' %';
    }
    default:
      return v.toFixed(2);
  }
}

// The position at which a control has no effect (not its factory default), in parameter units.
const NEUTRAL_VALUES = {
  flt_cutoff: 20000,
  flt_locut: 20,
  flt_res: 0,
  flt_lores: 0,
  flt_drive: 0,
  env2_depth: 0,
  nz_move: 0,
  nz_grain: 0,
  nz_stereo: 0,
  nz_crunch: 0,
  nz_click: 0,
  rmb_mix: 1,
  mix_lvl: 1,
  kick_out: 0,
  env_curve: 0,
  env_start: 0,
};
// rmb_motion is neutral only for the third reverb model, whose "Rise" has a flat middle.
const MOTION_NEUTRAL_MODEL = 2;
const MOTION_NEUTRAL = 0.5;

// The neutral value of a parameter, or null where it has none; verbTypeIndex is the reverb
// model's choice index (null when unknown).
export function neutralValue(name, verbTypeIndex) {
  if (name === 'rmb_motion') return verbTypeIndex === MOTION_NEUTRAL_MODEL ? MOTION_NEUTRAL : null;
  return Object.prototype.hasOwnProperty.call(NEUTRAL_VALUES, name) ? NEUTRAL_VALUES[name] : null;
}

// Parameter units to 0..1 through a slider's range properties (start, end, skew).
export function toNormalised(value, properties) {
  const p = properties || {};
  const start = finiteOr(p.start, 0);
  const end = finiteOr(p.end, 1);
  const skew = finiteOr(p.skew, 1);
  const span = end - start || 1;
  return Math.pow(clamp01((value - start) / span), skew);
}

// Display order of segment cells from data-order: used only when it names every choice once.
export function cellOrder(orderText, count) {
  const natural = Array.from({ length: count }, (_, i) => i);
  if (typeof orderText !== 'string' || orderText.trim() === '') return natural;
  const order = orderText.split(',').map((s) => Number(s.trim()));
  const valid = order.length === count
    && order.every((i) => Number.isInteger(i) && i >= 0 && i < count)
    && new Set(order).size === count;
  return valid ? order : natural;
}

// 0..1 as a CSS percentage with one decimal.
export function percentText(v) {
  return (clamp01(finiteOr(v, 0)) * 100).toFixed(1) + '%';
}

// A meter bar's transform: its full-size fill scaled to the level along its axis, in the same
// 0.1 % steps as percentText. A transform is repainted without a layout.
export function meterScale(v, axis) {
  return `scale${axis === 'x' ? 'X' : 'Y'}(${clamp01(finiteOr(v, 0)).toFixed(3)})`;
}

// `top` of a fader's fill and handle.
export function faderTop(normalised) {
  return ((1 - clamp01(finiteOr(normalised, 0))) * 100).toFixed(1) + '%';
}

// Peak hold of the level read-out, by time: the meter sends events only when something changed,
// so after the audio stops no event would come to end a hold counted in events. `now` and
// `until` are in milliseconds.
export const LEVEL_HOLD_MS = 700;
export function holdPeak(hold, x, now) {
  if (x >= hold.h) return { h: x, until: now + LEVEL_HOLD_MS };
  return now >= hold.until ? { h: x, until: hold.until } : hold;
}

export function levelText(h) {
  return h > 0.0001 ? (20 * Math.log10(h)).toFixed(1) + ' dB' : '-inf';
}

// The threshold mark sits on the level bar's linear scale.
export function thresholdLeft(thresholdDb) {
  return percentText(Math.pow(10, finiteOr(thresholdDb, -100) / 20));
}

// The clipper is really clipping when the peak exceeds the ceiling by more than -0.1 dB.
export function isClipping(meter) {
  const over = typeof meter.clipOver === 'number' ? meter.clipOver : meter.clip;
  return typeof over === 'number' && over > -0.1;
}

// Auto gain hold: a gain in dB to the normalised value of auto_hold_db (-24..24 dB, linear).
export const HOLD_LIMIT_DB = 24;
export function holdNormalised(gainDb) {
  return (clamp(finiteOr(gainDb, 0), -HOLD_LIMIT_DB, HOLD_LIMIT_DB) + HOLD_LIMIT_DB) / (2 * HOLD_LIMIT_DB);
}

// A held gain this close to 0 dB counts as no hold.
export const HOLD_SHOWN_DB = 0.05;

const SHIMMER_LENGTH = 1600;
const HEX_DIGITS = '0123456789ABCDEF';
export function shimmerText() {
  let text = '';
  for (let i = 0; i < SHIMMER_LENGTH; ++i) text += HEX_DIGITS[(7 * i + 3) % 16];
  return text;
}

// The settings overlay's version line from the plug-in's build information.
export function versionText(info) {
  if (!info || typeof info.version !== 'string' || info.version === '') return '';
  return 'V' + info.version + (info.stamp ? ' · BUILD ' + info.stamp : '');
}
