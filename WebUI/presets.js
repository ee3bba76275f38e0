// Preset bar, preset browser and name dialog. The module knows presets only through the preset
// state object the plug-in sends and the native preset functions; every preset is addressed by
// its uuid, so a rename or a moved file never breaks a reference. Beyond the last state it keeps
// only the facet selection, the search text and the remembered author.
import { getNativeFunction } from './juce.js';
import { hold, isTextInput } from './keyfocus.js';

// ---------------------------------------------------------------------------------------------
// Pure functions: filtering, counting, ordering and name checks, kept apart from the DOM so
// tests can call them.

export const CATEGORIES = ['Essentials', 'Subtle', 'Character', 'Extreme', 'Rhythmic', 'Texture', 'Experimental'];
export const TAGS = ['kick', 'drums', 'bus', 'warm', 'dark', 'bright', 'clean', 'dirty', 'gritty', 'noisy',
  'wide', 'mono', 'resonant', 'distorted', 'filtered', 'gated'];
export const INIT_UUID = 'factory-init-0001';
export const DELETE_ARM_MS = 2500;
export const SOURCES = [['', 'All'], ['factory', 'Factory'], ['user', 'My Presets']];

const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

export function emptyCurrent() {
  return { uuid: '', name: '', category: '', modified: false, index: -1, cycleIndex: -1 };
}

// A state as the page works with it: every field present with its type, whatever arrived.
export function normaliseState(raw) {
  const s = raw && typeof raw === 'object' ? raw : {};
  const current = s.current && typeof s.current === 'object' ? { ...emptyCurrent(), ...s.current } : emptyCurrent();
  current.uuid = text(current.uuid);
  current.name = text(current.name);
  current.modified = current.modified === true;
  const presets = Array.isArray(s.presets)
    ? s.presets.filter((p) => p && typeof p === 'object').map((p) => ({
      uuid: text(p.uuid),
      name: text(p.name),
      category: text(p.category),
      tags: Array.isArray(p.tags) ? p.tags.map(text) : [],
      author: text(p.author),
      description: text(p.description),
      source: p.source === 'user' ? 'user' : 'factory',
      favorite: p.favorite === true,
      readonly: p.readonly !== false,
    }))
    : [];
  return { current, filter: s.filter, cycle: Array.isArray(s.cycle) ? s.cycle.map(text) : null, presets };
}

export function emptyFacets() {
  return { fav: false, cat: '', tags: new Set(), source: '' };
}

// The facets stored in the plug-in's session, as the page keeps them.
export function facetsFromFilter(filter) {
  const f = filter && typeof filter === 'object' ? filter : {};
  const source = f.source === 'factory' || f.source === 'user' ? f.source : '';
  const tags = Array.isArray(f.tags) ? f.tags.map(text).filter((t) => t !== '') : [];
  return { fav: f.fav === true, cat: text(f.cat), tags: new Set(tags), source };
}

// The argument of "setPresetFilter".
export function filterOf(facets) {
  return { fav: facets.fav, cat: facets.cat, tags: [...facets.tags], source: facets.source };
}

export function facetsActive(facets, search) {
  return facets.fav || facets.cat !== '' || facets.tags.size > 0 || facets.source !== '' || search.trim() !== '';
}

const searchKey = (search) => text(search).trim().toLowerCase();

// Whether a preset passes the facets and the search, optionally ignoring one dimension
// ("fav", "cat", "tags", "source") so a facet's counts show what choosing it would give.
export function matches(preset, facets, search, leaveOut = '') {
  if (leaveOut !== 'fav' && facets.fav && !preset.favorite) return false;
  if (leaveOut !== 'cat' && facets.cat !== '' && preset.category !== facets.cat) return false;
  if (leaveOut !== 'tags') {
    for (const tag of facets.tags) if (!preset.tags.includes(tag)) return false;
  }
  if (leaveOut !== 'source' && facets.source !== '' && preset.source !== facets.source) return false;
  const key = searchKey(search);
  return key === '' || preset.name.toLowerCase().includes(key);
}

// Values that occur, the vocabulary's first in its order, then the others sorted.
export function vocabularyOrder(found, vocabulary) {
  const present = new Set(found);
  const known = vocabulary.filter((v) => present.has(v));
  const others = [...present].filter((v) => v !== '' && !vocabulary.includes(v)).sort();
  return [...known, ...others];
}

// Everything the facet rail shows: entries with their counts, in display order.
export function facetCounts(presets, facets, search) {
  const byCat = new Map();
  const byTag = new Map();
  const bySource = { factory: 0, user: 0 };
  let favCount = 0;
  for (const p of presets) {
    if (matches(p, facets, search, 'cat')) byCat.set(p.category, (byCat.get(p.category) || 0) + 1);
    if (matches(p, facets, search, 'source')) ++bySource[p.source];
    if (p.favorite && matches(p, facets, search, 'fav')) ++favCount;
    // A tag's count is what adding it would leave: the presets that pass everything,
    // the selected tags included, and carry it too.
    if (matches(p, facets, search)) for (const tag of new Set(p.tags)) byTag.set(tag, (byTag.get(tag) || 0) + 1);
  }
  const categories = vocabularyOrder(presets.map((p) => p.category), CATEGORIES)
    .map((name) => ({ name, count: byCat.get(name) || 0 }));
  const tags = vocabularyOrder(presets.flatMap((p) => p.tags), TAGS)
    .map((name) => ({ name, count: byTag.get(name) || 0 }));
  return {
    fav: favCount,
    allCategories: [...byCat.values()].reduce((a, b) => a + b, 0),
    categories,
    tags,
    sources: { '': bySource.factory + bySource.user, factory: bySource.factory, user: bySource.user },
  };
}

// Navigation order for a page without the plug-in: factory first, favourites first, then name.
export function localOrder(presets) {
  return presets
    .map((p, i) => [p, i])
    .sort(([a, ia], [b, ib]) => (a.source === b.source ? 0 : a.source === 'factory' ? -1 : 1)
      || (a.favorite === b.favorite ? 0 : a.favorite ? -1 : 1)
      || a.name.localeCompare(b.name)
      || ia - ib)
    .map(([p]) => p);
}

// The result list: the plug-in's cycle (what the arrows step through) narrowed by the search.
// Without a cycle (no plug-in) the facets filter locally. Each entry is { head } or { preset }.
export function resultRows(state, facets, search) {
  let presets;
  if (state.cycle) {
    const byUuid = new Map();
    for (const p of state.presets) if (!byUuid.has(p.uuid)) byUuid.set(p.uuid, p);
    presets = state.cycle.map((uuid) => byUuid.get(uuid)).filter(Boolean);
    const key = searchKey(search);
    if (key !== '') presets = presets.filter((p) => p.name.toLowerCase().includes(key));
  } else {
    presets = localOrder(state.presets.filter((p) => matches(p, facets, search)));
  }
  const rows = [];
  let source = null;
  for (const preset of presets) {
    if (facets.source === '' && preset.source !== source) rows.push({ head: preset.source === 'user' ? 'MY PRESETS' : 'FACTORY' });
    source = preset.source;
    rows.push({ preset });
  }
  return rows;
}

export function countText(shown, total) {
  return `${shown} / ${total} PRESETS`;
}

export function findPreset(state, uuid) {
  return uuid === '' ? null : state.presets.find((p) => p.uuid === uuid) || null;
}

// The preset INIT loads: the known uuid, else a factory preset named "Init".
export function initPreset(presets) {
  return presets.find((p) => p.uuid === INIT_UUID)
    || presets.find((p) => p.source === 'factory' && p.name === 'Init') || null;
}

// The file name the plug-in will save a name under: control characters and the characters file
// systems refuse dropped, trimmed, no leading dots, at most 128 characters and 200 bytes.
const REFUSED = new Set('"#@,;:<>*^|?\\/');
const MAX_NAME_CHARS = 128;
const MAX_NAME_BYTES = 200;
export function fileNameOf(name) {
  let chars = Array.from(text(name)).filter((c) => {
    const code = c.codePointAt(0);
    return code >= 0x20 && !(code >= 0x7f && code < 0xa0) && !REFUSED.has(c);
  });
  if (chars.length > MAX_NAME_CHARS) {
    const dot = chars.lastIndexOf('.');
    chars = dot > Math.max(0, chars.length - 12)
      ? [...chars.slice(0, MAX_NAME_CHARS - (chars.length - dot)), ...chars.slice(dot)]
      : chars.slice(0, MAX_NAME_CHARS);
  }
  let legal = chars.join('').trim();
  while (legal.startsWith('.')) legal = legal.slice(1).trimStart();
  const encoder = new TextEncoder();
  while (encoder.encode(legal).length > MAX_NAME_BYTES) legal = Array.from(legal).slice(0, -1).join('');
  return legal.trimEnd();
}

// The user preset (other than `exceptUuid`) a save under `name` would replace, or null. Names
// are compared as the files they become, ignoring case, so "Deep/" is caught as "Deep".
export function presetNamed(presets, name, exceptUuid) {
  const key = fileNameOf(name).toLowerCase();
  if (key === '') return null;
  return presets.find((p) => p.source === 'user' && p.uuid !== exceptUuid
    && (fileNameOf(p.name).toLowerCase() === key || p.name.trim().toLowerCase() === key)) || null;
}

// Suggestions of the name dialog: the vocabulary, then the used values outside it, sorted.
export function suggestions(vocabulary, used) {
  const others = [...new Set(used)].filter((v) => v.trim() !== '' && !vocabulary.includes(v)).sort();
  return [...vocabulary, ...others];
}

export function splitTags(value) {
  return text(value).split(',').map((t) => t.trim()).filter((t) => t !== '');
}

// The tag field after clicking a suggested tag: added when missing, removed when present.
export function toggleTag(value, tag) {
  const tags = splitTags(value);
  const at = tags.indexOf(tag);
  if (at >= 0) tags.splice(at, 1);
  else tags.push(tag);
  return tags.join(', ');
}

// A failed save's message as the dialog shows it.
export function saveErrorText(result) {
  return result && typeof result.error === 'string' && result.error !== '' ? result.error.toUpperCase() : 'SAVE FAILED';
}

export function secondLine(preset) {
  return [preset.category, preset.author].filter((s) => s.trim() !== '').join(' · ');
}

// ---------------------------------------------------------------------------------------------
// Bridge access. Outside the plug-in "juce.js" installs a placeholder whose calls never settle,
// so every function the plug-in does not list resolves with nothing instead.

const initData = (window.__JUCE__ && window.__JUCE__.initialisationData) || {};
const functions = Array.isArray(initData.__juce__functions) ? initData.__juce__functions : [];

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

const native = Object.fromEntries(['getPresetList', 'refreshPresets', 'loadPreset', 'loadAdjacent', 'savePreset',
  'deletePreset', 'renamePreset', 'setFavorite', 'setPresetFilter', 'revealPresetFolder', 'getUiSettings',
  'setUiSetting'].map((name) => [name, nativeFunction(name)]));

const hasPresetList = (result) => result && typeof result === 'object' && Array.isArray(result.presets);

// ---------------------------------------------------------------------------------------------
// Module state

const ui = {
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
};

const $ = (id) => document.getElementById(id);

function el(tag, className, content) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (content !== undefined) node.textContent = content;
  return node;
}

// ---------------------------------------------------------------------------------------------
// Preset bar

function paintBar() {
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

const SAVED_FLASH_MS = 700;
let flashTimer = 0;

function flashBar() {
  const button = $('pbName');
  if (!button) return;
  clearTimeout(flashTimer);
  button.classList.add('saved');
  flashTimer = setTimeout(() => button.classList.remove('saved'), SAVED_FLASH_MS);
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

// setPresetFilter calls not answered yet.
let filterCalls = 0;

// The stored filter can change behind the page's back (a host restoring its session while the
// editor is open), so every state's filter is the facets' truth. Only while the page's own
// filter calls are on their way do the facets already hold what those calls will bring.
function adoptState(raw) {
  ui.state = normaliseState(raw);
  if (filterCalls === 0 && ui.state.filter && typeof ui.state.filter === 'object') ui.facets = facetsFromFilter(ui.state.filter);
}

function applyState(raw) {
  adoptState(raw);
  paintBar();
  if (ui.open) renderBrowser();
}

// ---------------------------------------------------------------------------------------------
// Browser

let opening = false;

async function openBrowser() {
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

function closeBrowser() {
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
  if (pendingRows) clearTimeout(pendingRows.timer);
  pendingRows = null;
  $('poResults')?.replaceChildren();
  hold('presetBrowser', false);
  paintBar();
}

function applyFilter() {
  ++filterCalls;
  native.setPresetFilter(filterOf(ui.facets)).then((result) => {
    --filterCalls;
    if (hasPresetList(result)) applyState(result);
    else if (ui.open) renderBrowser();
  });
  // Show the new selection at once; the rows follow with the plug-in's new cycle.
  if (ui.open) renderRail();
}

function facetItem(label, count, selected, onClick, extraClass = '') {
  const item = el('button', `po-item${extraClass}`);
  item.type = 'button';
  item.append(el('span', 'po-item-label', label), el('span', 'po-item-count', String(count)));
  item.classList.toggle('on', selected);
  item.classList.toggle('empty', count === 0 && !selected);
  item.addEventListener('click', onClick);
  return item;
}

function renderRail() {
  const { facets, search } = ui;
  const counts = facetCounts(ui.state.presets, facets, search);

  $('fFav')?.replaceChildren(facetItem(`${facets.fav ? '★' : '☆'} FAVORITES`, counts.fav, facets.fav, () => {
    facets.fav = !facets.fav;
    applyFilter();
  }, ' po-favitem'));

  const cats = [facetItem('All', counts.allCategories, facets.cat === '', () => {
    facets.cat = '';
    applyFilter();
  })];
  for (const { name, count } of counts.categories) {
    cats.push(facetItem(name, count, facets.cat === name, () => {
      facets.cat = facets.cat === name ? '' : name;
      applyFilter();
    }));
  }
  $('fCats')?.replaceChildren(...cats);

  $('fTags')?.replaceChildren(...counts.tags.map(({ name, count }) => {
    const chip = el('button', 'po-chip', name);
    chip.type = 'button';
    chip.title = `${count} presets`;
    const on = facets.tags.has(name);
    chip.classList.toggle('on', on);
    chip.classList.toggle('empty', count === 0 && !on);
    chip.addEventListener('click', () => {
      if (facets.tags.has(name)) facets.tags.delete(name);
      else facets.tags.add(name);
      applyFilter();
    });
    return chip;
  }));

  $('fSource')?.replaceChildren(...SOURCES.map(([value, label]) => facetItem(label, counts.sources[value],
    facets.source === value, () => {
      facets.source = facets.source === value || value === '' ? '' : value;
      applyFilter();
    })));

  const clear = $('poClear');
  if (clear) clear.hidden = !facetsActive(facets, search);
}

// Rows are cloned from two templates: a long list builds thousands of elements per keystroke.
let rowTemplates = null;

function templates() {
  if (rowTemplates) return rowTemplates;
  const row = el('div', 'po-row');
  const star = el('button', 'po-star');
  star.type = 'button';
  star.title = 'Favorite';
  star.dataset.action = 'star';
  row.append(star, el('span', 'po-name'), el('span', 'po-meta'));
  const actions = el('span', 'po-actions');
  for (const [label, title, action] of [['REN', 'Rename', 'rename'], ['DEL', 'Delete', 'delete']]) {
    const button = el('button', `po-act${action === 'delete' ? ' po-del' : ''}`, label);
    button.type = 'button';
    button.title = title;
    button.dataset.action = action;
    actions.append(button);
  }
  rowTemplates = { row, actions };
  return rowTemplates;
}

function resultRow(preset, currentUuid) {
  const { row: rowTemplate, actions: actionsTemplate } = templates();
  const row = rowTemplate.cloneNode(true);
  row.dataset.uuid = preset.uuid;
  if (preset.uuid === currentUuid) row.classList.add('current');
  if (preset.uuid === ui.cursor) row.classList.add('cursor');
  const [star, name, meta] = row.children;
  star.textContent = preset.favorite ? '★' : '☆';
  if (preset.favorite) star.classList.add('on');
  name.textContent = preset.name;
  meta.textContent = secondLine(preset);
  if (!preset.readonly) {
    const actions = actionsTemplate.cloneNode(true);
    if (ui.deleteArmed && ui.deleteArmed.uuid === preset.uuid) {
      actions.lastChild.classList.add('armed');
      actions.lastChild.textContent = 'SURE?';
    }
    row.append(actions);
  }
  return row;
}

// Rows beyond the first screenfuls are appended in later turns, so opening and typing never
// wait for a thousand rows nobody sees yet.
const FIRST_ROWS = 60;
const ROWS_PER_TURN = 300;
const ROW_HEIGHT_GUESS = 30;
let pendingRows = null; // { rows, next, timer }

function appendRows(count) {
  const list = $('poResults');
  const job = pendingRows;
  if (!list || !job) return;
  const end = Math.min(job.rows.length, job.next + count);
  const fragment = document.createDocumentFragment();
  for (let i = job.next; i < end; ++i) {
    const r = job.rows[i];
    fragment.append(r.head ? el('div', 'po-head-row', r.head) : resultRow(r.preset, ui.state.current.uuid));
  }
  list.append(fragment);
  job.next = end;
  if (end >= job.rows.length) {
    clearTimeout(job.timer);
    pendingRows = null;
  }
}

function appendLater() {
  if (!pendingRows) return;
  pendingRows.timer = setTimeout(() => {
    appendRows(ROWS_PER_TURN);
    appendLater();
  }, 0);
}

// Appends the rows up to a preset's row (and a few beyond) now, when the keyboard needs it.
function renderUpTo(uuid) {
  if (!pendingRows) return;
  const { rows, next } = pendingRows;
  let at = next;
  while (at < rows.length && !(rows[at].preset && rows[at].preset.uuid === uuid)) ++at;
  if (at < rows.length) appendRows(at - next + 1 + FIRST_ROWS);
}

function renderResults() {
  const list = $('poResults');
  if (!list) return;
  const rows = resultRows(ui.state, ui.facets, ui.search);
  ui.rowUuids = rows.filter((r) => r.preset).map((r) => r.preset.uuid);
  // A cursor filtered away falls back to the current preset's row.
  if (!ui.rowUuids.includes(ui.cursor)) {
    ui.cursor = ui.rowUuids.includes(ui.state.current.uuid) ? ui.state.current.uuid : '';
  }
  const scroll = list.scrollTop;
  if (pendingRows) clearTimeout(pendingRows.timer);
  pendingRows = { rows, next: 0, timer: 0 };
  list.replaceChildren();
  appendRows(Math.max(FIRST_ROWS, Math.ceil((scroll + list.clientHeight) / ROW_HEIGHT_GUESS) + FIRST_ROWS));
  appendLater();
  if (ui.rowUuids.length === 0) list.append(el('div', 'po-empty', 'NO MATCHES'));
  list.scrollTop = scroll;
  const count = $('poCount');
  if (count) count.textContent = countText(ui.rowUuids.length, ui.state.presets.length);
}

function renderBrowser() {
  renderRail();
  renderResults();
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

function onResultClick(event) {
  const row = event.target.closest('.po-row');
  if (!row) return;
  const preset = findPreset(ui.state, row.dataset.uuid);
  if (!preset) return;
  const action = event.target.closest('[data-action]')?.dataset.action;
  if (action === 'star') native.setFavorite(preset.uuid, !preset.favorite);
  else if (action === 'rename') openDialog('rename', preset);
  else if (action === 'delete') onDelete(preset.uuid, event.target.closest('.po-del'));
  else loadAndClose(preset.uuid);
}

// ---------------------------------------------------------------------------------------------
// Keyboard: arrows move the cursor through the results, Enter loads, Escape closes.

function shownUuids() {
  return ui.rowUuids;
}

// Scrolls the list alone (scrollIntoView would also move the page when the window is small),
// keeping the row clear of the sticky section head.
function revealRow(row, center) {
  const list = $('poResults');
  if (!list || !row) return;
  const head = list.querySelector('.po-head-row');
  const headHeight = head ? head.offsetHeight : 0;
  const top = row.offsetTop;
  const bottom = top + row.offsetHeight;
  if (center) list.scrollTop = top - (list.clientHeight - row.offsetHeight) / 2;
  else if (top - headHeight < list.scrollTop) list.scrollTop = top - headHeight;
  else if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
}

function scrollCursorIntoView(center) {
  if (ui.cursor === '') return;
  renderUpTo(ui.cursor);
  revealRow($('poResults')?.querySelector(`.po-row[data-uuid="${CSS.escape(ui.cursor)}"]`), center);
}

function moveCursor(uuids, to) {
  const list = $('poResults');
  list.querySelector('.po-row.cursor')?.classList.remove('cursor');
  ui.cursor = uuids[Math.max(0, Math.min(uuids.length - 1, to))] || '';
  if (ui.cursor === '') return;
  renderUpTo(ui.cursor);
  const row = list.querySelector(`.po-row[data-uuid="${CSS.escape(ui.cursor)}"]`);
  row?.classList.add('cursor');
  revealRow(row, false);
}

const PAGE_ROWS = 8;

// Tab and Shift+Tab wrap around inside an open overlay instead of reaching the controls under it.
function keepTabInside(event, container) {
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

function onBrowserKey(event) {
  if (!ui.open || ui.dialog) return;
  if (keepTabInside(event, $('poBackdrop').querySelector('.po-panel'))) return;
  const inSearch = event.target === $('poSearch');
  // Other text fields keep their keys; the search field gives up only the ones it has no use for.
  if (isTextInput(event.target) && !inSearch) return;
  // A button reached with Tab is pressed with Enter as anywhere else.
  if (event.key === 'Enter' && event.target instanceof HTMLButtonElement) return;
  const uuids = shownUuids();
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

function bindBrowser() {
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
    moveCursor(shownUuids(), 0);
  });
  $('poResults')?.addEventListener('click', onResultClick);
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

// ---------------------------------------------------------------------------------------------
// Name dialog

const FIELD_IDS = ['dlgName', 'dlgCat', 'dlgTags', 'dlgDesc', 'dlgAuthor'];

function setError(message) {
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

function openDialog(mode, target = null) {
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

function bindDialog() {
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

// ---------------------------------------------------------------------------------------------

async function start() {
  bindBar();
  bindBrowser();
  bindDialog();
  const backend = window.__JUCE__ && window.__JUCE__.backend;
  if (functions.length > 0 && backend) {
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
