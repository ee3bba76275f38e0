// CSS animations stepped by the page's frame loop. Left to the engine, an animation moves on every
// display frame, between the loop's paced frames, and without a GPU each of those steps is one
// more whole update of the engine (style, paint, a new picture to the window). Held and moved on
// by the loop's dt instead, its steps land in the pictures the page draws anyway, and it keeps
// its keyframes, easing and length.
import { onFrame, wake } from './frames.js';

// Holds every animation named in `names` that starts inside `root` (or its pseudo-elements) and
// advances it in the frame loop until its end, where it finishes as it would have on its own.
export function paceAnimations(root, names) {
  if (!root || typeof root.getAnimations !== 'function') return;
  const held = new Set();

  root.addEventListener('animationstart', (event) => {
    if (!names.has(event.animationName)) return;
    for (const animation of event.target.getAnimations({ subtree: true })) {
      if (animation.animationName !== event.animationName || held.has(animation) || animation.playState !== 'running') continue;
      animation.pause();
      held.add(animation);
    }
    wake();
  });

  onFrame((dt) => {
    if (held.size === 0) return false;
    for (const animation of held) {
      const end = animation.effect ? animation.effect.getComputedTiming().endTime : 0;
      const at = (animation.currentTime || 0) + dt * 1000;
      // Cancelled by its class going away, or at its end.
      if (animation.playState === 'idle') held.delete(animation);
      else if (at >= end) {
        held.delete(animation);
        animation.finish();
      } else animation.currentTime = at;
    }
    return held.size > 0;
  });
}
