// The engine orb's scene apart from the page, so a test can run it with fixed steps: the state
// every scene shares (the rumble's mass, the kick's punch and shock rings, the clock), kicks and
// steps handed to the six scene modules, and the full picture. Everything the scene shows is real
// data: the rumble bus level swells the mass, every detected kick fires a shock ring and restarts
// the scene's randomness, so equal hits look the same. The filter's high cut dims the picture.
import { AMBIENT } from './frames.js';
import { ORB_FRACTION, SOURCE_REVERB, TAU, clamp01, finiteOr, index, mulberry32, smoothK } from './scene-kit.js';
import * as modal from './scene-modal.js';
import * as wall from './scene-wall.js';
import * as bloom from './scene-bloom.js';
import * as classic from './scene-classic.js';
import * as grit from './scene-grit.js';
import * as rubble from './scene-rubble.js';

// In the order their objects are stepped each frame.
const SCENES = { modal, wall, bloom, classic, grit, rubble };

export const KICK_SEED = 0x5eed;
export const MASS_ATTACK_S = 0.03;
export const MASS_RELEASE_S = 0.14;
export const REST = 0.0001;
export const SHOCK_S = 0.4;
export const HIT_MEMORY_S = 3;
// Slow background motion alone moves the picture in steps of this long: every new picture
// repaints the whole orb, which costs far more than the motion between two ambient frames shows.
export const AMBIENT_STEP_S = 0.3;

// Kick punch from the input peak.
export const popAtKick = (inputPeak) => 0.6 + 0.4 * Math.min(1, clamp01(finiteOr(inputPeak, 0)) * 3);

// The high cut limits the scene's brightness: a quarter at its minimum.
export function brightnessOf(cutoffNormalised) {
  return 0.25 + 0.75 * Math.sqrt(clamp01(finiteOr(cutoffNormalised, 1)));
}

// Normalised parameter values and the source and mode indexes.
export const DEFAULT_PARAMS = {
  source: 0, verb: 0, noise: 0, noiseType: 2, size: 0.5, motion: 0.5, move: 0, grain: 0,
  crunch: 0, density: 0.5, center: 0.5, bed: 0.5, cubeSize: 0.5, click: 0.5, cutoff: 1,
};

export function sceneKey(params) {
  return index(params.source, 1) === SOURCE_REVERB
    ? ['modal', 'wall', 'bloom'][index(params.verb, 2)]
    : ['classic', 'grit', 'rubble'][index(params.noise, 2)];
}

// `random` drives what the scenes add between kicks; a kick's objects come from a generator
// restarted at its seed.
export function createScene(random = Math.random) {
  // `t` is the scene's clock, `shownT` the one its pictures show (the clock in ambient steps
  // while nothing else moves).
  const s = {
    mass: 0, pop: 0, flash: 0, kicks: 0, seenKicks: 0, sinceHit: Infinity, t: 0, shownT: 0,
    kickRng: mulberry32(KICK_SEED), shocks: [],
  };
  for (const scene of Object.values(SCENES)) Object.assign(s, scene.fresh());

  // A detected kick: punch, shock ring and the active scene's kick-born objects.
  function kick(params, inputPeak) {
    s.pop = popAtKick(inputPeak);
    s.flash = 1;
    s.sinceHit = 0;
    s.kickRng = mulberry32(KICK_SEED);
    s.shocks.push(0);
    SCENES[sceneKey(params)].kick(s, params, s.kickRng);
  }

  // Advances every object by dt; returns true while anything kick-born or transient lives.
  function step(dt, params, lane) {
    s.t += dt;
    s.mass += (lane - s.mass) * smoothK(dt, lane > s.mass ? MASS_ATTACK_S : MASS_RELEASE_S);
    if (s.mass < REST && lane === 0) s.mass = 0;
    s.pop *= Math.pow(0.86, dt * 60);
    if (s.pop < REST) s.pop = 0;
    s.flash *= Math.exp(-dt / 0.25);
    if (s.flash < 0.001) s.flash = 0;
    s.sinceHit += dt;
    for (let i = 0; i < s.shocks.length; ++i) s.shocks[i] += dt / SHOCK_S;
    s.shocks = s.shocks.filter((k) => k < 1);

    const key = sceneKey(params);
    for (const [name, scene] of Object.entries(SCENES)) scene.step(s, dt, params, name === key, random);
    const live = SCENES[key].live(s);
    const busy = s.mass > REST || s.pop !== 0 || s.shocks.length > 0 || live > 0 || s.sinceHit < HIT_MEMORY_S;
    s.shownT = busy ? s.t : Math.floor(s.t / AMBIENT_STEP_S) * AMBIENT_STEP_S;
    return busy;
  }

  return { state: s, kick, step };
}

// ---------------------------------------------------------------------------------------------
// Drawing

// The substrate never moves: painted once per size and palette into a canvas of its own, then
// copied each frame (far cheaper than gradients and strokes every frame).
let substrateCache = { key: '', canvas: null };

function substrate(ctx, S, pal) {
  const scale = ctx.getTransform ? ctx.getTransform().a : 1;
  const px = Math.max(2, Math.round(S * scale));
  const key = `${px}|${S}|${pal.screen}|${pal.white}`;
  if (substrateCache.key !== key && typeof document !== 'undefined') {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = px;
    const c = canvas.getContext('2d');
    c.setTransform(px / S, 0, 0, px / S, 0, 0);
    paintSubstrate(c, S, pal);
    substrateCache = { key, canvas };
  }
  if (substrateCache.canvas) ctx.drawImage(substrateCache.canvas, 0, 0, S, S);
  else paintSubstrate(ctx, S, pal);
}

function paintSubstrate(ctx, S, pal) {
  const c = S / 2;
  const R = ORB_FRACTION * S;
  ctx.fillStyle = pal.screen;
  ctx.beginPath();
  ctx.arc(c, c, R, 0, TAU);
  ctx.fill();
  const v = ctx.createRadialGradient(c, c, R * 0.35, c, c, R);
  v.addColorStop(0, 'rgba(0,0,0,0)');
  v.addColorStop(1, pal.white ? 'rgba(40,45,55,0.10)' : 'rgba(0,0,0,0.55)');
  ctx.fillStyle = v;
  ctx.fill();
  ctx.strokeStyle = pal.ink;
  ctx.lineWidth = 0.6;
  ctx.globalAlpha = pal.white ? 0.09 : 0.05;
  ctx.beginPath();
  for (const f of [0.33, 0.66]) {
    ctx.moveTo(c + R * f, c);
    ctx.arc(c, c, R * f, 0, TAU);
  }
  for (let i = 0; i < 12; ++i) {
    const a = (i / 12) * TAU;
    ctx.moveTo(c + Math.cos(a) * R * 0.18, c + Math.sin(a) * R * 0.18);
    ctx.lineTo(c + Math.cos(a) * R * 0.97, c + Math.sin(a) * R * 0.97);
  }
  ctx.stroke();
  ctx.globalAlpha = pal.white ? 0.22 : 0.16;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.arc(c, c, R - 0.5, 0, TAU);
  ctx.stroke();
  ctx.globalAlpha = 1;
}

// One full picture: substrate, the scene clipped to the orb at the high cut's brightness, and
// the shock rings.
export function drawFrame(ctx, S, scene, params, pal) {
  const s = scene.state;
  const c = S / 2;
  const R = ORB_FRACTION * S;
  const brightness = brightnessOf(params.cutoff);
  ctx.clearRect(0, 0, S, S);
  substrate(ctx, S, pal);
  ctx.save();
  ctx.beginPath();
  ctx.arc(c, c, R, 0, TAU);
  ctx.clip();
  ctx.globalCompositeOperation = pal.composite;
  SCENES[sceneKey(params)].draw(ctx, S, s, params, pal, brightness);
  ctx.globalAlpha = 1;
  ctx.restore();
  ctx.save();
  ctx.globalCompositeOperation = pal.composite;
  ctx.strokeStyle = pal.bright;
  ctx.lineWidth = 1.2;
  for (const k of s.shocks) {
    ctx.globalAlpha = (1 - k) * 0.5 * brightness;
    ctx.beginPath();
    ctx.arc(c, c, R * (0.22 + 0.82 * k), 0, TAU);
    ctx.stroke();
  }
  ctx.restore();
}

// The frame's answer to the loop. The reverb scenes' idle motion is slow enough for the loop's
// ambient pace; Grit's waterfall keeps moving a row every 0.1 s, which at that pace would stand
// still (a row's step per frame), so it keeps the busy pace.
export function frameAnswer(busy, params) {
  if (busy) return true;
  const key = sceneKey(params);
  if (key === 'classic' || key === 'rubble') return false;
  return key === 'grit' ? true : AMBIENT;
}
