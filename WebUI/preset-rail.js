// The preset browser's facet rail: favourites, categories, tags and source with their counts.
// A click changes the facets in the page's state and calls `changed`.
import { SOURCES, facetCounts, facetsActive } from './preset-logic.js';
import { $, el, ui } from './preset-store.js';

function facetItem(label, count, selected, onClick, extraClass = '') {
  const item = el('button', `po-item${extraClass}`);
  item.type = 'button';
  item.append(el('span', 'po-item-label', label), el('span', 'po-item-count', String(count)));
  item.classList.toggle('on', selected);
  item.classList.toggle('empty', count === 0 && !selected);
  item.addEventListener('click', onClick);
  return item;
}

export function renderRail(changed) {
  const { facets, search } = ui;
  const counts = facetCounts(ui.state.presets, facets, search);

  $('fFav')?.replaceChildren(facetItem(`${facets.fav ? '★' : '☆'} FAVORITES`, counts.fav, facets.fav, () => {
    facets.fav = !facets.fav;
    changed();
  }, ' po-favitem'));

  const cats = [facetItem('All', counts.allCategories, facets.cat === '', () => {
    facets.cat = '';
    changed();
  })];
  for (const { name, count } of counts.categories) {
    cats.push(facetItem(name, count, facets.cat === name, () => {
      facets.cat = facets.cat === name ? '' : name;
      changed();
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
      changed();
    });
    return chip;
  }));

  $('fSource')?.replaceChildren(...SOURCES.map(([value, label]) => facetItem(label, counts.sources[value],
    facets.source === value, () => {
      facets.source = facets.source === value || value === '' ? '' : value;
      changed();
    })));

  const clear = $('poClear');
  if (clear) clear.hidden = !facetsActive(facets, search);
}
