// The engine orb's hero ring: the active source's main control, its label and read-out. A module
// of its own beside the scene's, so the ring keeps working when the picture cannot.
import { getComboBoxState, getSliderState } from './juce.js';
import { bindDrag } from './drag.js';
import { buildRing, paintRing, setReadout } from './filterviz.js';
import { SOURCE_REVERB, bloomRise, clamp01, finiteOr, index } from './scene-kit.js';

// Per source, per mode.
const HEROES = [
  [
    { param: 'rmb_size', label: 'SIZE' },
    { param: 'rmb_size', label: 'SIZE' },
    { param: 'rmb_size', label: 'SIZE' },
  ],
  [
    { param: 'nz_grain', label: 'GRAIN' },
    { param: 'nz_crunch', label: 'CRUNCH' },
    { param: 'nz_density', label: 'DENSITY' },
  ],
];

export function heroFor(source, mode) {
  return HEROES[index(source, 1)][index(mode, 2)];
}

export function timeText(seconds) {
  return seconds < 1 ? Math.round(seconds * 1000) + ' ms' : seconds.toFixed(2) + ' s';
}

// Read-out of the hero's scaled value v; `motion` is the scaled rmb_motion.
export function heroText(source, mode, v, motion) {
  const x = finiteOr(v, 0);
  if (index(source, 1) === SOURCE_REVERB) {
    switch (index(mode, 2)) {
      case 0: return timeText(0.2 * Math.pow(12.5, x));
      case 1: return timeText(Math.pow(3, x));
      default: return timeText(Math.max(0.2 * Math.pow(15, x), 2 * bloomRise(x, finiteOr(motion, 0))));
    }
  }
  if (index(mode, 2) === 2) return x >= 1000 ? (x / 1000).toFixed(1) + ' kHz' : Math.round(x) + ' Hz';
  return Math.round(x * 100) + '%';
}

function start() {
  const ring = document.getElementById('engRing');
  const label = document.getElementById('engHeroLab');
  const value = document.getElementById('engHeroVal');
  if (!ring) return;
  const source = getComboBoxState('src_type');
  const modes = [getComboBoxState('verb_type'), getComboBoxState('nz_mode')];
  const motion = getSliderState('rmb_motion');
  const choice = (state) => finiteOr(state.getChoiceIndex(), 0);
  const now = () => {
    const src = index(choice(source), 1);
    const mode = choice(modes[src]);
    return { src, mode, hero: heroFor(src, mode) };
  };
  // The parameter is chosen when a gesture begins: a source switched mid-drag leaves it alone.
  const heroState = () => getSliderState(now().hero.param);

  const parts = buildRing(ring);
  function paint() {
    const { src, mode, hero } = now();
    const state = getSliderState(hero.param);
    paintRing(parts, clamp01(finiteOr(state.getNormalisedValue(), 0)));
    if (label) label.textContent = hero.label;
    if (value) setReadout(value, heroText(src, mode, state.getScaledValue(), motion.getScaledValue()));
  }
  const followed = [source, ...modes, motion, ...new Set(HEROES.flat().map((h) => h.param))]
    .map((s) => (typeof s === 'string' ? getSliderState(s) : s));
  for (const state of followed) {
    state.valueChangedEvent.addListener(paint);
    state.propertiesChangedEvent.addListener(paint);
  }
  paint();

  bindDrag(ring, heroState);
  ring.addEventListener('dblclick', () => {
    const state = heroState();
    if (window.Grb && window.Grb.resetParam) window.Grb.resetParam(state.name, state);
  });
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
