// The filter column's orb: the ring is the high cut's knob, and inside its window the rumble's
// bass spectrum (tapped behind the filter) is drawn with curtains over what the cuts remove.
// The ring and curtains follow parameter events; only the spectrum uses the frame loop, and only
// while it moves.
import { getSliderState } from './juce.js';
import { onFrame, wake } from './frames.js';
import { bindDrag } from './drag.js';
import { createBox, markBox } from './damage.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const clamp01 = (v) => clamp(v, 0, 1);
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// ---------------------------------------------------------------------------------------------
// Ring knob geometry, shared with the engine orb (both rings are the same instrument).

export const RING = {
  cx: 120,
  cy: 120,
  radius: 104,
  startDeg: 210,
  sweepDeg: 300,
  ticks: 21,
  tickInner: 108,
  tickOuter: 114,
  pointerInner: 88,
  pointerOuter: 100,
};
const MIN_ARC_DEG = 0.01;

// A point at `deg` clockwise from 12 o'clock.
export function polar(deg, r) {
  const a = (deg * Math.PI) / 180;
  return [RING.cx + r * Math.sin(a), RING.cy - r * Math.cos(a)];
}

const fmt = (v) => (Math.round(v * 100) / 100).toString();

// The knob's end angle for a normalised value.
export function ringAngle(normalised) {
  return RING.startDeg + RING.sweepDeg * clamp01(finiteOr(normalised, 0));
}

// Path of the arc from the start angle to `endDeg` on the ring's radius.
export function arcPath(endDeg, startDeg = RING.startDeg) {
  const end = Math.max(endDeg, startDeg + MIN_ARC_DEG);
  const [x0, y0] = polar(startDeg, RING.radius);
  const [x1, y1] = polar(end, RING.radius);
  const large = end - startDeg > 180 ? 1 : 0;
  return `M${fmt(x0)} ${fmt(y0)}A${RING.radius} ${RING.radius} 0 ${large} 1 ${fmt(x1)} ${fmt(y1)}`;
}

export function pointerLine(normalised) {
  const deg = ringAngle(normalised);
  const [x1, y1] = polar(deg, RING.pointerInner);
  const [x2, y2] = polar(deg, RING.pointerOuter);
  return { x1: fmt(x1), y1: fmt(y1), x2: fmt(x2), y2: fmt(y2) };
}

export function svgElement(tag, attributes, parent) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) el.setAttribute(key, String(value));
  if (parent) parent.appendChild(el);
  return el;
}

// Ticks, track, value arc and pointer, appended to `svg`; returns the two moving parts.
export function buildRing(svg) {
  const ticks = svgElement('g', { class: 'ring-ticks', stroke: 'var(--line2)', 'stroke-width': 1 }, svg);
  const step = RING.sweepDeg / (RING.ticks - 1);
  for (let i = 0; i < RING.ticks; ++i) {
    const [x1, y1] = polar(RING.startDeg + i * step, RING.tickInner);
    const [x2, y2] = polar(RING.startDeg + i * step, RING.tickOuter);
    svgElement('line', { x1: fmt(x1), y1: fmt(y1), x2: fmt(x2), y2: fmt(y2) }, ticks);
  }
  svgElement('path', {
    class: 'ring-track', d: arcPath(RING.startDeg + RING.sweepDeg), fill: 'none',
    stroke: 'var(--line2)', 'stroke-width': 2,
  }, svg);
  const arc = svgElement('path', {
    class: 'ring-value', d: arcPath(RING.startDeg), fill: 'none', stroke: 'var(--accent)',
    'stroke-width': 2, 'stroke-linecap': 'round',
  }, svg);
  const pointer = svgElement('line', {
    class: 'ring-pointer', stroke: 'var(--ink)', 'stroke-width': 1.5, 'stroke-linecap': 'round',
    ...pointerLine(0),
  }, svg);
  return { arc, pointer };
}

export function paintRing(parts, normalised) {
  parts.arc.setAttribute('d', arcPath(ringAngle(normalised)));
  for (const [key, value] of Object.entries(pointerLine(normalised))) parts.pointer.setAttribute(key, value);
}

// A read-out as number and unit: the unit is set smaller beside the number.
export function setReadout(el, text) {
  const cut = text.lastIndexOf(' ');
  const number = cut > 0 ? text.slice(0, cut) : text;
  const unit = cut > 0 ? text.slice(cut) : '';
  el.textContent = '';
  el.append(number);
  if (unit) {
    const small = document.createElement('span');
    small.className = 'orb-unit';
    small.textContent = unit;
    el.append(small);
  }
}

// A ring drags like every other control; the engine orb still takes it from here.
export { bindDrag as bindRingDrag } from './drag.js';

// ---------------------------------------------------------------------------------------------
// Spectrum and curtain geometry (pure).

export const BINS = 48;
export const F_LOW = 20;
export const F_HIGH = 800;
export const FIELD = { x0: 36, width: 168, baseline: 158, height: 92 };
export const CURTAIN = { x0: 30, x1: 210, y: 30, height: 180 };
export const WINDOW_RADIUS = 88;
// The spectrum's repaint box, in from each side of the orb: the window the curve is clipped to
// (RING.cx - WINDOW_RADIUS of the 2 * RING.cx wide view, 13.3 %) less a pixel of antialiasing.
export const SPECTRUM_BOX_INSET = '12%';
export const ATTACK_S = 0.03;
export const RELEASE_S = 0.2;
export const SETTLE = 0.0005;

export function freqX(f) {
  const t = Math.log(finiteOr(f, F_LOW) / F_LOW) / Math.log(F_HIGH / F_LOW);
  return FIELD.x0 + FIELD.width * clamp01(Number.isFinite(t) ? t : 0);
}

export function binX(i) {
  return FIELD.x0 + (FIELD.width * i) / (BINS - 1);
}

// Left and right curtains and the cut line for the two cut frequencies. A cut at or beyond the
// end of the axis removes nothing shown, so its curtain parks at the window's edge with no width;
// the cut line stays at the end of the axis, inside the window, where it can still be seen.
export function curtains(lowCutHz, highCutHz) {
  const lowHz = clamp(finiteOr(lowCutHz, F_LOW), 1, F_HIGH);
  const highHz = clamp(finiteOr(highCutHz, F_HIGH), 1, F_HIGH);
  const lo = lowHz <= F_LOW ? CURTAIN.x0 : lowHz >= F_HIGH ? CURTAIN.x1 : freqX(lowHz);
  const hi = highHz >= F_HIGH ? CURTAIN.x1 : freqX(highHz);
  return {
    left: { x: CURTAIN.x0, width: Math.max(0, lo - CURTAIN.x0) },
    right: { x: hi, width: Math.max(0, CURTAIN.x1 - hi) },
    lineX: freqX(highHz),
  };
}

// The high cut's read-out text.
export function cutoffText(f) {
  const v = finiteOr(f, 0);
  return v >= 1000 ? (v / 1000).toFixed(1) + ' kHz' : Math.round(v) + ' Hz';
}

// The "fft" payload's bins as display targets: numbers clamped to 0..1, anything else 0.
export function readBins(bins, target) {
  if (!Array.isArray(bins)) return;
  const n = Math.min(BINS, bins.length);
  for (let i = 0; i < n; ++i) {
    const v = Number(bins[i]);
    target[i] = Number.isFinite(v) ? clamp01(v) : 0;
  }
}

// One smoothing step towards the targets; returns the largest change. A step smaller than the
// settle threshold lands on the target instead, so a curve comes to rest exactly on the data.
export function smoothBins(values, target, dt) {
  const kUp = 1 - Math.exp(-dt / ATTACK_S);
  const kDown = 1 - Math.exp(-dt / RELEASE_S);
  let largest = 0;
  for (let i = 0; i < values.length; ++i) {
    const gap = target[i] - values[i];
    let delta = gap * (gap > 0 ? kUp : kDown);
    if (Math.abs(delta) < SETTLE && dt > 0) delta = gap;
    values[i] += delta;
    largest = Math.max(largest, Math.abs(delta));
  }
  return largest;
}

const binY = (v) => (FIELD.baseline - FIELD.height * v).toFixed(1);

export function spectrumPaths(values) {
  let line = '';
  for (let i = 0; i < values.length; ++i) line += (i ? 'L' : 'M') + binX(i).toFixed(1) + ' ' + binY(values[i]);
  const right = FIELD.x0 + FIELD.width;
  const area = `M${FIELD.x0} ${FIELD.baseline}L${line.slice(1)}L${right} ${FIELD.baseline}Z`;
  return { area, line };
}

// ---------------------------------------------------------------------------------------------
// The live orb.

function build(svg) {
  svgElement('defs', {}, svg).innerHTML =
    `<clipPath id="fvClip"><circle cx="${RING.cx}" cy="${RING.cy}" r="${WINDOW_RADIUS}"/></clipPath>`;
  svgElement('circle', {
    class: 'fv-window', cx: RING.cx, cy: RING.cy, r: WINDOW_RADIUS, fill: 'none',
    stroke: 'var(--fv-line)', 'stroke-width': 1,
  }, svg);
  const inside = svgElement('g', { 'clip-path': 'url(#fvClip)' }, svg);
  for (const y of [96, 128]) {
    svgElement('line', { x1: 30, x2: 210, y1: y, y2: y, stroke: 'var(--fv-grid)', 'stroke-width': 1 }, inside);
  }
  const flat = spectrumPaths(new Array(BINS).fill(0));
  const area = svgElement('path', { class: 'fv-area', d: flat.area, fill: 'var(--fv-area)', opacity: 0.07 }, inside);
  const line = svgElement('path', {
    class: 'fv-curve', d: flat.line, fill: 'none', stroke: 'var(--fv-curve)', opacity: 0.5,
    'stroke-width': 1.2, 'stroke-linejoin': 'round',
  }, inside);
  const curtain = { y: CURTAIN.y, height: CURTAIN.height, fill: 'var(--bg)', opacity: 0.55 };
  const left = svgElement('rect', { class: 'fv-lo', x: CURTAIN.x0, width: 0, ...curtain }, inside);
  const right = svgElement('rect', { class: 'fv-hi', x: CURTAIN.x1, width: 0, ...curtain }, inside);
  const cut = svgElement('line', { class: 'fv-cut', y1: 66, y2: 158, stroke: 'var(--accent)', 'stroke-width': 1 }, inside);
  const ring = buildRing(svg);
  return { area, line, left, right, cut, ring };
}

// The ring, its read-out and the curtains follow the two cut parameters.
function bindCuts(svg, parts) {
  const readout = document.getElementById('fltHcVal');
  const cutoff = getSliderState('flt_cutoff');
  const lowCut = getSliderState('flt_locut');

  function paint() {
    const n = clamp01(finiteOr(cutoff.getNormalisedValue(), 0));
    paintRing(parts.ring, n);
    const f = cutoff.getScaledValue();
    if (readout) setReadout(readout, cutoffText(f));
    const c = curtains(lowCut.getScaledValue(), f);
    parts.left.setAttribute('width', c.left.width.toFixed(2));
    parts.right.setAttribute('x', c.right.x.toFixed(2));
    parts.right.setAttribute('width', c.right.width.toFixed(2));
    parts.cut.setAttribute('x1', c.lineX.toFixed(2));
    parts.cut.setAttribute('x2', c.lineX.toFixed(2));
  }
  for (const state of [cutoff, lowCut]) {
    state.valueChangedEvent.addListener(paint);
    state.propertiesChangedEvent.addListener(paint);
  }
  paint();

  bindDrag(svg, () => cutoff);
  svg.addEventListener('dblclick', () => window.Grb && window.Grb.resetParam && window.Grb.resetParam('flt_cutoff', cutoff));
}

// The spectrum eases towards each "fft" payload in the frame loop, only while the orb is shown.
function bindSpectrum(svg, parts) {
  const target = new Float32Array(BINS);
  const values = new Float32Array(BINS);
  let visible = false;
  let settled = true;
  const box = createBox(svg.parentElement, 'dmg-spectrum');
  // Placed by its own style, not the style sheet's: measured in WebKitGTK, the same box placed by
  // the sheet alone let most frames of the noise scenes repaint the whole editor.
  if (box) box.style.left = box.style.right = SPECTRUM_BOX_INSET;

  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (backend) {
    backend.addEventListener('fft', (payload) => {
      if (!payload) return;
      readBins(payload.bins, target);
      wake();
    });
  }

  onFrame((dt) => {
    const moving = smoothBins(values, target, dt) > SETTLE;
    if (!visible) {
      if (moving) settled = false;
      return false;
    }
    if (moving || !settled) {
      settled = !moving;
      const paths = spectrumPaths(values);
      parts.area.setAttribute('d', paths.area);
      parts.line.setAttribute('d', paths.line);
      markBox(box);
    }
    return moving || !settled;
  });

  // Visibility from the layout engine's own report: reading sizes per frame would force a
  // layout every frame. The editor skips the spectrum analysis while the orb is hidden.
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver((entries) => {
      const now = entries[entries.length - 1].contentRect.width > 0;
      if (now === visible) return;
      visible = now;
      if (visible) {
        settled = false;
        wake();
      }
      if (backend) backend.emitEvent('fftView', { on: visible });
    }).observe(svg);
  }
}

function start() {
  const svg = document.getElementById('fltSvg');
  if (!svg) return;
  const parts = build(svg);
  bindCuts(svg, parts);
  bindSpectrum(svg, parts);
}

if (typeof document !== 'undefined') {
  try {
    start();
  } catch (e) {
    setTimeout(() => {
      throw e;
    });
  }
}
