// Bridge access for the page's controls, meters and envelope preview. "juce.js" installs a
// placeholder bridge when the page is opened outside the plug-in; calls through it never settle,
// so functions the plug-in does not list are replaced by ones that resolve with nothing.
import { getNativeFunction } from './juce.js';

const juce = window.__JUCE__;
const initData = (juce && juce.initialisationData) || {};
export const hasBridge = Array.isArray(initData.__juce__platform) && initData.__juce__platform.length > 0;

export function nativeFunction(name) {
  try {
    if (hasBridge && initData.__juce__functions.includes(name)) return getNativeFunction(name);
  } catch (e) {
    // fall through to the substitute
  }
  return () => Promise.resolve(undefined);
}

// Calls a native function; resolves with nothing when it throws or fails.
export function call(fn, ...args) {
  try {
    return Promise.resolve(fn(...args)).catch(() => undefined);
  } catch (e) {
    return Promise.resolve(undefined);
  }
}

export function onEvent(name, handler) {
  if (!hasBridge) return;
  window.__JUCE__.backend.addEventListener(name, (payload) => {
    if (payload && typeof payload === 'object') handler(payload);
  });
}

export function emitEvent(name, payload) {
  if (hasBridge) window.__JUCE__.backend.emitEvent(name, payload);
}
