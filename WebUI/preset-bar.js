// The preset bar's name field: the current preset's name, its modified mark and tooltip, and the
// short flash a save without the dialog shows.
import { findPreset, secondLine } from './preset-logic.js';
import { $, ui } from './preset-store.js';

const SAVED_FLASH_MS = 700;
let flashTimer = 0;

export function paintBar() {
  const { current } = ui.state;
  const name = $('pbNameText');
  if (name) name.textContent = current.name === '' ? '—' : current.name;
  const dirty = $('pbDirty');
  if (dirty) dirty.textContent = current.modified ? '*' : '';
  const button = $('pbName');
  if (button) {
    const preset = findPreset(ui.state, current.uuid);
    button.title = preset ? [preset.name, secondLine(preset)].filter(Boolean).join('\n') : 'Browse Presets';
    button.classList.toggle('open', ui.open);
  }
}

export function flashBar() {
  const button = $('pbName');
  if (!button) return;
  clearTimeout(flashTimer);
  button.classList.add('saved');
  flashTimer = setTimeout(() => button.classList.remove('saved'), SAVED_FLASH_MS);
}
