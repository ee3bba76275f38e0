// The page's shared surface: discrete size steps with fit-to-window, the settings overlay,
// dark and white themes, contrast and density variants, and the accent colour system applied.
//
// The pure parts live in "sizes.js" and "palette.js". The bridge library is loaded lazily inside
// init: it touches `window` as soon as it is evaluated.
import { ACCENT_THEMES, accentPalette, isAccentKey, swatchFill } from './palette.js';
import {
  SCALE_STEPS, SIZE_KEYS, defaultScaleFor, fitScale, hostSize, offeredSizeKeys, storedScale,
} from './sizes.js';

const DEFAULT_DESIGN_W = 640;
// The zoom itself resizes .plugin and retriggers the observer; below this change the fit
// stops, otherwise sub-pixel noise keeps the surface trembling.
const FIT_DEAD_BAND = 0.0015;
const SIZE_MATCH = 0.001;
const LOW_DENSITY_DPR = 1.5;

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
