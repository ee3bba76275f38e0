// Vertical pointer drag and wheel steps on a slider state from "juce.js", shared by every control
// that drags a parameter (value boxes, faders, the ceiling bar, the rings). It is the one place
// that begins and ends a host gesture, so a press always yields exactly one
// sliderDragStarted/sliderDragEnded pair, however the press ends.
//
//   bindDrag(el, target)             A primary-button press on `el` drags `target()`'s value;
//                                    `target` is asked once per press (null: no drag), so the
//                                    parameter cannot change in the middle of a gesture.
//   startDrag(el, state, event)      The same for a press its caller has already claimed.
//   bindWheel(el, state, hooks)      Wheel bursts as gestures; hooks.begin() runs before a burst
//                                    changes anything, hooks.end() after it has ended.
//   setAsGesture(state, normalised)  A jump (a reset, say) as one gesture.
//   setNormalised(state, normalised) A change every follower of the state hears about.
//   dragNormalised, wheelStep        The pure mappings behind the two.
//
// Moving up raises the value: DRAG_SPAN_PX for the whole range, FINE_SPAN_PX with Shift.
// Switching fine mode mid-drag re-anchors at the last point seen, so the value never jumps. A
// release, a cancel or a capture lost without a release (the control hidden mid-drag) ends the
// gesture, so the host never keeps a parameter touched.

export const DRAG_SPAN_PX = 200;
export const FINE_SPAN_PX = 700;
// The wheel is ten times gentler than a drag: a 100 px notch moves 5 % (fine: about 1.4 %).
export const WHEEL_SPAN_PX = 2000;
export const FINE_WHEEL_SPAN_PX = 7000;
// A wheel gesture ends after this pause, so the host records one automation gesture per burst.
export const WHEEL_GESTURE_MS = 400;
// Pixels per wheel delta unit by deltaMode (pixels, lines, pages).
const WHEEL_LINE_PX = 16;
const WHEEL_PAGE_PX = DRAG_SPAN_PX;

const clamp01 = (v) => Math.max(0, Math.min(1, v));
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const END_EVENTS = ['pointerup', 'pointercancel', 'lostpointercapture'];

export function dragNormalised(startValue, pressY, currentY, fine) {
  return clamp01(startValue + (pressY - currentY) / (fine ? FINE_SPAN_PX : DRAG_SPAN_PX));
}

// Normalised change for one wheel event (deltaY in pixels, positive = towards the user).
export function wheelStep(deltaPx, fine) {
  return -deltaPx / (fine ? FINE_WHEEL_SPAN_PX : WHEEL_SPAN_PX);
}

export function normalisedOf(state) {
  return clamp01(finiteOr(state.getNormalisedValue(), 0));
}

// Relays do not echo the page's own changes, so every copy of a control (and everything else
// that follows a parameter) hears about a local change through the state's own listeners.
export function setNormalised(state, normalised) {
  state.setNormalisedValue(clamp01(normalised));
  state.valueChangedEvent.callListeners();
}

export function setAsGesture(state, normalised) {
  state.sliderDragStarted();
  setNormalised(state, normalised);
  state.sliderDragEnded();
}

export function startDrag(el, state, event) {
  if (event.button !== 0) return;
  state.sliderDragStarted();
  try {
    el.setPointerCapture(event.pointerId);
  } catch (e) {
    // a synthetic pointer cannot be captured; the drag still works over the element
  }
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
  const end = (e) => {
    el.removeEventListener('pointermove', move);
    for (const type of END_EVENTS) el.removeEventListener(type, end);
    try {
      el.releasePointerCapture(e.pointerId);
    } catch (err) {
      // capture already gone
    }
    state.sliderDragEnded();
  };
  el.addEventListener('pointermove', move);
  for (const type of END_EVENTS) el.addEventListener(type, end);
}

export function bindDrag(el, target) {
  el.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    const state = target();
    if (state) startDrag(el, state, event);
  });
}

export function bindWheel(el, state, { begin = () => {}, end = () => {} } = {}) {
  let timer = 0;
  el.addEventListener('wheel', (e) => {
    // Ctrl or Cmd with the wheel is a pinch on a touchpad: never a value change.
    if (e.ctrlKey || e.metaKey) return;
    const pixels = e.deltaMode === 1 ? WHEEL_LINE_PX : e.deltaMode === 2 ? WHEEL_PAGE_PX : 1;
    // With Shift held some systems turn the vertical wheel into a horizontal one.
    const delta = (e.deltaY || (e.shiftKey ? e.deltaX : 0)) * pixels;
    if (!delta) return;
    e.preventDefault();
    if (!timer) {
      begin();
      state.sliderDragStarted();
    } else clearTimeout(timer);
    timer = setTimeout(() => {
      timer = 0;
      state.sliderDragEnded();
      end();
    }, WHEEL_GESTURE_MS);
    setNormalised(state, normalisedOf(state) + wheelStep(delta, e.shiftKey));
  }, { passive: false });
}
