// What the creature shows: its features' picture, painted once per feature tuple and cached.
import { featureKey, gridSvg, paintGrid } from './mascot-paint.js';

// `inner` holds the picture; `features()` is what to show now, `ramp()` the colours.
export class View {
  constructor({ inner }, features, ramp) {
    Object.assign(this, { inner, features, ramp });
    this.cache = new Map();
    this.shownKey = '';
  }

  // The cache keeps each picture parsed once, so a pose change is a lookup and a swap.
  picture(f) {
    const k = featureKey(f);
    let shown = this.cache.get(k);
    if (!shown) {
      const holder = document.createElement('div');
      holder.innerHTML = gridSvg(paintGrid(f), this.ramp());
      shown = holder.firstChild;
      this.cache.set(k, shown);
    }
    return shown;
  }

  render() {
    try {
      const f = this.features();
      const k = featureKey(f);
      if (k === this.shownKey) return;
      this.shownKey = k;
      this.inner.replaceChildren(this.picture(f));
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
  }

  // New colours: every cached picture is stale, including the one shown.
  repaint() {
    this.cache.clear();
    this.shownKey = '';
    this.render();
  }
}
