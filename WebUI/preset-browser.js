// The preset browser: opening and closing, the facets sent to the plug-in, the result list's
// clicks (favourite, rename, delete with a confirmation, load) and its keyboard.
import { DELETE_ARM_MS, emptyFacets, findPreset, filterOf } from './preset-logic.js';
import { $, adoptState, filterAnswered, hasPresetList, keepTabInside, native, ui } from './preset-store.js';
import { hold, isTextInput } from './keyfocus.js';
import { paintBar } from './preset-bar.js';
import { renderRail } from './preset-rail.js';
import { clearRows, moveCursor, renderResults, scrollCursorIntoView } from './preset-rows.js';

let opening = false;

export async function openBrowser() {
  if (opening) return;
  opening = true;
  const result = await native.refreshPresets();
  opening = false;
  // Marks the start of the page's own part of opening, apart from the plug-in's answer, for a
  // profiler or a test to measure up to the drawn browser.
  performance.mark('presets:refreshed');
  if (hasPresetList(result)) adoptState(result);
  ui.open = true;
  const search = $('poSearch');
  if (search) search.value = ui.search;
  ui.cursor = findPreset(ui.state, ui.state.current.uuid) ? ui.state.current.uuid : '';
  paintBar();
  renderBrowser();
  $('poBackdrop').hidden = false;
  // The browser answers arrow keys, Enter and Escape itself, also while a facet has the focus.
  hold('presetBrowser', true);
  search?.focus();
  scrollCursorIntoView(true);
}

export function closeBrowser() {
  if (!ui.open) return;
  const backdrop = $('poBackdrop');
  // Older web engines send no focus-out when a focused element is hidden, and the keyboard
  // would stay with the page.
  if (backdrop.contains(document.activeElement)) document.activeElement.blur();
  backdrop.hidden = true;
  ui.open = false;
  ui.search = '';
  const search = $('poSearch');
  if (search) search.value = '';
  disarmDelete();
  // The browser is drawn only while open; a long list is not kept or finished in the dark.
  clearRows();
  hold('presetBrowser', false);
  paintBar();
}

// A new preset state from the plug-in.
export function applyState(raw) {
  adoptState(raw);
  paintBar();
  if (ui.open) renderBrowser();
}

function renderBrowser() {
  renderRail(applyFilter);
  renderResults();
}

function applyFilter() {
  ++ui.filterCalls;
  native.setPresetFilter(filterOf(ui.facets)).then((result) => {
    filterAnswered(result);
    paintBar();
    if (ui.open) renderBrowser();
  });
  // The new selection and its rows at once, before the plug-in's answer.
  if (ui.open) renderBrowser();
}

function disarmDelete() {
  if (!ui.deleteArmed) return;
  clearTimeout(ui.deleteArmed.timer);
  const button = $('poResults')?.querySelector(`.po-row[data-uuid="${CSS.escape(ui.deleteArmed.uuid)}"] .po-del`);
  ui.deleteArmed = null;
  if (button) {
    button.classList.remove('armed');
    button.textContent = 'DEL';
  }
}

function onDelete(uuid, button) {
  if (ui.deleteArmed && ui.deleteArmed.uuid === uuid) {
    disarmDelete();
    native.deletePreset(uuid);
    return;
  }
  disarmDelete();
  ui.deleteArmed = { uuid, timer: setTimeout(disarmDelete, DELETE_ARM_MS) };
  button.classList.add('armed');
  button.textContent = 'SURE?';
}

async function loadAndClose(uuid) {
  await native.loadPreset(uuid);
  closeBrowser();
}

// `rename(preset)` opens the name dialog for a preset.
function onResultClick(event, rename) {
  const row = event.target.closest('.po-row');
  if (!row) return;
  const preset = findPreset(ui.state, row.dataset.uuid);
  if (!preset) return;
  const action = event.target.closest('[data-action]')?.dataset.action;
  if (action === 'star') native.setFavorite(preset.uuid, !preset.favorite);
  else if (action === 'rename') rename(preset);
  else if (action === 'delete') onDelete(preset.uuid, event.target.closest('.po-del'));
  else loadAndClose(preset.uuid);
}

// ---------------------------------------------------------------------------------------------
// Keyboard: arrows move the cursor through the results, Enter loads, Escape closes.

const PAGE_ROWS = 8;

function onBrowserKey(event) {
  if (!ui.open || ui.dialog) return;
  if (keepTabInside(event, $('poBackdrop').querySelector('.po-panel'))) return;
  const inSearch = event.target === $('poSearch');
  // Other text fields keep their keys; the search field gives up only the ones it has no use for.
  if (isTextInput(event.target) && !inSearch) return;
  // A button reached with Tab is pressed with Enter as anywhere else.
  if (event.key === 'Enter' && event.target instanceof HTMLButtonElement) return;
  const uuids = ui.rowUuids;
  const at = uuids.indexOf(ui.cursor);
  const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: PAGE_ROWS, PageUp: -PAGE_ROWS };
  if (event.key in steps) {
    const step = steps[event.key];
    moveCursor(uuids, at < 0 ? (step > 0 ? 0 : uuids.length - 1) : at + step);
  } else if (event.key === 'Enter') {
    const uuid = at >= 0 ? ui.cursor : uuids[0];
    if (uuid) loadAndClose(uuid);
  } else if (event.key === 'Escape') {
    closeBrowser();
  } else if (!inSearch && (event.key === 'Home' || event.key === 'End')) {
    moveCursor(uuids, event.key === 'Home' ? 0 : uuids.length - 1);
  } else {
    return;
  }
  event.preventDefault();
  event.stopPropagation();
}

// `rename(preset)` opens the name dialog for a preset.
export function bindBrowser(rename) {
  const backdrop = $('poBackdrop');
  if (!backdrop) return;
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeBrowser();
  });
  // Clicks on facets and rows leave the focus in the search field, so typing, the arrows and
  // Enter keep working after a click.
  backdrop.querySelector('.po-panel')?.addEventListener('mousedown', (e) => {
    if (!isTextInput(e.target)) e.preventDefault();
  });
  $('poClose')?.addEventListener('click', closeBrowser);
  $('poSearch')?.addEventListener('input', (e) => {
    ui.search = e.target.value;
    renderBrowser();
    // Typing puts the keyboard on the best match, so Enter loads it.
    $('poResults').scrollTop = 0;
    moveCursor(ui.rowUuids, 0);
  });
  $('poResults')?.addEventListener('click', (e) => onResultClick(e, rename));
  $('poClear')?.addEventListener('click', () => {
    ui.facets = emptyFacets();
    ui.search = '';
    const search = $('poSearch');
    if (search) search.value = '';
    applyFilter();
  });
  $('poFolder')?.addEventListener('click', () => native.revealPresetFolder());
  window.addEventListener('keydown', onBrowserKey);
}
