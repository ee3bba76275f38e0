// The preset browser's result list: rows cloned from templates, the first screenfuls at once and
// the rest in later turns, and the keyboard's cursor row kept in view.
import { countText, resultRows, secondLine } from './preset-logic.js';
import { $, el, ui } from './preset-store.js';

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

export function renderResults() {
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

// Drops the list and the rows still to come (a closed browser is not drawn in the dark).
export function clearRows() {
  if (pendingRows) clearTimeout(pendingRows.timer);
  pendingRows = null;
  $('poResults')?.replaceChildren();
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

export function scrollCursorIntoView(center) {
  if (ui.cursor === '') return;
  renderUpTo(ui.cursor);
  revealRow($('poResults')?.querySelector(`.po-row[data-uuid="${CSS.escape(ui.cursor)}"]`), center);
}

export function moveCursor(uuids, to) {
  const list = $('poResults');
  list.querySelector('.po-row.cursor')?.classList.remove('cursor');
  ui.cursor = uuids[Math.max(0, Math.min(uuids.length - 1, to))] || '';
  if (ui.cursor === '') return;
  renderUpTo(ui.cursor);
  const row = list.querySelector(`.po-row[data-uuid="${CSS.escape(ui.cursor)}"]`);
  row?.classList.add('cursor');
  revealRow(row, false);
}
