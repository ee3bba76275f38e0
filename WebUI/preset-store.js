// What the preset modules share: the native preset functions, the page's own preset state and
// two small DOM helpers. The page knows presets only through the preset state object the plug-in
// sends and these functions; every preset is addressed by its uuid, so a rename or a moved file
// never breaks a reference. Beyond the last state the page keeps only the facet selection, the
// search text and the remembered author.
import { getNativeFunction } from './juce.js';
import { emptyFacets, facetsFromFilter, normaliseState } from './preset-logic.js';

// ---------------------------------------------------------------------------------------------
// Bridge access. Outside the plug-in "juce.js" installs a placeholder whose calls never settle,
// so every function the plug-in does not list resolves with nothing instead.

const initData = (window.__JUCE__ && window.__JUCE__.initialisationData) || {};
const functions = Array.isArray(initData.__juce__functions) ? initData.__juce__functions : [];

// Whether the page runs inside the plug-in (it lists its native functions).
export const inPlugin = functions.length > 0;

function nativeFunction(name) {
  try {
    if (functions.includes(name)) {
      const f = getNativeFunction(name);
      return (...args) => Promise.resolve(f(...args)).catch(() => undefined);
    }
  } catch (e) {
    // fall through to the substitute
  }
  return () => Promise.resolve(undefined);
}

export const native = Object.fromEntries(['getPresetList', 'refreshPresets', 'loadPreset', 'loadAdjacent', 'savePreset',
  'deletePreset', 'renamePreset', 'setFavorite', 'setPresetFilter', 'revealPresetFolder', 'getUiSettings',
  'setUiSetting'].map((name) => [name, nativeFunction(name)]));

export const hasPresetList = (result) => result && typeof result === 'object' && Array.isArray(result.presets);

// ---------------------------------------------------------------------------------------------
// The page's state

export const ui = {
  state: normaliseState(null),
  facets: emptyFacets(),
  search: '',
  ownAuthor: '',
  open: false,
  cursor: '', // uuid of the row the keyboard is on
  rowUuids: [], // the result rows' uuids in order
  deleteArmed: null, // { uuid, timer }
  dialog: null, // 'save' or 'rename'
  renameTarget: null,
  armedName: '',
  filterCalls: 0, // setPresetFilter calls not answered yet
};

// The newest state the plug-in sent wins, whatever order states arrive in: each carries a serial
// that grows with every state built, and an older one changes nothing. Returns whether the state
// was taken.
//
// The stored filter can change behind the page's back (a host restoring its session while the
// editor is open), so the newest state's filter is the facets' truth. Only while the page's own
// filter calls are on their way do the facets hold what those calls will bring; once the last is
// answered they follow the newest state again (see filterAnswered).
export function adoptState(raw) {
  const next = normaliseState(raw);
  if (next.serial !== null && ui.state.serial !== null && next.serial <= ui.state.serial) return false;
  ui.state = next;
  if (ui.filterCalls === 0) followStoredFilter();
  return true;
}

// A setPresetFilter call answered (with its state, or with nothing).
export function filterAnswered(raw) {
  --ui.filterCalls;
  if (hasPresetList(raw)) adoptState(raw);
  if (ui.filterCalls === 0) followStoredFilter();
}

function followStoredFilter() {
  if (ui.state.filter && typeof ui.state.filter === 'object') ui.facets = facetsFromFilter(ui.state.filter);
}

// ---------------------------------------------------------------------------------------------
// DOM helpers

export const $ = (id) => document.getElementById(id);

export function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

// Tab and Shift+Tab wrap around inside an open overlay instead of reaching the controls under it.
export function keepTabInside(event, container) {
  if (event.key !== 'Tab' || !container) return false;
  const focusable = [...container.querySelectorAll('input:not(:disabled), button:not(:disabled)')]
    .filter((node) => node.tabIndex >= 0 && node.getClientRects().length > 0);
  if (focusable.length === 0) return false;
  const active = document.activeElement;
  const inside = container.contains(active);
  const edge = event.shiftKey ? focusable[0] : focusable.at(-1);
  if (inside && active !== edge) return false;
  (event.shiftKey ? focusable.at(-1) : focusable[0]).focus();
  event.preventDefault();
  return true;
}
