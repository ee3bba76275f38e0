// Undo and redo. Every change the user makes starts with a pointer press, and the bridge keeps
// call order, so a mark taken at the press always precedes the change.
import { call, nativeFunction, onEvent } from './backend.js';

const native = {
  undoMark: nativeFunction('undoMark'),
  undo: nativeFunction('undo'),
  redo: nativeFunction('redo'),
  getUndoState: nativeFunction('getUndoState'),
};

// Repaints UNDO and REDO from an undo state; wired once the buttons are found.
let paintUndo = () => {};

export function markUndo() {
  call(native.undoMark);
}

export function refreshUndo() {
  call(native.getUndoState).then((s) => paintUndo(s));
}

export function bindUndo() {
  const undoButton = document.getElementById('pbUndo');
  const redoButton = document.getElementById('pbRedo');
  const paint = (s) => {
    if (undoButton) undoButton.disabled = !(s && s.canUndo === true);
    if (redoButton) redoButton.disabled = !(s && s.canRedo === true);
  };
  paintUndo = paint;
  paint(null);

  const plugin = document.querySelector('.plugin');
  if (plugin) {
    plugin.addEventListener('pointerdown', (e) => {
      if (e.target instanceof Element && e.target.closest('#pbUndo, #pbRedo')) return;
      markUndo();
    }, true);
    // The mark's own "undoState" comes before the change it guards, so after a first change
    // UNDO would stay disabled until the next press. Asking again once the gesture is over (on
    // the next turn, after the click that may carry the change) lets it light up at once. Keys
    // make changes too (Enter loads a preset in the browser), so their releases ask as well.
    const refreshLater = () => setTimeout(refreshUndo, 0);
    for (const type of ['pointerup', 'pointercancel', 'keyup']) plugin.addEventListener(type, refreshLater, true);
  }
  if (undoButton) undoButton.addEventListener('click', () => call(native.undo).then(paint));
  if (redoButton) redoButton.addEventListener('click', () => call(native.redo).then(paint));
  onEvent('undoState', paint);
  refreshUndo();
}
