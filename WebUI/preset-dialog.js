// The name dialog: saving the current sound as a preset (name, category, tags, description,
// author, with suggestions and an overwrite confirmation) and renaming a user preset.
import { CATEGORIES, TAGS, findPreset, presetNamed, saveErrorText, splitTags, suggestions, toggleTag } from './preset-logic.js';
import { $, el, hasPresetList, keepTabInside, native, ui } from './preset-store.js';
import { isTextInput } from './keyfocus.js';
import { applyState, closeBrowser } from './preset-browser.js';

const FIELD_IDS = ['dlgName', 'dlgCat', 'dlgTags', 'dlgDesc', 'dlgAuthor'];

export function setError(message) {
  const err = $('dlgErr');
  if (err) err.textContent = message;
}

function confirmText() {
  return ui.dialog === 'rename' ? 'RENAME' : 'SAVE';
}

function disarmOverwrite() {
  ui.armedName = '';
  setError('');
  $('dlgOk').textContent = confirmText();
}

function renderSuggestions() {
  const rename = ui.dialog === 'rename';
  const used = (key) => ui.state.presets.flatMap((p) => (key === 'tags' ? p.tags : [p.category]));
  const catField = $('dlgCat');
  const tagField = $('dlgTags');
  const chip = (label, on, onClick) => {
    const node = el('button', 'dlg-chip', label);
    node.type = 'button';
    node.tabIndex = -1;
    node.disabled = rename;
    node.classList.toggle('on', on);
    node.addEventListener('click', onClick);
    return node;
  };
  $('dlgCatList')?.replaceChildren(...suggestions(CATEGORIES, used('category')).map((name) =>
    chip(name, catField.value.trim() === name, () => {
      catField.value = catField.value.trim() === name ? '' : name;
      renderSuggestions();
    })));
  const tags = splitTags(tagField.value);
  $('dlgTagList')?.replaceChildren(...suggestions(TAGS, used('tags')).map((name) =>
    chip(name, tags.includes(name), () => {
      tagField.value = toggleTag(tagField.value, name);
      renderSuggestions();
    })));
}

export function openDialog(mode, target = null) {
  const { current } = ui.state;
  const editable = (() => {
    const p = findPreset(ui.state, current.uuid);
    return p && !p.readonly ? p : null;
  })();
  const source = mode === 'rename' ? target : editable;
  ui.dialog = mode;
  ui.renameTarget = mode === 'rename' ? target : null;
  $('dlgTitle').textContent = mode === 'rename' ? 'RENAME PRESET' : 'SAVE PRESET';
  $('dlgName').value = source ? source.name : '';
  $('dlgCat').value = source ? source.category : '';
  $('dlgTags').value = source ? source.tags.join(', ') : '';
  $('dlgDesc').value = source ? source.description : '';
  $('dlgAuthor').value = mode === 'rename' ? target.author : ui.ownAuthor !== '' ? ui.ownAuthor : editable ? editable.author : '';
  for (const id of FIELD_IDS) $(id).disabled = mode === 'rename' && id !== 'dlgName';
  disarmOverwrite();
  renderSuggestions();
  $('dlgBackdrop').hidden = false;
  const name = $('dlgName');
  name.focus();
  name.select();
}

function closeDialog() {
  if (!ui.dialog) return;
  const backdrop = $('dlgBackdrop');
  if (backdrop.contains(document.activeElement)) document.activeElement.blur();
  backdrop.hidden = true;
  ui.dialog = null;
  ui.renameTarget = null;
  disarmOverwrite();
  for (const id of FIELD_IDS) $(id).disabled = false;
  // Back in the browser, its search field takes the keys again.
  if (ui.open) $('poSearch')?.focus();
}

// One confirmation at a time: a double click on SAVE must not write twice.
let confirming = false;

async function confirmDialog() {
  if (confirming) return;
  confirming = true;
  try {
    await confirmNow();
  } finally {
    confirming = false;
  }
}

async function confirmNow() {
  const name = $('dlgName').value.trim();
  if (name === '') {
    setError('NAME MISSING');
    return;
  }
  if (ui.dialog === 'rename') {
    const ok = await native.renamePreset(ui.renameTarget.uuid, name);
    if (ok === true) closeDialog();
    else setError('FAILED (NAME TAKEN?)');
    return;
  }
  // The list may be older than the folder (another instance saved meanwhile, a file was copied
  // in): the question whether a preset would be replaced is asked of the folder as it is now.
  const fresh = await native.refreshPresets();
  if (hasPresetList(fresh)) applyState(fresh);
  if (presetNamed(ui.state.presets, name, ui.state.current.uuid) && ui.armedName !== name) {
    ui.armedName = name;
    setError('NAME IN USE - SAVE AGAIN TO OVERWRITE');
    $('dlgOk').textContent = 'OVERWRITE';
    return;
  }
  const author = $('dlgAuthor').value.trim();
  const result = await native.savePreset(name, $('dlgCat').value.trim(), $('dlgTags').value,
    $('dlgDesc').value.trim(), author);
  if (!result || result.ok !== true) {
    setError(saveErrorText(result));
    return;
  }
  if (author !== ui.ownAuthor) {
    ui.ownAuthor = author;
    native.setUiSetting('presetAuthor', author);
  }
  closeDialog();
  closeBrowser();
}

export function bindDialog() {
  const backdrop = $('dlgBackdrop');
  if (!backdrop) return;
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) closeDialog();
  });
  // A click on a suggestion (or anywhere but a text field) leaves the focus in the field it was
  // in. A focused chip is replaced by the next render: the focus would fall to the page's body,
  // the keyboard would go back to the host, and Enter and Escape would reach nothing.
  backdrop.querySelector('.dlg')?.addEventListener('mousedown', (e) => {
    if (!isTextInput(e.target)) e.preventDefault();
  });
  $('dlgCancel')?.addEventListener('click', closeDialog);
  $('dlgOk')?.addEventListener('click', confirmDialog);
  $('dlgName')?.addEventListener('input', () => {
    if (ui.armedName !== '' && $('dlgName').value.trim() !== ui.armedName) disarmOverwrite();
  });
  for (const id of ['dlgCat', 'dlgTags']) $(id)?.addEventListener('input', renderSuggestions);
  backdrop.addEventListener('keydown', (e) => {
    if (keepTabInside(e, backdrop.querySelector('.dlg'))) e.stopPropagation();
    else if (e.key === 'Escape') closeDialog();
    else if (e.key === 'Enter' && isTextInput(e.target)) confirmDialog();
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
}
