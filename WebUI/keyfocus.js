// Keyboard ownership. Once the web view has the keyboard it swallows every key, so the host's
// space bar and shortcuts die until the user clicks outside the plug-in. The host therefore
// owns the keyboard unless the page really needs it: while a text field has focus, or while an
// overlay that handles keys itself holds it.
import { getNativeFunction } from './juce.js';

const holders = new Set();
let owner = null;
let scheduled = false;

function fetchSetter() {
  try {
    // Outside the plug-in "juce.js" only installs a placeholder whose calls never settle.
    const known = window.__JUCE__.initialisationData.__juce__functions;
    if (!known.includes('setKeyboardOwner')) throw new Error('no bridge');
    return getNativeFunction('setKeyboardOwner');
  } catch (e) {
    return () => Promise.resolve(); // page opened outside the plug-in
  }
}
const setKeyboardOwner = fetchSetter();

// Also the guard for page-wide key handlers: they do nothing while the user types.
export function isTextInput(element) {
  if (!element) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || element.isContentEditable === true;
}

function needsKeyboard() {
  return holders.size > 0 || isTextInput(document.activeElement);
}

// Reports on the next turn of the event loop: after "pointerup" or "focusout" the newly focused
// element is only known then, and several events of one interaction make one report. Every
// interaction is reported, changed or not: a click makes the web view take the keyboard behind
// the page's back, and only a repeated "false" hands it back to the host.
export function sync() {
  if (scheduled) return;
  scheduled = true;
  setTimeout(() => {
    scheduled = false;
    owner = needsKeyboard();
    try {
      Promise.resolve(setKeyboardOwner(owner)).catch(() => {});
    } catch (e) {
      // the plug-in side retries on its own; nothing to do here
    }
  }, 0);
}

export function hold(name, on) {
  if (on) holders.add(name);
  else holders.delete(name);
  sync();
}

export function currentOwner() {
  return owner;
}

if (typeof window !== 'undefined') {
  // No trigger on pointerdown: focus must not move while a control is being dragged.
  for (const type of ['pointerup', 'focusin', 'focusout']) {
    window.addEventListener(type, sync, true);
  }
  sync();
}
