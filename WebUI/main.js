// The page's main module: turns the annotated markup into live controls bound to the plug-in's
// parameters, formats values, draws the envelope preview, drives the meters and wires undo/redo,
// the auto gain switch and the settings overlay. It talks to the plug-in only through "juce.js".
import { getComboBoxState, getNativeFunction, getSliderState, getToggleState } from './juce.js';
import * as kit from './kit.js';
import './keyfocus.js';

// ---------------------------------------------------------------------------------------------
// Pure functions: formats and mappings, kept apart from the DOM so tests can call them.

const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const clamp01 = (v) => clamp(v, 0, 1);
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// Vertical drag distance for the full range, in pixels; Shift gives fine mode.
export const DRAG_SPAN_PX = 200;
export const FINE_SPAN_PX = 700;
// The wheel is ten times gentler than a drag: a 100 px notch moves 5 % (fine: about 1.4 %).
export const WHEEL_SPAN_PX = 2000;
export const FINE_WHEEL_SPAN_PX = 7000;
// A wheel gesture ends after this pause, so the host records one automation gesture per burst.
export const WHEEL_GESTURE_MS = 400;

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

// Normalised value while dragging: moving up raises it.
export function dragNormalised(startValue, pressY, currentY, fine) {
  return clamp01(startValue + (pressY - currentY) / (fine ? FINE_SPAN_PX : DRAG_SPAN_PX));
}

// Normalised change for one wheel event (deltaY in pixels, positive = towards the user).
export function wheelStep(deltaPx, fine) {
  return -deltaPx / (fine ? FINE_WHEEL_SPAN_PX : WHEEL_SPAN_PX);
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

// ---------------------------------------------------------------------------------------------
// Envelope preview geometry (pure).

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

// ---------------------------------------------------------------------------------------------
// Bridge access. "juce.js" installs a placeholder bridge when the page is opened outside the
// plug-in; calls through it never settle, so functions the plug-in does not list are replaced.

const juce = window.__JUCE__;
const initData = (juce && juce.initialisationData) || {};
const hasBridge = Array.isArray(initData.__juce__platform) && initData.__juce__platform.length > 0;

function nativeFunction(name) {
  try {
    if (hasBridge && initData.__juce__functions.includes(name)) return getNativeFunction(name);
  } catch (e) {
    // fall through to the substitute
  }
  return () => Promise.resolve(undefined);
}

function onEvent(name, handler) {
  if (!hasBridge) return;
  window.__JUCE__.backend.addEventListener(name, (payload) => {
    if (payload && typeof payload === 'object') handler(payload);
  });
}

function emitEvent(name, payload) {
  if (hasBridge) window.__JUCE__.backend.emitEvent(name, payload);
}

const native = {
  undoMark: nativeFunction('undoMark'),
  undo: nativeFunction('undo'),
  redo: nativeFunction('redo'),
  getUndoState: nativeFunction('getUndoState'),
  getBuildInfo: nativeFunction('getBuildInfo'),
};

// Repaints UNDO and REDO from an undo state; wired once the buttons are found.
let paintUndo = () => {};
function refreshUndo() {
  call(native.getUndoState).then((s) => paintUndo(s));
}

function call(fn, ...args) {
  try {
    return Promise.resolve(fn(...args)).catch(() => undefined);
  } catch (e) {
    return Promise.resolve(undefined);
  }
}

// ---------------------------------------------------------------------------------------------
// Parameter state registry: one state object per parameter ID.

const registry = Object.create(null);

function enter(name, make) {
  if (!registry[name]) registry[name] = make(name);
  return registry[name];
}
const sliderState = (name) => enter(name, getSliderState);
const comboState = (name) => enter(name, getComboBoxState);
const toggleState = (name) => enter(name, getToggleState);

// Relays do not echo the page's own changes, so every copy of a control (and everything else
// that follows a parameter) hears about a local change through the state's own listeners.
function changed(state) {
  state.valueChangedEvent.callListeners();
}

function listen(state, fn) {
  state.valueChangedEvent.addListener(fn);
  state.propertiesChangedEvent.addListener(fn);
}

function normalisedOf(state) {
  return clamp01(finiteOr(state.getNormalisedValue(), 0));
}

function setNormalised(state, v) {
  state.setNormalisedValue(clamp01(v));
  changed(state);
}

function choiceIndexOf(state) {
  const count = choicesOf(state).length;
  return count > 0 ? clamp(state.getChoiceIndex(), 0, count - 1) : 0;
}

function choicesOf(state) {
  const choices = state.properties && state.properties.choices;
  return Array.isArray(choices) ? choices : [];
}

function setChoice(state, index) {
  state.setChoiceIndex(index);
  changed(state);
}

function setToggle(state, on) {
  state.setValue(on);
  changed(state);
}

// One host gesture around a jump, so the host records it as one automation step.
function setAsGesture(state, normalised) {
  state.sliderDragStarted();
  setNormalised(state, normalised);
  state.sliderDragEnded();
}

function resetState(state, name) {
  const verb = registry.verb_type;
  const neutral = neutralValue(name, verb ? choiceIndexOf(verb) : null);
  if (neutral === null || !state) return;
  setAsGesture(state, toNormalised(neutral, state.properties));
}

// The envelope preview's knots: the local envelope, or the engine's echo of it.
let envelope = envelopeKnots(DEFAULT_ENVELOPE);

window.Grb = window.Grb || {};
window.Grb.resetParam = (name, state) => resetState(state || registry[name], name);
window.Grb.envKnots = () => envelope.map((k) => ({ x: k.x, y: k.y, bias: k.bias }));

// ---------------------------------------------------------------------------------------------
// Dragging, fine mode and the wheel, shared by value boxes, faders and the ceiling bar.

function startDrag(el, state, event) {
  if (event.button !== 0) return;
  state.sliderDragStarted();
  try {
    el.setPointerCapture(event.pointerId);
  } catch (e) {
    // a synthetic pointer cannot be captured; the drag still works over the element
  }
  // Switching fine mode mid-drag re-anchors at the last point seen, so the value never jumps.
  let pressY = event.clientY;
  let lastY = pressY;
  let startValue = normalisedOf(state);
  let fine = event.shiftKey;

  const move = (e) => {
    if (e.shiftKey !== fine) {
      fine = e.shiftKey;
      pressY = lastY;
      startValue = normalisedOf(state);
    }
    lastY = e.clientY;
    setNormalised(state, dragNormalised(startValue, pressY, e.clientY, fine));
  };
  // A capture lost without a release (the control hidden mid-drag) still ends the gesture,
  // so the host never keeps a parameter touched.
  const endEvents = ['pointerup', 'pointercancel', 'lostpointercapture'];
  const end = (e) => {
    el.removeEventListener('pointermove', move);
    for (const type of endEvents) el.removeEventListener(type, end);
    try {
      el.releasePointerCapture(e.pointerId);
    } catch (err) {
      // capture already gone
    }
    state.sliderDragEnded();
  };
  el.addEventListener('pointermove', move);
  for (const type of endEvents) el.addEventListener(type, end);
}

// A wheel burst is one host gesture and, like a press, starts with an undo point.
function bindWheel(el, state) {
  let timer = 0;
  el.addEventListener('wheel', (e) => {
    // Ctrl or Cmd with the wheel is a pinch on a touchpad: never a value change.
    if (e.ctrlKey || e.metaKey) return;
    const pixels = e.deltaMode === 1 ? 16 : e.deltaMode === 2 ? DRAG_SPAN_PX : 1;
    // With Shift held some systems turn the vertical wheel into a horizontal one.
    const delta = (e.deltaY || (e.shiftKey ? e.deltaX : 0)) * pixels;
    if (!delta) return;
    e.preventDefault();
    if (!timer) {
      call(native.undoMark);
      state.sliderDragStarted();
    } else clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      state.sliderDragEnded();
      refreshUndo();
    }, WHEEL_GESTURE_MS);
    setNormalised(state, normalisedOf(state) + wheelStep(delta, e.shiftKey));
  }, { passive: false });
}

function bindSliderInput(el, state, name, withReset) {
  el.addEventListener('pointerdown', (e) => startDrag(el, state, e));
  bindWheel(el, state);
  if (withReset) el.addEventListener('dblclick', () => resetState(state, name));
}

// ---------------------------------------------------------------------------------------------
// Control builders.

function buildSegment(el) {
  const state = comboState(el.dataset.param);
  const shorts = el.dataset.short ? el.dataset.short.split(',') : [];
  let cells = [];

  const rebuild = () => {
    const choices = choicesOf(state);
    el.replaceChildren();
    cells = [];
    for (const index of cellOrder(el.dataset.order, choices.length)) {
      const cell = document.createElement('span');
      cell.className = 'cell';
      const text = String(choices[index]);
      cell.textContent = shorts[index] !== undefined && shorts[index].trim() !== '' ? shorts[index].trim() : text;
      cell.title = text;
      cell.addEventListener('click', () => setChoice(state, index));
      cells[index] = cell;
      el.appendChild(cell);
    }
  };
  const render = () => {
    if (cells.filter(Boolean).length !== choicesOf(state).length) rebuild();
    const selected = choiceIndexOf(state);
    cells.forEach((cell, i) => cell && cell.classList.toggle('on', i === selected));
  };
  listen(state, render);
  render();
}

function buildDropdown(el) {
  const state = comboState(el.dataset.param);
  let items = [];
  let label = null;

  const rebuild = () => {
    el.replaceChildren();
    const button = document.createElement('div');
    button.className = 'ddbtn';
    label = document.createElement('span');
    label.className = 'ddtext';
    const caret = document.createElement('span');
    caret.className = 'ddcaret';
    caret.textContent = '\u25BE';
    button.append(label, caret);
    button.addEventListener('click', () => el.classList.toggle('open'));

    const list = document.createElement('div');
    list.className = 'ddlist';
    items = choicesOf(state).map((choice, index) => {
      const item = document.createElement('div');
      item.className = 'dditem';
      item.textContent = String(choice);
      item.title = String(choice);
      item.addEventListener('click', () => {
        setChoice(state, index);
        el.classList.remove('open');
      });
      list.appendChild(item);
      return item;
    });
    el.append(button, list);
  };
  const render = () => {
    const choices = choicesOf(state);
    const selected = choiceIndexOf(state);
    label.textContent = choices.length > 0 ? String(choices[selected]) : '--';
    items.forEach((item, i) => item.classList.toggle('on', i === selected));
  };

  rebuild();
  render();
  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => {
    rebuild();
    render();
  });
  document.addEventListener('pointerdown', (e) => {
    if (el.classList.contains('open') && !el.contains(e.target)) el.classList.remove('open');
  }, true);
}

function buildValueBox(el) {
  const name = el.dataset.param;
  const state = sliderState(name);
  let number = el.querySelector('.vknum');
  if (!number) {
    number = document.createElement('span');
    number.className = 'vknum';
    number.textContent = '--';
    el.appendChild(number);
  }
  const render = () => {
    number.textContent = formatValue(state.getScaledValue(), el.dataset.unit);
  };
  listen(state, render);
  render();
  bindSliderInput(el, state, name, true);
}

function buildCycle(el) {
  const state = comboState(el.dataset.param);
  el.replaceChildren();
  const cell = document.createElement('span');
  cell.className = 'cell on';
  el.appendChild(cell);
  const render = () => {
    const choices = choicesOf(state);
    const text = choices.length > 0 ? String(choices[choiceIndexOf(state)]) : '--';
    cell.textContent = text;
    cell.title = text;
  };
  el.addEventListener('click', () => {
    const count = choicesOf(state).length;
    if (count > 0) setChoice(state, (choiceIndexOf(state) + 1) % count);
  });
  listen(state, render);
  render();
}

function buildToggle(el) {
  const state = toggleState(el.dataset.param);
  const render = () => el.classList.toggle('on', state.getValue() === true);
  el.addEventListener('click', () => setToggle(state, state.getValue() !== true));
  listen(state, render);
  render();
}

function buildFader(el) {
  const name = el.dataset.param;
  const state = sliderState(name);
  const parts = el.querySelectorAll('.vfill, .vhandle');
  const render = () => {
    const top = faderTop(normalisedOf(state));
    for (const part of parts) part.style.top = top;
  };
  listen(state, render);
  render();
  bindSliderInput(el, state, name, true);
}

function buildCeilingBar(el) {
  const on = toggleState(el.dataset.on);
  const ceiling = sliderState(el.dataset.ceil);
  const unit = el.dataset.unit || 'db0';
  const value = el.querySelector('.cb-val');
  const led = el.querySelector('.dotled, .cb-led');

  const render = () => {
    el.classList.toggle('off', on.getValue() !== true);
    if (value) value.textContent = formatValue(ceiling.getScaledValue(), unit);
  };
  el.addEventListener('pointerdown', (e) => {
    if (led && led.contains(e.target)) {
      if (e.button === 0) setToggle(on, on.getValue() !== true);
      return;
    }
    startDrag(el, ceiling, e);
  });
  bindWheel(el, ceiling);
  listen(on, render);
  listen(ceiling, render);
  render();
}

// Exactly one panel of a group visible, chosen by a combo box's choice index.
function bindPanelSwitch(selector, attribute, paramName) {
  const panels = document.querySelectorAll(selector);
  if (panels.length === 0) return;
  const state = comboState(paramName);
  const render = () => {
    const index = choiceIndexOf(state);
    for (const panel of panels) panel.classList.toggle('on', Number(panel.getAttribute(attribute)) === index);
  };
  listen(state, render);
  render();
}

function buildControls() {
  const each = (selector, build) => document.querySelectorAll(selector).forEach(build);
  each('[data-type="combo"]', buildSegment);
  each('[data-type="dropdown"]', buildDropdown);
  each('[data-type="valbox"]', buildValueBox);
  each('[data-type="cycle"]', buildCycle);
  each('[data-type="toggle"]', buildToggle);
  bindPanelSwitch('.eng-panel', 'data-src', 'src_type');
  bindPanelSwitch('.verb-panel', 'data-vt', 'verb_type');
  bindPanelSwitch('.noise-panel', 'data-nm', 'nz_mode');
  each('[data-type="vslider"]', buildFader);
  each('.ceilbar', buildCeilingBar);
}

// ---------------------------------------------------------------------------------------------
// Meters, level read-out, threshold mark, onset LED and clip indicator.

const ONSET_FLASH_MS = 150;

function bindMeters() {
  if (!hasBridge) return;
  const bars = [...document.querySelectorAll('[data-meter]')].map((el) => ({
    el,
    field: el.dataset.meter,
    property: el.dataset.axis === 'x' ? 'width' : 'height',
    shown: null,
  }));
  const readout = document.getElementById('inDbVal');
  const mark = document.getElementById('inThreshMark');
  const led = document.getElementById('onsetLed');
  const ceilBar = document.getElementById('ceilBar');
  const threshold = sliderState('env_thresh');
  let hold = { h: 0, until: 0 };
  let level = 0;
  let releaseTimer = 0;
  let lastOnset = null;
  let flashTimer = 0;

  // Meter events arrive 30 times a second: a write of an unchanged value still invalidates
  // style and layout, so every element is written only when its text changes.
  let markShown = null;
  let readoutShown = null;
  const placeMark = () => {
    const left = thresholdLeft(threshold.getScaledValue());
    if (mark && left !== markShown) {
      markShown = left;
      mark.style.left = left;
    }
  };
  listen(threshold, placeMark);
  placeMark();

  // A held peak above the level ends at its time whether or not another event comes.
  const showLevel = () => {
    hold = holdPeak(hold, level, performance.now());
    const text = levelText(hold.h);
    if (readout && text !== readoutShown) {
      readoutShown = text;
      readout.textContent = text;
    }
    clearTimeout(releaseTimer);
    if (hold.h > level) releaseTimer = setTimeout(showLevel, Math.max(0, hold.until - performance.now()));
  };

  onEvent('meter', (m) => {
    for (const bar of bars) {
      if (typeof m[bar.field] !== 'number') continue;
      const text = percentText(m[bar.field]);
      if (text === bar.shown) continue;
      bar.shown = text;
      bar.el.style[bar.property] = text;
    }
    level = finiteOr(m.in, 0);
    showLevel();
    if (led && m.onset !== undefined) {
      // The first count is only remembered: opening the editor must not flash.
      if (lastOnset !== null && m.onset !== lastOnset) {
        led.classList.add('hot');
        clearTimeout(flashTimer);
        flashTimer = setTimeout(() => led.classList.remove('hot'), ONSET_FLASH_MS);
      }
      lastOnset = m.onset;
    }
    if (ceilBar) ceilBar.classList.toggle('clipping', isClipping(m));
  });
}

// ---------------------------------------------------------------------------------------------
// Envelope preview: the local envelope (or the engine's echo of it), the last kick's silhouette,
// a relative ruler and the playhead. The static layers are redrawn only on real changes; the
// playhead moves by two attributes.

const SVG_NS = 'http://www.w3.org/2000/svg';
const ENVELOPE_PARAMS = { start: 'env_start', attack: 'env_atk', hold: 'env_hold', release: 'env_rel', curve: 'env_curve' };
const RULER_TICKS = 16;
const BEATS_EPSILON = 0.0001;

function svgElement(tag, attributes, parent) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) el.setAttribute(key, String(value));
  if (parent) parent.appendChild(el);
  return el;
}

function envelopeDefs(svg) {
  const defs = svgElement('defs', {}, svg);
  const gradient = svgElement('linearGradient', { id: 'msegSilFill', x1: 0, y1: 0, x2: 0, y2: 1 }, defs);
  svgElement('stop', { offset: 0, 'stop-color': 'currentColor', 'stop-opacity': 0.22 }, gradient);
  svgElement('stop', { offset: 1, 'stop-color': 'currentColor', 'stop-opacity': 0.05 }, gradient);
  const glow = svgElement('filter', { id: 'msegGlow', x: '-10%', y: '-30%', width: '120%', height: '160%' }, defs);
  svgElement('feGaussianBlur', { in: 'SourceGraphic', stdDeviation: 2.5, result: 'blur' }, glow);
  const merge = svgElement('feMerge', {}, glow);
  svgElement('feMergeNode', { in: 'blur' }, merge);
  svgElement('feMergeNode', { in: 'SourceGraphic' }, merge);
}

function drawRuler(group, W, H) {
  group.replaceChildren();
  const plot = plotHeight(H);
  const line = (x1, y1, x2, y2, opacity) =>
    svgElement('line', { x1, y1, x2, y2, stroke: 'currentColor', 'stroke-opacity': opacity, 'stroke-width': 1 }, group);
  svgElement('rect', { x: 0, y: plot, width: W, height: RULER_PX, fill: 'currentColor', 'fill-opacity': 0.06 }, group);
  line(0, plot + 0.5, W, plot + 0.5, 0.15);
  for (let i = 0; i < RULER_TICKS; ++i) {
    const x = Math.round((i / RULER_TICKS) * W) + 0.5;
    if (i % 4 === 0) {
      line(x, plot, x, plot + 13, 0.6);
      if (i > 0) line(x, 0, x, plot, 0.1);
      const label = svgElement('text', {
        x: x + 2, y: plot + 11, fill: 'currentColor', 'fill-opacity': 0.6, 'font-size': 9,
      }, group);
      label.style.fontFamily = 'var(--mono), monospace';
      label.textContent = String(i / 4 + 1);
    } else if (i % 2 === 0) {
      line(x, plot, x, plot + 7, 0.27);
    } else {
      line(x, plot, x, plot + 4, 0.15);
    }
  }
}

function drawSilhouette(group, trace, W, H) {
  group.replaceChildren();
  const points = silhouettePoints(trace, W, H);
  if (!points) return;
  const plot = plotHeight(H);
  const outline = points.map(([x, y], i) => (i === 0 ? 'M' : 'L') + x.toFixed(1) + ' ' + y.toFixed(1)).join('');
  svgElement('path', { d: outline + 'L' + W.toFixed(1) + ' ' + plot + 'L0 ' + plot + 'Z', fill: 'url(#msegSilFill)' }, group);
  svgElement('path', {
    d: outline, fill: 'none', stroke: 'currentColor', 'stroke-opacity': 0.5, 'stroke-width': 1.2,
    'stroke-linejoin': 'round', filter: 'url(#msegGlow)',
  }, group);
}

function envelopeLayers(svg) {
  svg.replaceChildren();
  envelopeDefs(svg);
  const ruler = svgElement('g', { class: 'envruler' }, svg);
  const silhouette = svgElement('g', { class: 'envsil' }, svg);
  const area = svgElement('path', { class: 'envfill', stroke: 'none' }, svg);
  area.style.fill = 'var(--accent)';
  area.style.fillOpacity = '0.05';
  const curve = svgElement('path', { class: 'envcurve', fill: 'none', 'stroke-width': 1.5, 'stroke-linejoin': 'round' }, svg);
  curve.style.stroke = 'var(--accent)';
  const playhead = svgElement('line', { class: 'envplayhead', 'stroke-width': 1.5, y1: 0 }, svg);
  playhead.style.stroke = 'var(--accent)';
  return { ruler, silhouette, area, curve, playhead };
}

// The local envelope follows the envelope boxes at once, without waiting for the engine.
function followEnvelopeParameters(redraw) {
  const states = Object.entries(ENVELOPE_PARAMS).map(([key, name]) => [key, sliderState(name)]);
  const follow = () => {
    const values = {};
    for (const [key, state] of states) values[key] = finiteOr(state.getScaledValue(), DEFAULT_ENVELOPE[key]);
    envelope = envelopeKnots(values);
    redraw();
  };
  for (const [, state] of states) state.valueChangedEvent.addListener(follow);
}

function buildEnvelopePreview() {
  const svg = document.getElementById('msegSvg');
  if (!svg) return;
  const beatsReadout = document.getElementById('beatsReadout');
  const layers = envelopeLayers(svg);
  let W = 0;
  let H = 0;
  let trace = null;
  let phase = 0;
  let beats = NaN;

  const drawn = () => W > 0 && H > 0;
  const drawCurve = () => {
    if (!drawn()) return;
    const d = curvePath(envelope, W, H);
    const plot = plotHeight(H);
    layers.curve.setAttribute('d', d);
    layers.area.setAttribute('d', d + 'L' + W.toFixed(1) + ' ' + plot + 'L0 ' + plot + 'Z');
  };
  const movePlayhead = () => {
    const x = (clamp01(phase) * W).toFixed(1);
    layers.playhead.setAttribute('x1', x);
    layers.playhead.setAttribute('x2', x);
  };
  const measure = () => {
    if (svg.clientWidth === W && svg.clientHeight === H) return;
    W = svg.clientWidth;
    H = svg.clientHeight;
    if (!drawn()) return;
    svg.setAttribute('viewBox', `0 0 ${W} ${H}`);
    drawRuler(layers.ruler, W, H);
    drawSilhouette(layers.silhouette, trace, W, H);
    drawCurve();
    layers.playhead.setAttribute('y2', plotHeight(H));
    movePlayhead();
  };

  followEnvelopeParameters(drawCurve);
  onEvent('msegState', (m) => {
    if (m.index !== 0 || !Array.isArray(m.knots) || m.knots.length === 0) return;
    envelope = knotsFromEngine(m.knots);
    drawCurve();
  });
  onEvent('viz', (m) => {
    trace = firstTrace(m);
    if (drawn()) drawSilhouette(layers.silhouette, trace, W, H);
  });
  onEvent('mseg', (m) => {
    const p = Array.isArray(m.phase) ? m.phase[0] : undefined;
    if (Number.isFinite(p) && p !== phase) {
      phase = p;
      if (drawn()) movePlayhead();
    }
    const b = Array.isArray(m.beats) ? m.beats[0] : undefined;
    if (Number.isFinite(b) && !(Math.abs(b - beats) <= BEATS_EPSILON)) {
      beats = b;
      if (beatsReadout) beatsReadout.textContent = b.toFixed(2) + ' beats';
    }
  });

  measure();
  requestAnimationFrame(measure);
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(svg);
  // The engine answers with its current knots, which may differ from the defaults drawn so far.
  emitEvent('msegPull', {});
}

// ---------------------------------------------------------------------------------------------
// Undo and redo. Every change the user makes starts with a pointer press, and the bridge keeps
// call order, so a mark taken at the press always precedes the change.

function bindUndo() {
  const undoButton = document.getElementById('pbUndo');
  const redoButton = document.getElementById('pbRedo');
  const paint = (s) => {
    if (undoButton) undoButton.disabled = !(s && s.canUndo === true);
    if (redoButton) redoButton.disabled = !(s && s.canRedo === true);
  };
  paintUndo = paint;
  paint(null);

  const plugin = document.querySelector('.plugin');
  if (plugin) {
    plugin.addEventListener('pointerdown', (e) => {
      if (e.target instanceof Element && e.target.closest('#pbUndo, #pbRedo')) return;
      call(native.undoMark);
    }, true);
    // The mark's own "undoState" comes before the change it guards, so after a first change
    // UNDO would stay disabled until the next press. Asking again once the gesture is over (on
    // the next turn, after the click that may carry the change) lets it light up at once. Keys
    // make changes too (Enter loads a preset in the browser), so their releases ask as well.
    const refreshLater = () => setTimeout(refreshUndo, 0);
    for (const type of ['pointerup', 'pointercancel', 'keyup']) plugin.addEventListener(type, refreshLater, true);
  }
  if (undoButton) undoButton.addEventListener('click', () => call(native.undo).then(paint));
  if (redoButton) redoButton.addEventListener('click', () => call(native.redo).then(paint));
  onEvent('undoState', paint);
  refreshUndo();
}

// ---------------------------------------------------------------------------------------------
// Auto gain switch. Switching it off holds the gain the leveler had reached, so nothing jumps.

function bindAutoGain() {
  const button = document.getElementById('pbGainAuto');
  if (!button) return;
  const auto = toggleState('rmb_auto');
  const held = sliderState('auto_hold_db');
  const zeroLabel = document.querySelector('.fs-ticks .zero');
  let autoDb = 0;

  onEvent('meter', (m) => {
    autoDb = finiteOr(m.autoDb, 0);
  });
  const writeHold = (gainDb) => setAsGesture(held, holdNormalised(gainDb));
  const paint = () => {
    const on = auto.getValue() === true;
    const heldDb = clamp(finiteOr(held.getScaledValue(), 0), -HOLD_LIMIT_DB, HOLD_LIMIT_DB);
    button.classList.toggle('on', on);
    button.classList.toggle('hold', !on && Math.abs(heldDb) > HOLD_SHOWN_DB);
    if (zeroLabel) zeroLabel.classList.toggle('live', on);
  };

  button.addEventListener('click', () => {
    const next = auto.getValue() !== true;
    if (!next) writeHold(autoDb);
    setToggle(auto, next);
  });
  // The double click's two clicks toggled twice already; it ends off and without a hold.
  button.addEventListener('dblclick', () => {
    writeHold(0);
    setToggle(auto, false);
  });
  listen(auto, paint);
  listen(held, paint);
  paint();
}

// ---------------------------------------------------------------------------------------------
// Settings overlay: the kit plus this page's two rows.

function choiceRow(id, label, param, cells, groupEnd) {
  const state = comboState(param);
  // An open overlay follows presets and automation too.
  listen(state, () => kit.repaintSettings());
  return {
    id,
    label,
    cells: cells.map(([cellLabel, value]) => ({ label: cellLabel, value: String(value) })),
    get: () => String(choiceIndexOf(state)),
    set: (value) => setChoice(state, Number(value)),
    groupEnd,
  };
}

function initKit() {
  kit.init({
    designW: 984,
    product: 'Grumbolt Lite',
    subtitle: 'TARVO /// AUDIO TOOLS · TECHNO RUMBLE',
    trigger: '#habitat',
    sizes: ['S', 'M'],
    defaultSize: 'S',
    accent: 'sunset',
    rows: [
      choiceRow('autoMeas', 'AUTO GAIN MEASURE', 'auto_meas', [['LOUDNESS', 2], ['ENERGY', 0], ['PEAK', 1]], false),
      choiceRow('clipOs', 'CLIP OVERSAMPLING', 'kick_clip_os', [['1X', 0], ['2X', 1], ['4X', 2], ['8X', 3]], true),
    ],
  });
  call(native.getBuildInfo).then((info) => {
    const text = versionText(info);
    if (text) kit.setVersion(text);
  });
}

// ---------------------------------------------------------------------------------------------

function start() {
  buildControls();
  bindMeters();
  buildEnvelopePreview();
  bindUndo();
  bindAutoGain();
  const shimmer = document.getElementById('shimmer');
  if (shimmer) shimmer.textContent = shimmerText();
  initKit();
}

start();
