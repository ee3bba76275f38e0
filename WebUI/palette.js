// The accent colour system: the accent themes, the colour arithmetic behind them and the
// palette an accent applies on the dark or the white theme. Pure functions only, so tests and
// any module can import it without a DOM.

export const WHITE_GROUND = "#f4f5f7";
export const MIN_CONTRAST = 3;
const CONTRAST_BISECT_STEPS = 12;
const CORRECTED_MIN_SATURATION = 0.45;
const FALLBACK_HSL = Object.freeze({ h: 187, s: 0.8, l: 0.53 });
const FALLBACK_RGB_TEXT = "41,217,230";

// Swatch order after the default. Solid themes name their tones; gradients give stops.
export const ACCENT_THEMES = Object.freeze({
  cyan: { accent: "#29d9e6", line: "#1c4a52", bg: "#08222a", ink: "#04212a", neg: "#e06a90" },
  green: { accent: "#35e07a", line: "#2a4a38", bg: "#0f1a14", ink: "#06210f" },
  lavender: { accent: "#a98fd6", line: "#3a2f55", bg: "#161028", ink: "#1a1030" },
  amber: { accent: "#e0b020", line: "#4a3a12", bg: "#221903", ink: "#201700" },
  rose: { accent: "#e06a90", line: "#4a2030", bg: "#220a12", ink: "#200810" },
  rainbow: { stops: ["#ffadad", "#ffd6a5", "#fdffb6", "#caffbf", "#9bf6ff", "#a0c4ff", "#bdb2ff", "#ffc6ff", "#fffffc"] },
  meadow: { stops: ["#d9ed92", "#b5e48c", "#99d98c", "#76c893", "#52b69a", "#34a0a4", "#168aad", "#1a759f", "#1e6091", "#184e77"] },
  aurora: { stops: ["#7400b8", "#6930c3", "#5e60ce", "#5390d9", "#4ea8de", "#48bfe3", "#56cfe1", "#64dfdf", "#72efdd", "#80ffdb"] },
  dream: { stops: ["#ffcbf2", "#f3c4fb", "#ecbcfd", "#e5b3fe", "#e2afff", "#deaaff", "#d8bbff", "#d0d1ff", "#c8e7ff", "#c0fdff"] },
  sunset: { stops: ["#ff7b00", "#ff8800", "#ff9500", "#ffa200", "#ffaa00", "#ffb700", "#ffc300", "#ffd000", "#ffdd00", "#ffea00"] },
  cascade: { stops: ["#2d00f7", "#6a00f4", "#8900f2", "#a100f2", "#b100e8", "#bc00dd", "#d100d1", "#db00b6", "#e500a4", "#f20089"] },
  magenta: { stops: ["#b7094c", "#a01a58", "#892b64", "#723c70", "#5c4d7d", "#455e89", "#2e6f95", "#1780a1", "#0091ad"] },
  summer: { stops: ["#ff69eb", "#ff86c8", "#ffa3a5", "#ffbf81", "#ffdc5e"] },
  spring: { stops: ["#007f5f", "#2b9348", "#55a630", "#80b918", "#aacc00", "#bfd200", "#d4d700", "#dddf00", "#eeef20", "#ffff3f"] },
});

// Own keys only: a stored value such as "constructor" must not pass for a theme.
export function isAccentKey(key) {
  return typeof key === "string" && Object.hasOwn(ACCENT_THEMES, key);
}

export function parseHex(text) {
  const match = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(text ?? "").trim());
  if (!match) return null;
  let hex = match[1];
  if (hex.length === 3) hex = hex.split("").map((c) => c + c).join("");
  const n = parseInt(hex, 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

// Hue in degrees, saturation and lightness in 0..1.
export function rgbToHsl({ r, g, b }) {
  const R = r / 255;
  const G = g / 255;
  const B = b / 255;
  const max = Math.max(R, G, B);
  const min = Math.min(R, G, B);
  const l = (max + min) / 2;
  const d = max - min;
  if (d === 0) return { h: 0, s: 0, l };
  const s = d / (1 - Math.abs(2 * l - 1));
  let h;
  if (max === R) h = ((G - B) / d) % 6;
  else if (max === G) h = (B - R) / d + 2;
  else h = (R - G) / d + 4;
  h *= 60;
  if (h < 0) h += 360;
  return { h, s, l };
}

export function hslToHex(h, s, l) {
  const hue = ((h % 360) + 360) % 360;
  const c = (1 - Math.abs(2 * l - 1)) * s;
  const x = c * (1 - Math.abs(((hue / 60) % 2) - 1));
  const m = l - c / 2;
  const [r, g, b] =
    hue < 60 ? [c, x, 0] : hue < 120 ? [x, c, 0] : hue < 180 ? [0, c, x] :
    hue < 240 ? [0, x, c] : hue < 300 ? [x, 0, c] : [c, 0, x];
  const channel = (v) => Math.round(Math.min(1, Math.max(0, v + m)) * 255).toString(16).padStart(2, "0");
  return "#" + channel(r) + channel(g) + channel(b);
}

export function hexToHsl(text) {
  const rgb = parseHex(text);
  return rgb ? rgbToHsl(rgb) : { ...FALLBACK_HSL };
}

function readableHex(text) {
  return parseHex(text) ? String(text).trim() : hslToHex(FALLBACK_HSL.h, FALLBACK_HSL.s, FALLBACK_HSL.l);
}

// WCAG relative luminance of an sRGB colour.
export function relativeLuminance(text) {
  const rgb = parseHex(readableHex(text));
  const linear = (v) => {
    const c = v / 255;
    return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(rgb.r) + 0.7152 * linear(rgb.g) + 0.0722 * linear(rgb.b);
}

export function contrastOnGround(colour, ground = WHITE_GROUND) {
  return (relativeLuminance(ground) + 0.05) / (relativeLuminance(colour) + 0.05);
}

// Darkens a colour until it reads on the white theme's ground, keeping its hue.
export function correctContrast(colour, ground = WHITE_GROUND, minimum = MIN_CONTRAST) {
  const source = readableHex(colour);
  if (contrastOnGround(source, ground) >= minimum) return source;
  const { h, s, l } = hexToHsl(source);
  const saturation = Math.max(s, CORRECTED_MIN_SATURATION);
  let low = 0;
  let high = l;
  let best = 0;
  for (let i = 0; i < CONTRAST_BISECT_STEPS; ++i) {
    const mid = (low + high) / 2;
    if (contrastOnGround(hslToHex(h, saturation, mid), ground) >= minimum) {
      best = mid;
      low = mid;
    } else {
      high = mid;
    }
  }
  return hslToHex(h, saturation, best);
}

export function complement(colour) {
  const { h, s, l } = hexToHsl(colour);
  return hslToHex(h + 180, s, l);
}

export function darkTones(base) {
  const { h } = hexToHsl(base);
  return { line: hslToHex(h, 0.30, 0.245), bg: hslToHex(h, 0.55, 0.090), ink: hslToHex(h, 0.60, 0.075) };
}

export function lightTones(base) {
  const { h } = hexToHsl(base);
  return {
    accent: correctContrast(base),
    line: hslToHex(h, 0.40, 0.80),
    bg: hslToHex(h, 0.45, 0.94),
    ink: hslToHex(h, 0.40, 0.97),
  };
}

export function rgbText(colour) {
  const rgb = parseHex(colour);
  return rgb ? `${rgb.r},${rgb.g},${rgb.b}` : FALLBACK_RGB_TEXT;
}

// Everything an accent application sets and announces, for one theme key and page theme.
export function accentPalette(key, { defaultKey, white = false } = {}) {
  const chosen = isAccentKey(key) ? key : defaultKey;
  const theme = ACCENT_THEMES[chosen];
  const stops = theme.stops ? [...theme.stops] : [theme.accent];
  const base = theme.accent || theme.stops[0];
  const neg = theme.neg || (theme.stops ? theme.stops[theme.stops.length - 1] : complement(base));

  let tones;
  let negApplied;
  if (white) {
    tones = lightTones(base);
    negApplied = correctContrast(neg);
  } else {
    const derived = darkTones(base);
    tones = { accent: base, line: theme.line || derived.line, bg: theme.bg || derived.bg, ink: theme.ink || derived.ink };
    negApplied = neg;
  }

  return {
    key: chosen,
    isDefault: chosen === defaultKey,
    stops,
    accent: base,
    applied: tones.accent,
    neg: negApplied,
    white,
    tokens: {
      "--accent": tones.accent,
      "--accent-line": tones.line,
      "--accent-bg": tones.bg,
      "--accent-ink": tones.ink,
      "--accent-neg": negApplied,
      "--accent-rgb": rgbText(tones.accent),
    },
  };
}

export function swatchFill(key) {
  if (!isAccentKey(key)) return "";
  const theme = ACCENT_THEMES[key];
  return theme.stops ? `linear-gradient(135deg, ${theme.stops.join(", ")})` : theme.accent;
}
