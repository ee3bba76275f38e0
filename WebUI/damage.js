// Repaint boxes for the page's moving parts. Without a graphics processor the engine repaints a
// frame's changed rectangles one by one only while, cut into horizontal bands, they are at most
// ten and cover less than a quarter of their bounding box; otherwise it repaints the whole box
// around them, most of the editor. Parts that change in pieces at scattered heights (a playhead,
// a spectrum, meter bars) therefore mark a fixed box of their own when they change: boxes that
// share a row's top and bottom edge fall into one band, and each stays a single rectangle.
//
// A box is an empty, transparent element; marking it flips its background between two fully
// transparent colours, which changes no pixel but makes the engine repaint the whole box in
// the same frame as the part's own change.
const FLIP = 'dmg-flip';
const marked = new Set();
let flushQueued = false;

// Changes in more than one place also mark the spread boxes: one around the creature at the
// editor's top, and any a part adds at the far edges (the meters' feet). The bounding box then
// spans the editor, so a frame's few boxes stay under a quarter of it and are painted alone
// instead of the whole area between them, and the creature's own changes in that frame fall
// inside one rectangle.
const spread = [];
let creatureBox = null;
let places = 0;

function creature() {
  const rig = document.getElementById('grumbo');
  return rig ? createBox(rig, 'dmg-creature') : createBox(document.querySelector('.plugin'), 'dmg-corner');
}

function flush() {
  flushQueued = false;
  if (places > 1) {
    if (!creatureBox) creatureBox = creature();
    for (const el of [creatureBox, ...spread]) if (el) marked.add(el);
  }
  for (const el of marked) el.classList.toggle(FLIP);
  marked.clear();
  places = 0;
}

// Adds a box to mark in every frame that changes more than one place.
export function addSpreadBox(el) {
  if (el) spread.push(el);
}

function queue() {
  if (!flushQueued) {
    flushQueued = true;
    queueMicrotask(flush);
  }
}

// Marks `el` for a repaint of its whole box in this frame. The boxes are flipped together after
// the frame loop's turn, once it is known how many places change.
export function markBox(el) {
  if (!el || marked.has(el)) return;
  marked.add(el);
  ++places;
  queue();
}

// A place that changes in one rectangle of its own (a canvas) and needs no box, but counts.
export function notePlace() {
  ++places;
  queue();
}

// A new empty box in `parent`, placed by its class names (styles.css places each).
export function createBox(parent, className) {
  if (!parent) return null;
  const el = document.createElement('i');
  el.className = `dmg ${className}`;
  el.setAttribute('aria-hidden', 'true');
  parent.appendChild(el);
  return el;
}
