// The envelope preview: the local envelope (or the engine's echo of it), the last kick's
// silhouette, a relative ruler and the playhead. The static layers are redrawn only on real
// changes; the playhead moves by two attributes.
import { emitEvent, onEvent } from './backend.js';
import { createBox, markBox } from './damage.js';
import { onFrame, wake } from './frames.js';
import { clamp01, finiteOr } from './formats.js';
import {
  DEFAULT_ENVELOPE, RULER_PX, curvePath, envelopeKnots, firstTrace, knotsFromEngine, plotHeight, silhouettePoints,
} from './envelope.js';
import { sliderState } from './params.js';

const SVG_NS = 'http://www.w3.org/2000/svg';
const ENVELOPE_PARAMS = { start: 'env_start', attack: 'env_atk', hold: 'env_hold', release: 'env_rel', curve: 'env_curve' };
const RULER_TICKS = 16;
const BEATS_EPSILON = 0.0001;
// The playhead's repaint box: its line's width with antialiasing, and the longest step between
// two frames it spans from the old place to the new one (a wrap to the start is a jump).
const PLAYHEAD_BOX_PX = 4;
const PLAYHEAD_STEP_PX = 48;

// The knots drawn: the local envelope, or the engine's echo of it.
let envelope = envelopeKnots(DEFAULT_ENVELOPE);

window.Grb = window.Grb || {};
window.Grb.envKnots = () => envelope.map((k) => ({ x: k.x, y: k.y, bias: k.bias }));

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

// The outline each group shows: the kick loop sends the same trace at every kick, and drawing it
// again would repaint the whole preview under its glow for nothing.
const drawnOutlines = new WeakMap();

function drawSilhouette(group, trace, W, H) {
  const points = silhouettePoints(trace, W, H);
  const outline = points ? points.map(([x, y], i) => (i === 0 ? 'M' : 'L') + x.toFixed(1) + ' ' + y.toFixed(1)).join('') : '';
  const key = `${W} ${H} ${outline}`;
  if (drawnOutlines.get(group) === key) return;
  drawnOutlines.set(group, key);
  group.replaceChildren();
  if (!points) return;
  const plot = plotHeight(H);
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


// The drawn layers and what they show; the static ones are redrawn only when their input changes.
function previewView(svg) {
  const layers = envelopeLayers(svg);
  const view = { W: 0, H: 0, left: 0, trace: null, phase: 0 };
  const drawn = () => view.W > 0 && view.H > 0;
  view.drawCurve = () => {
    if (!drawn()) return;
    const { W, H } = view;
    const d = curvePath(envelope, W, H);
    const plot = plotHeight(H);
    layers.curve.setAttribute('d', d);
    layers.area.setAttribute('d', d + 'L' + W.toFixed(1) + ' ' + plot + 'L0 ' + plot + 'Z');
  };
  view.drawSilhouette = () => {
    if (drawn()) drawSilhouette(layers.silhouette, view.trace, view.W, view.H);
  };
  // The box stands in the row beside the editor's frame (outside its clip), from the row's top
  // to its bottom, and spans the line's old and new place: with the line it is one rectangle in
  // the row's band.
  const row = svg.closest('.brow');
  const box = createBox(row, 'dmg-playhead');
  let boxX = null;
  view.movePlayhead = () => {
    if (!drawn()) return;
    const px = clamp01(view.phase) * view.W;
    const x = px.toFixed(1);
    layers.playhead.setAttribute('x1', x);
    layers.playhead.setAttribute('x2', x);
    if (!box) return;
    const at = view.left + px - PLAYHEAD_BOX_PX / 2;
    const from = boxX !== null && Math.abs(at - boxX) <= PLAYHEAD_STEP_PX ? Math.min(at, boxX) : at;
    // Moved and sized by a transform, which the engine repaints without a layout.
    box.style.transform = `translateX(${from.toFixed(1)}px) scaleX(${(Math.abs(at - from) + PLAYHEAD_BOX_PX).toFixed(1)})`;
    boxX = at;
    markBox(box);
  };
  view.measure = () => {
    if (svg.clientWidth === view.W && svg.clientHeight === view.H) return;
    view.W = svg.clientWidth;
    view.H = svg.clientHeight;
    const frame = svg.parentElement;
    view.left = frame.offsetLeft + frame.clientLeft;
    if (!drawn()) return;
    svg.setAttribute('viewBox', `0 0 ${view.W} ${view.H}`);
    drawRuler(layers.ruler, view.W, view.H);
    view.drawSilhouette();
    view.drawCurve();
    layers.playhead.setAttribute('y2', plotHeight(view.H));
    view.movePlayhead();
  };
  return view;
}

// The playhead and the beats read-out follow the engine in the shared paced frame, with the
// page's other moving parts, so they cost no picture of their own between frames.
function followEngine(view) {
  const beatsReadout = document.getElementById('beatsReadout');
  let beats = NaN;
  let shownBeats = NaN;
  let shownPhase = view.phase;
  const beatsDue = () => Number.isFinite(beats) && !(Math.abs(beats - shownBeats) <= BEATS_EPSILON);
  onEvent('msegState', (m) => {
    if (m.index !== 0 || !Array.isArray(m.knots) || m.knots.length === 0) return;
    envelope = knotsFromEngine(m.knots);
    view.drawCurve();
  });
  let traceStale = false;
  onEvent('viz', (m) => {
    view.trace = firstTrace(m);
    traceStale = true;
    wake();
  });
  onEvent('mseg', (m) => {
    const p = Array.isArray(m.phase) ? m.phase[0] : undefined;
    if (Number.isFinite(p)) view.phase = p;
    const b = Array.isArray(m.beats) ? m.beats[0] : undefined;
    if (Number.isFinite(b)) beats = b;
    if (view.phase !== shownPhase || beatsDue()) wake();
  });
  onFrame(() => {
    if (traceStale) {
      traceStale = false;
      view.drawSilhouette();
    }
    if (view.phase !== shownPhase) {
      shownPhase = view.phase;
      view.movePlayhead();
    }
    if (beatsDue()) {
      shownBeats = beats;
      if (beatsReadout) beatsReadout.textContent = beats.toFixed(2) + ' beats';
    }
    return false;
  });
}

export function buildEnvelopePreview() {
  const svg = document.getElementById('msegSvg');
  if (!svg) return;
  const view = previewView(svg);
  followEnvelopeParameters(view.drawCurve);
  followEngine(view);
  view.measure();
  requestAnimationFrame(view.measure);
  if (typeof ResizeObserver === 'function') new ResizeObserver(view.measure).observe(svg);
  // The engine answers with its current knots, which may differ from the defaults drawn so far.
  emitEvent('msegPull', {});
}
