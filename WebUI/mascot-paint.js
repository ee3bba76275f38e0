// The creature's pictures (pure): features (five body axes, a pose, moods and effects) painted
// into a 24 x 24 grid of palette letters ('.' is empty), and the grid as an SVG string.
const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

// Crest steps that light up, one per kick, before a burst.
export const CHARGE_MAX = 5;

const GRID = 24;
const PIXEL = 1.03; // the slight overlap hides seams between squares
const SHOWN_PX = 42;

// A parameter's normalised value as 0, 1 or 2; a missing value counts as the middle.
export function axisOf(normalised) {
  return clamp(Math.round(finiteOr(normalised, 0.5) * 2), 0, 2);
}

export const POSES = ['stand', 'walkL', 'walkR', 'tuck', 'squash', 'stomp'];

export const DEFAULT_FEATURES = {
  crest: 1, mouth: 1, width: 1, eyes: 1, tail: 1, pose: 'stand', blink: false, roar: false,
  charge: 0, bolt: null, effect: null, vein: false, sweat: false, spark: false, trails: false,
};

export function featureKey(f) {
  return [f.crest, f.mouth, f.width, f.eyes, f.tail, f.pose, f.blink ? 1 : 0, f.roar ? 1 : 0, f.charge,
    f.bolt || '-', f.effect || '-', f.vein ? 1 : 0, f.sweat ? 1 : 0, f.spark ? 1 : 0, f.trails ? 1 : 0].join('|');
}

function emptyGrid() {
  return Array.from({ length: GRID }, () => new Array(GRID).fill('.'));
}

// Left-half column for a distance from the centre line (0 = next to it).
const left = (dx) => 11 - dx;
const mirror = (x) => GRID - 1 - x;

function put(g, x, y, letter) {
  if (x >= 0 && x < GRID && y >= 0 && y < GRID) g[y][x] = letter;
}

// Paints both halves at once.
function putPair(g, dx, y, letter) {
  put(g, left(dx), y, letter);
  put(g, mirror(left(dx)), y, letter);
}

function span(g, dx0, dx1, y, letter) {
  for (let dx = dx0; dx <= dx1; ++dx) putPair(g, dx, y, letter);
}

export function paintGrid(features) {
  const f = { ...DEFAULT_FEATURES, ...features };
  const g = emptyGrid();
  const squash = f.pose === 'squash';
  const shift = squash ? 1 : 0; // the body sinks one row on landing
  const hw = 6 + f.width + (squash ? 1 : 0); // interior half width of the head
  const roarFace = f.roar || f.mouth === 2;

  // Head and torso
  const rows = [[6, hw - 3], [7, hw - 1]];
  for (let y = 8; y <= 15; ++y) rows.push([y, hw]);
  rows.push([16, hw - 1], [17, hw - 1], [18, hw - 1], [19, hw - 1], [20, hw - 2]);
  for (const [y, w] of rows) span(g, 0, w - 1, y + shift, 'B');
  // Shading: the outer column of the lower head and the torso, a light dome.
  for (let y = 12; y <= 18; ++y) putPair(g, (y <= 15 ? hw : hw - 1) - 1, y + shift, 'd');
  span(g, hw - 4, hw - 2, 7 + shift, 'b');
  span(g, hw - 3, hw - 2, 8 + shift, 'b');
  putPair(g, hw - 3, 7 + shift, 'F');
  span(g, 0, 1, 17 + shift, 'b');
  span(g, 0, 2, 18 + shift, 'b');
  // Diaper
  span(g, 0, hw - 2, 19 + shift, 'E');
  span(g, 0, hw - 3, 20 + shift, 'E');
  putPair(g, 0, 20 + shift, 'd');

  paintLegs(g, f, hw, shift);
  paintCrest(g, f, hw, shift);
  paintEyes(g, f, shift);
  paintMouth(g, f, roarFace, shift);
  paintTail(g, f);

  outline(g);
  paintMarks(g, f, roarFace, shift);
  paintEffects(g, f);
  return g.map((row) => row.join(''));
}

function paintLegs(g, f, hw, shift) {
  const outer = Math.min(hw - 2, 5);
  const leg = (side, rowsDown) => {
    const at = (dx, y) => put(g, side < 0 ? left(dx) : mirror(left(dx)), y, 'B');
    if (rowsDown >= 1) for (let dx = 2; dx <= outer - 1; ++dx) at(dx, 21);
    if (rowsDown >= 2) for (let dx = 1; dx <= outer; ++dx) at(dx, 22);
    if (rowsDown === 1) for (let dx = 1; dx <= outer; ++dx) at(dx, 21); // foot tucked up
  };
  switch (f.pose) {
    case 'tuck':
      leg(-1, 1);
      leg(1, 1);
      break;
    case 'squash':
      for (let dx = 1; dx <= outer + 1; ++dx) putPair(g, dx, 22, 'B');
      break;
    case 'walkL':
      leg(-1, 2);
      leg(1, 1);
      break;
    case 'walkR':
      leg(-1, 1);
      leg(1, 2);
      break;
    case 'stomp':
      leg(-1, 2);
      // The right foot raised and out, ready to come down.
      for (let dx = 3; dx <= outer + 2; ++dx) put(g, mirror(left(dx)), 21 - shift, 'B');
      break;
    default:
      leg(-1, 2);
      leg(1, 2);
  }
}

function paintCrest(g, f, hw, shift) {
  const y5 = 5 + shift;
  const middleTop = f.crest === 0 ? 5 : f.crest === 1 ? 4 : 3;
  const outerTop = f.crest === 2 ? 4 : 5;
  const outerDx = Math.min(3, hw - 4);
  const lit = (step) => f.charge >= step;
  // Middle horn (two columns), outer horns (one column each side).
  for (let y = middleTop; y <= 5; ++y) {
    const top = y === middleTop && f.crest > 0;
    const letter = top ? (lit(5) ? 'L' : 'S') : lit(4) ? 'F' : 'S';
    putPair(g, 0, y + shift - 0, letter);
  }
  for (let y = outerTop; y <= 5; ++y) putPair(g, outerDx, y + shift, lit(3) ? 'F' : 'S');
  if (f.crest === 0 && lit(5)) putPair(g, 0, y5, 'L');
  // Flank nubs beside the torso: present with the high crest, lit by the first charge steps.
  const flankDx = hw - 1;
  if (f.crest === 2 || lit(1)) putPair(g, flankDx, 18 + shift, lit(1) ? 'F' : 'S');
  if (f.crest === 2 || lit(2)) putPair(g, flankDx, 17 + shift, lit(2) ? 'F' : 'S');
}

function paintEyes(g, f, shift) {
  const y = (row) => row + shift;
  if (f.blink) {
    span(g, 2, 5, y(11), 'O');
    return;
  }
  if (f.roar) {
    // Squeezed, furious eyes: a hard brow over a narrow slit.
    span(g, 2, 5, y(10), 'O');
    span(g, 2, 4, y(11), 'E');
    putPair(g, 3, y(11), 'P');
    return;
  }
  switch (f.eyes) {
    case 0: // tired: heavy lid, pupil low
      span(g, 2, 5, y(10), 'O');
      span(g, 2, 5, y(11), 'd');
      span(g, 2, 5, y(12), 'E');
      span(g, 3, 4, y(12), 'P');
      break;
    case 2: // extra large
      span(g, 3, 4, y(9), 'E');
      for (let r = 10; r <= 12; ++r) span(g, 2, 5, y(r), 'E');
      span(g, 3, 4, y(13), 'E');
      for (let r = 10; r <= 12; ++r) span(g, 3, 4, y(r), 'P');
      break;
    default: // large and round
      span(g, 3, 4, y(10), 'E');
      span(g, 2, 5, y(11), 'E');
      span(g, 2, 5, y(12), 'E');
      span(g, 3, 4, y(13), 'E');
      span(g, 3, 4, y(11), 'P');
      span(g, 3, 4, y(12), 'P');
  }
}

// Eye highlights sit on the same side of both pupils, as light from one window would.
function eyeHighlights(g, f, shift) {
  if (f.blink || f.roar || f.eyes === 0) return;
  const y = (f.eyes === 2 ? 10 : 11) + shift;
  put(g, left(4), y, 'L');
  put(g, mirror(left(3)), y, 'L');
}

function paintMouth(g, f, roarFace, shift) {
  const y = (row) => row + shift;
  if (roarFace) {
    span(g, 0, 2, y(13), 'P');
    span(g, 0, 3, y(14), 'P');
    span(g, 0, 3, y(15), 'P');
    span(g, 0, 2, y(16), 'P');
    putPair(g, 2, y(14), 'E'); // fangs
    putPair(g, 3, y(14), 'E');
    span(g, 0, 1, y(16), 'd'); // tongue
    return;
  }
  // Pacifier: shield and knob
  span(g, 0, 2, y(14), 'E');
  span(g, 0, 1, y(15), 'E');
  putPair(g, 0, y(15), 'S');
  if (f.mouth === 1) {
    // A grin around the pacifier
    putPair(g, 3, y(15), 'O');
    putPair(g, 4, y(14), 'O');
    putPair(g, 2, y(16), 'O');
  }
}

function paintTail(g, f) {
  if (f.tail === 0) return;
  put(g, 19, 21, 'B');
  put(g, 20, 21, 'B');
  if (f.tail === 2) {
    put(g, 21, 20, 'B');
    put(g, 21, 19, 'B');
    put(g, 20, 18, 'F');
  }
}

// Every empty cell that touches the creature becomes outline.
function outline(g) {
  const solid = g.map((row) => row.map((c) => c !== '.'));
  for (let y = 0; y < GRID; ++y) {
    for (let x = 0; x < GRID; ++x) {
      if (solid[y][x]) continue;
      const touches = (y > 0 && solid[y - 1][x]) || (y < GRID - 1 && solid[y + 1][x])
        || (x > 0 && solid[y][x - 1]) || (x < GRID - 1 && solid[y][x + 1]);
      if (touches) g[y][x] = 'O';
    }
  }
}

const BOLTS = {
  A: [[7, 3], [6, 2], [7, 1], [6, 0]],
  B: [[16, 3], [17, 2], [16, 1], [17, 0]],
};

function paintBolt(g, path, glow) {
  for (const [x, y] of path) {
    if (glow) {
      put(g, x, y, 'G');
    } else {
      if (g[y][x - 1] === '.') put(g, x - 1, y, 'G');
      put(g, x, y, 'L');
    }
  }
}

function paintMarks(g, f, roarFace, shift) {
  eyeHighlights(g, f, shift);
  if (roarFace) {
    // The pacifier, spat out, tumbling at the top right.
    put(g, 20, 1, 'E');
    put(g, 21, 1, 'E');
    put(g, 20, 2, 'E');
    put(g, 21, 2, 'S');
    put(g, 22, 3, 'S');
  }
  if (f.vein) {
    for (const [x, y] of [[15, 7], [17, 7], [15, 9], [17, 9]]) put(g, x, y + shift, 'O');
  }
  if (f.sweat) {
    put(g, 6, 7 + shift, 'G');
    put(g, 6, 8 + shift, 'G');
    put(g, 5, 9 + shift, 'G');
    put(g, 2, 11, 'G');
    put(g, 2, 12, 'G');
  }
  if (f.spark) {
    put(g, 18, 8 + shift, 'L');
    put(g, 19, 7 + shift, 'L');
    put(g, 19, 9 + shift, 'L');
    put(g, 20, 8 + shift, 'L');
  }
  if (f.trails) {
    for (const x of [6, 9, 14, 17]) {
      put(g, x, 23, 'd');
      if (x === 9 || x === 14) put(g, x, 22, 'd');
    }
  }
  if (f.bolt === 'A' || f.bolt === 'Aglow') paintBolt(g, BOLTS.A, f.bolt === 'Aglow');
  if (f.bolt === 'B' || f.bolt === 'Bglow') paintBolt(g, BOLTS.B, f.bolt === 'Bglow');
  if (f.bolt === 'C') {
    paintBolt(g, BOLTS.A, false);
    paintBolt(g, BOLTS.B, false);
    for (const [x, y] of [[12, 2], [11, 1], [12, 0]]) put(g, x, y, 'L');
  }
  if (f.charge >= CHARGE_MAX && !f.effect && !f.bolt) {
    for (const [x, y] of [[4, 3], [19, 2], [2, 7], [21, 6]]) put(g, x, y, 'F');
  }
}

function paintEffects(g, f) {
  if (f.effect === 'burst') {
    // White silhouette with focus lines from the corners.
    for (let y = 0; y < GRID; ++y) for (let x = 0; x < GRID; ++x) if (g[y][x] !== '.' && g[y][x] !== 'O') g[y][x] = 'L';
    for (let i = 0; i < 3; ++i) {
      put(g, i, i, 'F');
      put(g, GRID - 1 - i, i, 'F');
      put(g, i, GRID - 1 - i - 2, 'F');
      put(g, GRID - 1 - i, GRID - 1 - i - 2, 'F');
    }
  } else if (f.effect === 'release') {
    for (const y of [8, 12, 16]) {
      for (const x of [0, 1]) put(g, x, y, 'F');
      for (const x of [22, 23]) put(g, x, y, 'F');
    }
  } else if (f.effect === 'spark1') {
    for (const [x, y] of [[3, 4], [20, 5], [2, 15], [21, 14]]) {
      put(g, x, y, 'L');
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) if (g[y + dy] && g[y + dy][x + dx] === '.') put(g, x + dx, y + dy, 'F');
    }
  } else if (f.effect === 'spark2') {
    for (const [x, y] of [[1, 2], [22, 1], [0, 12], [23, 17], [4, 0], [18, 0]]) put(g, x, y, 'F');
  }
}

// The grid as an SVG string; runs of one letter on a row become one rectangle.
export function gridSvg(grid, ramp) {
  let body = '';
  grid.forEach((row, y) => {
    let x = 0;
    while (x < GRID) {
      const letter = row[x];
      let end = x + 1;
      while (end < GRID && row[end] === letter) ++end;
      if (letter !== '.' && ramp[letter]) {
        body += `<rect x="${x}" y="${y}" width="${(end - x - 1 + PIXEL).toFixed(2)}" height="${PIXEL}" fill="${ramp[letter]}"/>`;
      }
      x = end;
    }
  });
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${GRID} ${GRID}" width="${SHOWN_PX}" height="${SHOWN_PX}" shape-rendering="crispEdges">${body}</svg>`;
}
