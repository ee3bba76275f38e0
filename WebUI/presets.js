// The preset bar, browser and name dialog: this module binds the bar's buttons and starts the
// others with the plug-in's preset state (preset-store.js says what the page keeps).
import { findPreset, initPreset, saveErrorText, text } from './preset-logic.js';
import { $, hasPresetList, inPlugin, native, ui } from './preset-store.js';
import { flashBar, paintBar } from './preset-bar.js';
import { applyState, bindBrowser, closeBrowser, openBrowser } from './preset-browser.js';
import { bindDialog, openDialog, setError } from './preset-dialog.js';

function saveFromBar() {
  const { current } = ui.state;
  const preset = findPreset(ui.state, current.uuid);
  if (!preset || preset.readonly || current.name === '') {
    openDialog('save');
    return;
  }
  native.savePreset(current.name, current.category, preset.tags.join(','), preset.description,
    ui.ownAuthor !== '' ? ui.ownAuthor : preset.author).then((result) => {
    // A save without a dialog shows itself briefly on the name field; one that failed opens the
    // dialog with the reason, where it can be saved again or elsewhere.
    if (result && result.ok === true) {
      flashBar();
    } else {
      openDialog('save');
      setError(saveErrorText(result));
    }
  });
}

function bindBar() {
  $('pbPrev')?.addEventListener('click', () => native.loadAdjacent(-1));
  $('pbNext')?.addEventListener('click', () => native.loadAdjacent(1));
  $('pbName')?.addEventListener('click', () => (ui.open ? closeBrowser() : openBrowser()));
  $('pbInit')?.addEventListener('click', () => {
    const preset = initPreset(ui.state.presets);
    if (preset) native.loadPreset(preset.uuid);
  });
  $('pbSave')?.addEventListener('click', saveFromBar);
  $('pbSaveAs')?.addEventListener('click', () => openDialog('save'));
}

async function start() {
  bindBar();
  bindBrowser((preset) => openDialog('rename', preset));
  bindDialog();
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (inPlugin && backend) {
    backend.addEventListener('presetState', (payload) => {
      if (payload && typeof payload === 'object') applyState(payload);
    });
  }
  const settings = await native.getUiSettings();
  ui.ownAuthor = settings && typeof settings === 'object' ? text(settings.presetAuthor).trim() : '';
  const list = await native.getPresetList();
  if (hasPresetList(list)) applyState(list);
  else paintBar();
}

start();
