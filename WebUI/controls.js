// The control builders: turn the annotated markup (data-type, data-param, data-unit) into live
// controls bound to the plug-in's parameters: segments, drop-downs, value boxes, cycles, toggles,
// faders, the ceiling bar and the panel switches.
import { bindDrag, bindWheel, normalisedOf, startDrag } from './drag.js';
import { cellOrder, faderTop, formatValue } from './formats.js';
import {
  choiceIndexOf, choicesOf, comboState, listen, resetState, setChoice, setToggle, sliderState, toggleState,
} from './params.js';
import { markUndo, refreshUndo } from './undo.js';

// A wheel burst, like a press, starts with an undo point.
const wheelUndo = { begin: markUndo, end: refreshUndo };

function bindSliderInput(el, state, name, withReset) {
  bindDrag(el, () => state);
  bindWheel(el, state, wheelUndo);
  if (withReset) el.addEventListener('dblclick', () => resetState(state, name));
}

function buildSegment(el) {
  const state = comboState(el.dataset.param);
  const shorts = el.dataset.short ? el.dataset.short.split(',') : [];
  let cells = [];

  const rebuild = () => {
    const choices = choicesOf(state);
    el.replaceChildren();
    cells = [];
    for (const index of cellOrder(el.dataset.order, choices.length)) {
      const cell = document.createElement('span');
      cell.className = 'cell';
      const text = String(choices[index]);
      cell.textContent = shorts[index] !== undefined && shorts[index].trim() !== '' ? shorts[index].trim() : text;
      cell.title = text;
      cell.addEventListener('click', () => setChoice(state, index));
      cells[index] = cell;
      el.appendChild(cell);
    }
  };
  const render = () => {
    if (cells.filter(Boolean).length !== choicesOf(state).length) rebuild();
    const selected = choiceIndexOf(state);
    cells.forEach((cell, i) => cell && cell.classList.toggle('on', i === selected));
  };
  listen(state, render);
  render();
}

function buildDropdown(el) {
  const state = comboState(el.dataset.param);
  let items = [];
  let label = null;

  const rebuild = () => {
    el.replaceChildren();
    const button = document.createElement('div');
    button.className = 'ddbtn';
    label = document.createElement('span');
    label.className = 'ddtext';
    const caret = document.createElement('span');
    caret.className = 'ddcaret';
    caret.textContent = '\u25BE';
    button.append(label, caret);
    button.addEventListener('click', () => el.classList.toggle('open'));

    const list = document.createElement('div');
    list.className = 'ddlist';
    items = choicesOf(state).map((choice, index) => {
      const item = document.createElement('div');
      item.className = 'dditem';
      item.textContent = String(choice);
      item.title = String(choice);
      item.addEventListener('click', () => {
        setChoice(state, index);
        el.classList.remove('open');
      });
      list.appendChild(item);
      return item;
    });
    el.append(button, list);
  };
  const render = () => {
    const choices = choicesOf(state);
    const selected = choiceIndexOf(state);
    label.textContent = choices.length > 0 ? String(choices[selected]) : '--';
    items.forEach((item, i) => item.classList.toggle('on', i === selected));
  };

  rebuild();
  render();
  state.valueChangedEvent.addListener(render);
  state.propertiesChangedEvent.addListener(() => {
    rebuild();
    render();
  });
  document.addEventListener('pointerdown', (e) => {
    if (el.classList.contains('open') && !el.contains(e.target)) el.classList.remove('open');
  }, true);
}

function buildValueBox(el) {
  const name = el.dataset.param;
  const state = sliderState(name);
  let number = el.querySelector('.vknum');
  if (!number) {
    number = document.createElement('span');
    number.className = 'vknum';
    number.textContent = '--';
    el.appendChild(number);
  }
  const render = () => {
    number.textContent = formatValue(state.getScaledValue(), el.dataset.unit);
  };
  listen(state, render);
  render();
  bindSliderInput(el, state, name, true);
}

function buildCycle(el) {
  const state = comboState(el.dataset.param);
  el.replaceChildren();
  const cell = document.createElement('span');
  cell.className = 'cell on';
  el.appendChild(cell);
  const render = () => {
    const choices = choicesOf(state);
    const text = choices.length > 0 ? String(choices[choiceIndexOf(state)]) : '--';
    cell.textContent = text;
    cell.title = text;
  };
  el.addEventListener('click', () => {
    const count = choicesOf(state).length;
    if (count > 0) setChoice(state, (choiceIndexOf(state) + 1) % count);
  });
  listen(state, render);
  render();
}

function buildToggle(el) {
  const state = toggleState(el.dataset.param);
  const render = () => el.classList.toggle('on', state.getValue() === true);
  el.addEventListener('click', () => setToggle(state, state.getValue() !== true));
  listen(state, render);
  render();
}

function buildFader(el) {
  const name = el.dataset.param;
  const state = sliderState(name);
  const parts = el.querySelectorAll('.vfill, .vhandle');
  const render = () => {
    const top = faderTop(normalisedOf(state));
    for (const part of parts) part.style.top = top;
  };
  listen(state, render);
  render();
  bindSliderInput(el, state, name, true);
}

function buildCeilingBar(el) {
  const on = toggleState(el.dataset.on);
  const ceiling = sliderState(el.dataset.ceil);
  const unit = el.dataset.unit || 'db0';
  const value = el.querySelector('.cb-val');
  const led = el.querySelector('.dotled, .cb-led');

  const render = () => {
    el.classList.toggle('off', on.getValue() !== true);
    if (value) value.textContent = formatValue(ceiling.getScaledValue(), unit);
  };
  el.addEventListener('pointerdown', (e) => {
    if (led && led.contains(e.target)) {
      if (e.button === 0) setToggle(on, on.getValue() !== true);
      return;
    }
    startDrag(el, ceiling, e);
  });
  bindWheel(el, ceiling, wheelUndo);
  listen(on, render);
  listen(ceiling, render);
  render();
}

// Exactly one panel of a group visible, chosen by a combo box's choice index.
function bindPanelSwitch(selector, attribute, paramName) {
  const panels = document.querySelectorAll(selector);
  if (panels.length === 0) return;
  const state = comboState(paramName);
  const render = () => {
    const index = choiceIndexOf(state);
    for (const panel of panels) panel.classList.toggle('on', Number(panel.getAttribute(attribute)) === index);
  };
  listen(state, render);
  render();
}

export function buildControls() {
  const each = (selector, build) => document.querySelectorAll(selector).forEach(build);
  each('[data-type="combo"]', buildSegment);
  each('[data-type="dropdown"]', buildDropdown);
  each('[data-type="valbox"]', buildValueBox);
  each('[data-type="cycle"]', buildCycle);
  each('[data-type="toggle"]', buildToggle);
  bindPanelSwitch('.eng-panel', 'data-src', 'src_type');
  bindPanelSwitch('.verb-panel', 'data-vt', 'verb_type');
  bindPanelSwitch('.noise-panel', 'data-nm', 'nz_mode');
  each('[data-type="vslider"]', buildFader);
  each('.ceilbar', buildCeilingBar);
}
