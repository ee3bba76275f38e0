// The preset logic apart from the DOM, so tests can call it: the plug-in's preset state as the
// page works with it, filtering, counting, ordering and name checks.

export const CATEGORIES = ['Essentials', 'Subtle', 'Character', 'Extreme', 'Rhythmic', 'Texture', 'Experimental'];
export const TAGS = ['kick', 'drums', 'bus', 'warm', 'dark', 'bright', 'clean', 'dirty', 'gritty', 'noisy',
  'wide', 'mono', 'resonant', 'distorted', 'filtered', 'gated'];
export const INIT_UUID = 'factory-init-0001';
export const DELETE_ARM_MS = 2500;
export const SOURCES = [['', 'All'], ['factory', 'Factory'], ['user', 'My Presets']];

export const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));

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
  return {
    current,
    filter: s.filter,
    cycle: Array.isArray(s.cycle) ? s.cycle.map(text) : null,
    presets,
    order: orderOf(s.order, presets.length),
    serial: Number.isSafeInteger(s.serial) ? s.serial : null,
  };
}

// The plug-in's navigation order as indexes into the list; null unless it names every preset once.
function orderOf(order, count) {
  if (!Array.isArray(order) || order.length !== count) return null;
  const seen = new Set(order);
  return seen.size === count && order.every((i) => Number.isInteger(i) && i >= 0 && i < count) ? order : null;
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

// The result list: the presets the facets and the search let through, in the order the arrows
// step (the plug-in's navigation order, or the local one without the plug-in). The rows, their
// heads and the facets come from one place, so they agree even while the plug-in has not yet
// answered the newest filter: its cycle is this list without the search.
// Each entry is { head } or { preset }.
export function resultRows(state, facets, search) {
  const ordered = state.order ? state.order.map((i) => state.presets[i]) : localOrder(state.presets);
  const presets = ordered.filter((p) => matches(p, facets, search));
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
