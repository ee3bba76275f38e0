// The meters: level bars, the input level read-out with its peak hold, the threshold mark, the
// onset LED and the clip indicator, all fed by the plug-in's "meter" events.
//
// Meter events arrive 30 times a second: a write of an unchanged value still invalidates style
// and layout, so every element is written only when its text changes.
import { hasBridge, onEvent } from './backend.js';
import { finiteOr, holdPeak, isClipping, levelText, percentText, thresholdLeft } from './formats.js';
import { listen, sliderState } from './params.js';

const ONSET_FLASH_MS = 150;

function levelBars() {
  const bars = [...document.querySelectorAll('[data-meter]')].map((el) => ({
    el,
    field: el.dataset.meter,
    property: el.dataset.axis === 'x' ? 'width' : 'height',
    shown: null,
  }));
  return (m) => {
    for (const bar of bars) {
      if (typeof m[bar.field] !== 'number') continue;
      const text = percentText(m[bar.field]);
      if (text === bar.shown) continue;
      bar.shown = text;
      bar.el.style[bar.property] = text;
    }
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

// A held peak above the level ends at its time whether or not another event comes.
function levelReadout() {
  const readout = document.getElementById('inDbVal');
  let hold = { h: 0, until: 0 };
  let level = 0;
  let releaseTimer = 0;
  let shown = null;
  const show = () => {
    hold = holdPeak(hold, level, performance.now());
    const text = levelText(hold.h);
    if (readout && text !== shown) {
      shown = text;
      readout.textContent = text;
    }
    clearTimeout(releaseTimer);
    if (hold.h > level) releaseTimer = setTimeout(show, Math.max(0, hold.until - performance.now()));
  };
  return (m) => {
    level = finiteOr(m.in, 0);
    show();
  };
}

function onsetLed() {
  const led = document.getElementById('onsetLed');
  let lastOnset = null;
  let flashTimer = 0;
  return (m) => {
    if (!led || m.onset === undefined) return;
    // The first count is only remembered: opening the editor must not flash.
    if (lastOnset !== null && m.onset !== lastOnset) {
      led.classList.add('hot');
      clearTimeout(flashTimer);
      flashTimer = setTimeout(() => led.classList.remove('hot'), ONSET_FLASH_MS);
    }
    lastOnset = m.onset;
  };
}

function clipIndicator() {
  const ceilBar = document.getElementById('ceilBar');
  return (m) => {
    if (ceilBar) ceilBar.classList.toggle('clipping', isClipping(m));
  };
}

export function bindMeters() {
  if (!hasBridge) return;
  thresholdMark();
  const parts = [levelBars(), levelReadout(), onsetLed(), clipIndicator()];
  onEvent('meter', (m) => {
    for (const part of parts) part(m);
  });
}
