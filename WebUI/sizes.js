// The surface's size steps (pure): which steps a page offers, the nearest step to a stored or
// wanted scale, the zoom that fits a window and the size the host is asked for.

export const SCALE_STEPS = Object.freeze({ S: 1.0, M: 1.3, L: 1.6, XL: 2.0 });

export const SIZE_KEYS = Object.keys(SCALE_STEPS);
const NEAREST_TIE_MARGIN = 1e-9;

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
