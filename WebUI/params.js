// The page's parameter states: one state object from "juce.js" per parameter ID, shared by every
// control, meter and preview that follows it, and the neutral reset.
import { getComboBoxState, getSliderState, getToggleState } from './juce.js';
import { setAsGesture } from './drag.js';
import { clamp, neutralValue, toNormalised } from './formats.js';

const registry = Object.create(null);

function enter(name, make) {
  if (!registry[name]) registry[name] = make(name);
  return registry[name];
}
export const sliderState = (name) => enter(name, getSliderState);
export const comboState = (name) => enter(name, getComboBoxState);
export const toggleState = (name) => enter(name, getToggleState);

// Relays do not echo the page's own changes, so every copy of a control (and everything else
// that follows a parameter) hears about a local change through the state's own listeners.
function changed(state) {
  state.valueChangedEvent.callListeners();
}

export function listen(state, fn) {
  state.valueChangedEvent.addListener(fn);
  state.propertiesChangedEvent.addListener(fn);
}

export function choicesOf(state) {
  const choices = state.properties && state.properties.choices;
  return Array.isArray(choices) ? choices : [];
}

export function choiceIndexOf(state) {
  const count = choicesOf(state).length;
  return count > 0 ? clamp(state.getChoiceIndex(), 0, count - 1) : 0;
}

export function setChoice(state, index) {
  state.setChoiceIndex(index);
  changed(state);
}

export function setToggle(state, on) {
  state.setValue(on);
  changed(state);
}

// Sets a parameter to its neutral value as one host gesture; one without a neutral value stays.
export function resetState(state, name) {
  const verb = registry.verb_type;
  const neutral = neutralValue(name, verb ? choiceIndexOf(verb) : null);
  if (neutral === null || !state) return;
  setAsGesture(state, toNormalised(neutral, state.properties));
}

// The rings reset through here, so they need not load any of the controls' modules.
window.Grb = window.Grb || {};
window.Grb.resetParam = (name, state) => resetState(state || registry[name], name);
