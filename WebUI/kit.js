// The page's shared surface: discrete size steps with fit-to-window, the settings overlay,
// dark and white themes, contrast and density variants, and the accent colour system.
//
// Everything computable without the DOM is an exported pure function, so tests can import this
// module anywhere. The bridge library is loaded lazily inside init for the same reason: it
// touches `window` as soon as it is evaluated.

export const SCALE_STEPS = Object.freeze({ S: 1.0, M: 1.3, L: 1.6, XL: 2.0 });

const SIZE_KEYS = Object.keys(SCALE_STEPS);
const DEFAULT_DESIGN_W = 640;
// The zoom itself resizes .plugin and retriggers the observer; below this change the fit
// stops, otherwise sub-pixel noise keeps the surface trembling.
const FIT_DEAD_BAND = 0.0015;
const SIZE_MATCH = 0.001;
const NEAREST_TIE_MARGIN = 1e-9;
const LOW_DENSITY_DPR = 1.5;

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

// ------------------------------------------------------------------------- size steps

// Offered size keys in S..XL order; unknown keys are dropped, and none left means all four.
export function offeredSizeKeys(keys) {
  const wanted = Array.isArray(keys) ? keys : [];
  const kept = SIZE_KEYS.filter((key) => wanted.includes(key));
  return kept.length > 0 ? kept : SIZE_KEYS.slice();
}

// Ties go to the smaller step: a later step wins only when clearly closer.
export function nearestStep(steps, value) {
  const sorted = [...steps].sort((a, b) => a - b);
  let best = sorted[0];
  for (const step of sorted.slice(1)) {
    if (Math.abs(step - value) < Math.abs(best - value) - NEAREST_TIE_MARGIN) best = step;
  }
  return best;
}

export function defaultScaleFor(keys, defaultSize) {
  if (keys.includes(defaultSize)) return SCALE_STEPS[defaultSize];
  return nearestStep(keys.map((key) => SCALE_STEPS[key]), SCALE_STEPS.M);
}

// The stored scale when it is usable, snapped to what is offered now.
export function storedScale(keys, value, fallback) {
  if (typeof value !== "number" || !Number.isFinite(value) || value <= 0) return fallback;
  return nearestStep(keys.map((key) => SCALE_STEPS[key]), value);
}

export function fitScale(userScale, innerW, innerH, designW, naturalH) {
  return Math.min(userScale, innerW / designW, innerH / naturalH);
}

export function hostSize(designW, naturalH, userScale) {
  return [Math.round(designW * userScale), Math.round(naturalH * userScale)];
}

// ------------------------------------------------------------------------- colour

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

// ------------------------------------------------------------------------- bridge

let bridge = null;

function nativeKnown(name) {
  const functions = globalThis.window?.__JUCE__?.initialisationData?.__juce__functions;
  return Array.isArray(functions) && functions.includes(name);
}

// Resolves with nothing when the page runs without the plug-in or the call fails.
async function callNative(name, ...args) {
  if (!nativeKnown(name)) return undefined;
  try {
    bridge ??= await import("./juce.js");
    return await bridge.getNativeFunction(name)(...args);
  } catch {
    return undefined;
  }
}

async function loadSettings() {
  const settings = await callNative("getUiSettings");
  return settings && typeof settings === "object" && !Array.isArray(settings) ? settings : {};
}

// ------------------------------------------------------------------------- kit state

const kit = {
  designW: DEFAULT_DESIGN_W,
  plugin: null,
  stage: null,
  overlay: null,
  panel: null,
  sizeKeys: SIZE_KEYS.slice(),
  defaultScale: SCALE_STEPS.S,
  userScale: SCALE_STEPS.S,
  appliedScale: NaN,
  settings: {},
  accentOn: false,
  defaultAccent: "",
  accent: "",
  rows: [],
  cells: { theme: [], contrast: [], size: [], swatches: [] },
  versionLine: null,
  versionText: "",
  fitPending: false,
};

function store(key, value) {
  kit.settings[key] = value;
  callNative("setUiSetting", key, value);
}

// ------------------------------------------------------------------------- scaling

function measure() {
  const rect = kit.plugin.getBoundingClientRect();
  const zoom = rect.width > 0 ? rect.width / kit.designW : 1;
  return { zoom, naturalH: Math.round(rect.height / zoom) };
}

function fit() {
  kit.fitPending = false;
  if (!kit.plugin) return;
  const { naturalH } = measure();
  if (naturalH < 1) return;
  const scale = fitScale(kit.userScale, window.innerWidth, window.innerHeight, kit.designW, naturalH);
  // A window with no area yet (a host still mapping it) would zoom to nothing and never recover.
  if (!(scale > 0) || !Number.isFinite(scale)) return;
  if (Math.abs(scale - kit.appliedScale) < FIT_DEAD_BAND) return;
  kit.appliedScale = scale;
  document.documentElement.style.setProperty("--uiscale", String(scale));
}

// Never fit inside the observer callback: the zoom change would feed straight back into it.
function scheduleFit() {
  if (kit.fitPending) return;
  kit.fitPending = true;
  requestAnimationFrame(fit);
}

function reportHostSize() {
  const { naturalH } = measure();
  if (naturalH < 1) return;
  const [width, height] = hostSize(kit.designW, naturalH, kit.userScale);
  callNative("setEditorSize", width, height);
}

function markSizeCells() {
  for (const cell of kit.cells.size) {
    cell.classList.toggle("on", Math.abs(Number(cell.dataset.value) - kit.userScale) < SIZE_MATCH);
  }
}

function chooseSize(step) {
  kit.userScale = step;
  fit();
  reportHostSize();
  markSizeCells();
  store("uiScale", step);
}

function watchDensity() {
  const apply = () => document.body.classList.toggle("lowdpi", (window.devicePixelRatio || 1) < LOW_DENSITY_DPR);
  let query = null;
  const rearm = () => {
    apply();
    query?.removeEventListener?.("change", rearm);
    query = window.matchMedia?.(`(resolution: ${window.devicePixelRatio || 1}dppx)`) ?? null;
    query?.addEventListener?.("change", rearm);
  };
  rearm();
  window.addEventListener("resize", apply);
}

// ------------------------------------------------------------------------- theme, contrast, accent

function markCells(cells, value) {
  for (const cell of cells) cell.classList.toggle("on", cell.dataset.value === value);
}

function setTheme(white, { save, reapplyAccent = true }) {
  document.body.classList.toggle("white", white);
  markCells(kit.cells.theme, white ? "white" : "dark");
  if (reapplyAccent) applyAccent(kit.accent, { save: false });
  if (save) store("theme", white ? "white" : "dark");
}

function setContrast(high, { save }) {
  document.body.classList.toggle("hc", high);
  markCells(kit.cells.contrast, high ? "high" : "normal");
  if (save) store("contrast", high ? "high" : "normal");
}

function applyAccent(key, { save }) {
  if (!kit.accentOn) return;
  const palette = accentPalette(key, { defaultKey: kit.defaultAccent, white: document.body.classList.contains("white") });
  kit.accent = palette.key;
  const rootStyle = document.documentElement.style;
  for (const [name, value] of Object.entries(palette.tokens)) rootStyle.setProperty(name, value);
  markCells(kit.cells.swatches, palette.key);
  if (save) store("accent", palette.key);
  const { tokens, ...detail } = palette;
  document.dispatchEvent(new CustomEvent("tarvo:accent", { detail }));
}

// Order matters: the accent derivation needs the theme, and white plus high contrast has its
// own rule that needs both classes. Nothing here writes back.
function applySettings(settings) {
  kit.userScale = storedScale(kit.sizeKeys, settings.uiScale, kit.userScale);
  markSizeCells();
  setTheme(settings.theme === "white", { save: false, reapplyAccent: false });
  applyAccent(isAccentKey(settings.accent) ? settings.accent : kit.defaultAccent, { save: false });
  setContrast(settings.contrast === "high", { save: false });
}

// ------------------------------------------------------------------------- overlay

function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function segRow(label, cells, onPick, { end = false } = {}) {
  const row = el("div", end ? "cfg-row end" : "cfg-row");
  row.append(el("span", "cfg-label", label));
  const value = el("div", "cfg-value");
  const seg = el("div", "seg cfg-seg");
  const built = cells.map(({ value: cellValue, label: cellLabel }) => {
    const cell = el("div", "cell", cellLabel);
    cell.dataset.value = String(cellValue);
    cell.setAttribute("role", "button");
    cell.addEventListener("click", () => onPick(cell.dataset.value));
    seg.append(cell);
    return cell;
  });
  value.append(seg);
  row.append(value);
  return { row, cells: built };
}

function swatchRow() {
  const row = el("div", "cfg-row");
  row.append(el("span", "cfg-label", "ACCENT COLOR"));
  const value = el("div", "cfg-value cfg-swatches");
  const keys = [kit.defaultAccent, ...Object.keys(ACCENT_THEMES).filter((key) => key !== kit.defaultAccent)];
  for (const key of keys) {
    const theme = ACCENT_THEMES[key];
    const swatch = el("button", "swatch");
    swatch.type = "button";
    swatch.title = key.toUpperCase();
    swatch.dataset.value = key;
    swatch.style.setProperty("--sw", swatchFill(key));
    swatch.style.setProperty("--ring", theme.accent || theme.stops[0]);
    swatch.addEventListener("click", () => applyAccent(key, { save: true }));
    value.append(swatch);
    kit.cells.swatches.push(swatch);
  }
  row.append(value);
  return row;
}

// A page row: its cells carry values as text; the setter gets the picked value, the getter
// tells which cell is current.
function pageRow(def) {
  const entry = { def, row: null, cells: [] };
  const pick = (value) => {
    try { def.set?.(String(value)); } catch { /* the repaint below shows what really holds */ }
    paintRow(entry);
  };
  const { row, cells } = segRow(String(def.label ?? ""), def.cells ?? [], pick, { end: Boolean(def.groupEnd) });
  if (def.id) row.dataset.row = String(def.id);
  entry.row = row;
  entry.cells = cells;
  return entry;
}

function paintRow(entry) {
  let current;
  try { current = String(entry.def.get?.()); } catch { current = undefined; }
  markCells(entry.cells, current);
}

function buildOverlay(options) {
  const overlay = el("div", "cfg-backdrop");
  const panel = el("div", "cfg-panel");
  panel.setAttribute("role", "dialog");

  const head = el("div", "cfg-head");
  const close = el("button", "cfg-close", "\u00d7");
  close.type = "button";
  close.title = "Close";
  close.addEventListener("click", closeOverlay);
  head.append(el("span", "cfg-title", String(options.product ?? "").toUpperCase()), el("span", "cfg-sub", "SETTINGS"),
    el("span", "cfg-fill"), close);

  const rows = el("div", "cfg-rows");
  const theme = segRow("THEME", [{ value: "dark", label: "DARK" }, { value: "white", label: "WHITE" }],
    (value) => setTheme(value === "white", { save: true }));
  kit.cells.theme = theme.cells;
  rows.append(theme.row);
  if (kit.accentOn) rows.append(swatchRow());
  const contrast = segRow("CONTRAST", [{ value: "normal", label: "NORMAL" }, { value: "high", label: "HIGH" }],
    (value) => setContrast(value === "high", { save: true }));
  kit.cells.contrast = contrast.cells;
  rows.append(contrast.row);
  const size = segRow("UI SIZE", kit.sizeKeys.map((key) => ({ value: SCALE_STEPS[key], label: key })),
    (value) => chooseSize(Number(value)), { end: true });
  kit.cells.size = size.cells;
  rows.append(size.row);

  kit.rows = (Array.isArray(options.rows) ? options.rows : []).map(pageRow);
  for (const entry of kit.rows) rows.append(entry.row);

  const foot = el("div", "cfg-foot");
  foot.append(el("span", "cfg-subtitle", String(options.subtitle ?? "").toUpperCase()));
  kit.versionLine = el("span", "cfg-version");
  foot.append(kit.versionLine);

  panel.append(head, rows, foot);
  overlay.append(panel);
  overlay.addEventListener("click", (e) => { if (e.target === overlay) closeOverlay(); });
  kit.plugin.append(overlay);
  kit.overlay = overlay;
  kit.panel = panel;
  showVersion();
}

function isOverlayOpen() {
  return kit.overlay?.classList.contains("open") ?? false;
}

function openOverlay() {
  markSizeCells();
  repaintSettings();
  kit.overlay.classList.add("open");
}

function closeOverlay() {
  kit.overlay?.classList.remove("open");
}

function wireOverlay(trigger) {
  const target = typeof trigger === "string" ? document.querySelector(trigger) : trigger;
  target?.addEventListener?.("click", (e) => {
    e.stopPropagation();
    if (isOverlayOpen()) closeOverlay();
    else openOverlay();
  });
  window.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && isOverlayOpen()) closeOverlay();
  }, true);
}

function showVersion() {
  if (!kit.versionLine) return;
  kit.versionLine.textContent = kit.versionText;
  kit.versionLine.hidden = kit.versionText === "";
}

// ------------------------------------------------------------------------- public

export function setVersion(text) {
  kit.versionText = text == null ? "" : String(text);
  showVersion();
}

export function repaintSettings() {
  for (const entry of kit.rows) paintRow(entry);
}

export function init(options = {}) {
  kit.designW = Number(options.designW) > 0 ? Number(options.designW) : DEFAULT_DESIGN_W;
  kit.plugin = document.querySelector(".plugin");
  kit.stage = document.querySelector(".stage");
  if (!kit.plugin) return;

  kit.sizeKeys = offeredSizeKeys(options.sizes);
  kit.defaultScale = defaultScaleFor(kit.sizeKeys, options.defaultSize);
  kit.userScale = kit.defaultScale;
  kit.accentOn = isAccentKey(options.accent);
  kit.defaultAccent = kit.accentOn ? options.accent : "";
  kit.accent = kit.defaultAccent;

  buildOverlay(options);
  wireOverlay(options.trigger);
  markSizeCells();
  markCells(kit.cells.theme, "dark");
  markCells(kit.cells.contrast, "normal");
  applyAccent(kit.defaultAccent, { save: false });
  repaintSettings();

  if (typeof ResizeObserver === "function") new ResizeObserver(scheduleFit).observe(kit.plugin);
  window.addEventListener("resize", scheduleFit);
  fit();
  watchDensity();

  const fontsReady = document.fonts?.ready ?? Promise.resolve();
  fontsReady.catch(() => {}).then(loadSettings).then((settings) => {
    kit.settings = settings;
    applySettings(settings);
    requestAnimationFrame(() => {
      fit();
      reportHostSize();
      document.documentElement.classList.remove("boot");
    });
  });
}
