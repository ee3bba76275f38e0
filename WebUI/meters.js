// The meters: level bars, the input level read-out with its peak hold, the threshold mark, the
// onset LED and the clip indicator, all fed by the plug-in's "meter" events.
//
// An event only updates what the meters know; the page is written in the shared paced frame,
// together with every other moving part, so the engine draws one picture per frame instead of
// one more for every event between frames. A write of an unchanged value still invalidates
// style and layout, so every element is written only when its text changes.
import { hasBridge, onEvent } from './backend.js';
import { addSpreadBox, createBox, markBox } from './damage.js';
import { onFrame, wake } from './frames.js';
import { finiteOr, holdPeak, isClipping, levelText, meterScale, thresholdLeft } from './formats.js';
import { listen, sliderState } from './params.js';

const ONSET_FLASH_MS = 150;

// Each part is { take(m, now), show(now) }: `take` reads an event, `show` writes the page and
// answers true while it needs frames of its own (a flash that has to go out).

// The boxes a bar's change repaints: a vertical meter's in the middle row and the one below it
// for both meters; the level bar's is the level field's.
function meterBoxes(el, levelBox, feet) {
  if (el.dataset.axis === 'x') return [levelBox];
  const track = el.closest('.fch-track');
  return [track ? createBox(track, 'dmg-meter') : null, feet];
}

function levelBars(levelBox) {
  const faders = document.querySelector('.faders');
  const feet = faders ? createBox(faders, 'dmg-meter-feet') : null;
  // At the editor's right and low: widens every busy frame's bounding box to the meters.
  addSpreadBox(feet);
  const bars = [...document.querySelectorAll('[data-meter]')].map((el) => ({
    el,
    field: el.dataset.meter,
    axis: el.dataset.axis === 'x' ? 'x' : 'y',
    boxes: meterBoxes(el, levelBox, feet),
    text: null,
    shown: null,
  }));
  return {
    take(m) {
      for (const bar of bars) if (typeof m[bar.field] === 'number') bar.text = meterScale(m[bar.field], bar.axis);
    },
    show() {
      for (const bar of bars) {
        if (bar.text === null || bar.text === bar.shown) continue;
        bar.shown = bar.text;
        bar.el.style.transform = bar.text;
        for (const box of bar.boxes) markBox(box);
      }
      return false;
    },
  };
}

function thresholdMark() {
  const mark = document.getElementById('inThreshMark');
  const threshold = sliderState('env_thresh');
  let shown = null;
  const place = () => {
    const left = thresholdLeft(threshold.getScaledValue());
    if (mark && left !== shown) {
      shown = left;
      mark.style.left = left;
    }
  };
  listen(threshold, place);
  place();
}

// Every event's level counts for the hold, also when several arrive between two frames. A held
// peak above the level ends at its time whether or not another event comes.
function levelReadout(refresh, box) {
  const readout = document.getElementById('inDbVal');
  let hold = { h: 0, until: 0 };
  let level = 0;
  let releaseTimer = 0;
  let shown = null;
  return {
    take(m, now) {
      level = finiteOr(m.in, 0);
      hold = holdPeak(hold, level, now);
    },
    show(now) {
      hold = holdPeak(hold, level, now);
      const text = levelText(hold.h);
      if (readout && text !== shown) {
        shown = text;
        readout.textContent = text;
        markBox(box);
      }
      clearTimeout(releaseTimer);
      if (hold.h > level) releaseTimer = setTimeout(refresh, Math.max(0, hold.until - now));
      return false;
    },
  };
}

function onsetLed(box) {
  const led = document.getElementById('onsetLed');
  let lastOnset = null;
  let hotUntil = -Infinity;
  let lit = false;
  return {
    take(m, now) {
      if (m.onset === undefined) return;
      // The first count is only remembered: opening the editor must not flash.
      if (lastOnset !== null && m.onset !== lastOnset) hotUntil = now + ONSET_FLASH_MS;
      lastOnset = m.onset;
    },
    show(now) {
      const hot = now < hotUntil;
      if (led && hot !== lit) {
        led.classList.toggle('hot', hot);
        markBox(box);
      }
      lit = hot;
      return hot;
    },
  };
}

function clipIndicator() {
  const ceilBar = document.getElementById('ceilBar');
  let clipping = null;
  let shown = null;
  return {
    take(m) {
      clipping = isClipping(m);
    },
    show() {
      if (ceilBar && clipping !== null && clipping !== shown) ceilBar.classList.toggle('clipping', clipping);
      shown = clipping;
      return false;
    },
  };
}

export function bindMeters() {
  if (!hasBridge) return;
  thresholdMark();
  let fresh = false;
  const refresh = () => {
    fresh = true;
    wake();
  };
  const levelBox = createBox(document.querySelector('.lvlfield'), 'dmg-level');
  const parts = [levelBars(levelBox), levelReadout(refresh, levelBox), onsetLed(levelBox), clipIndicator()];
  onEvent('meter', (m) => {
    const now = performance.now();
    for (const part of parts) part.take(m, now);
    refresh();
  });
  let lit = false;
  onFrame(() => {
    // Nothing new and no flash to end: the frame ran for another part.
    if (!fresh && !lit) return false;
    fresh = false;
    const now = performance.now();
    let busy = false;
    for (const part of parts) if (part.show(now)) busy = true;
    lit = busy;
    return busy;
  });
}
