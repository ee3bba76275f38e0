// The auto gain switch. Switching it off holds the gain the leveler had reached, so nothing jumps.
import { onEvent } from './backend.js';
import { setAsGesture } from './drag.js';
import { HOLD_LIMIT_DB, HOLD_SHOWN_DB, clamp, finiteOr, holdNormalised } from './formats.js';
import { listen, setToggle, sliderState, toggleState } from './params.js';

export function bindAutoGain() {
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
