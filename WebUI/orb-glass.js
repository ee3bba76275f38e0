// The engine orb's fixed layers, painted into its own canvas instead of lying in elements above
// and below it: the recessed well under the scene (a shaded disc with an inner shadow and a rim),
// the glass over it (a highlight and scan lines) and the glow that follows the rumble's mass.
// As elements, every new picture of the scene made the engine paint them all again, blurred
// shadow included; as pictures painted once per size and palette they cost one copy each.
import { TAU } from './scene-kit.js';

// The well and glass sit this far inside the canvas (layout px of the 200 px orb), as the
// ring's ticks need the space around them.
export const WELL_INSET = 17 / 200;
const RIM_PX = 1;
// The well's shading: screen colour out to this fraction of the gradient, the well colour at its end.
const WELL_SCREEN_STOP = 0.55;
// Inner shadow: blur (px) and colour per theme.
const SHADOW = { dark: { blur: 22, colour: 'rgba(0,0,0,0.55)' }, white: { blur: 16, colour: 'rgba(40,45,55,0.12)' } };
// Glass: an elliptic highlight (radii and centre as fractions of the glass box) over scan lines
// of one pixel in three.
const HIGHLIGHT = { rx: 0.7, ry: 0.42, cy: 0.16, end: 0.7, colour: [255, 255, 255, 0.05] };
const SCAN = { period: 3, colour: 'rgba(255,255,255,0.014)' };
// Glow: the accent at this alpha in the centre, gone at this fraction of the farthest corner.
const GLOW = { alpha: 0.22, end: 0.68 };

const rgba = (c, a) => `rgba(${c[0]},${c[1]},${c[2]},${a})`;

// Geometry in the canvas' layout units: centre, outer radius of the well and glass.
function geometry(S) {
  const c = S / 2;
  return { c, r: c - WELL_INSET * S };
}

function clipDisc(ctx, c, r) {
  ctx.beginPath();
  ctx.arc(c, c, r, 0, TAU);
  ctx.clip();
}

// The well: a radial gradient sized to the farthest corner of its padding box, an inner shadow
// inside the rim, then the rim.
export function paintWell(ctx, S, look) {
  const { c, r } = geometry(S);
  const inner = r - RIM_PX;
  const reach = inner * Math.SQRT2;
  ctx.save();
  const g = ctx.createRadialGradient(c, c, 0, c, c, reach);
  g.addColorStop(0, look.screen);
  g.addColorStop(WELL_SCREEN_STOP, look.screen);
  g.addColorStop(1, look.well);
  ctx.fillStyle = g;
  ctx.beginPath();
  ctx.arc(c, c, r, 0, TAU);
  ctx.fill();

  // The shadow of an opaque frame around the disc falls inward; the frame itself is clipped away.
  const shadow = look.white ? SHADOW.white : SHADOW.dark;
  ctx.save();
  clipDisc(ctx, c, inner);
  ctx.shadowColor = shadow.colour;
  ctx.shadowBlur = shadow.blur * (ctx.getTransform ? ctx.getTransform().a : 1);
  ctx.fillStyle = '#000';
  ctx.beginPath();
  // Wide enough that the blur never reaches its outer edge, and no wider: the engine blurs all of it.
  const frame = inner + 2 * shadow.blur;
  ctx.rect(c - frame, c - frame, 2 * frame, 2 * frame);
  ctx.arc(c, c, inner, 0, TAU, true);
  ctx.fill();
  ctx.restore();

  ctx.strokeStyle = look.rim;
  ctx.lineWidth = RIM_PX;
  ctx.beginPath();
  ctx.arc(c, c, r - RIM_PX / 2, 0, TAU);
  ctx.stroke();
  ctx.restore();
}

// The glass: scan lines from the glass box's top edge, the highlight over them.
export function paintGlass(ctx, S) {
  const { c, r } = geometry(S);
  const top = c - r;
  const side = 2 * r;
  ctx.save();
  clipDisc(ctx, c, r);
  ctx.fillStyle = SCAN.colour;
  for (let y = top; y < top + side; y += SCAN.period) ctx.fillRect(top, y, side, 1);
  // An ellipse is a circle scaled vertically.
  const rx = HIGHLIGHT.rx * side;
  const ry = HIGHLIGHT.ry * side;
  const cy = top + HIGHLIGHT.cy * side;
  ctx.translate(c, cy);
  ctx.scale(1, ry / rx);
  const h = ctx.createRadialGradient(0, 0, 0, 0, 0, rx);
  const [red, green, blue, alpha] = HIGHLIGHT.colour;
  h.addColorStop(0, `rgba(${red},${green},${blue},${alpha})`);
  h.addColorStop(HIGHLIGHT.end, `rgba(${red},${green},${blue},0)`);
  ctx.fillStyle = h;
  ctx.fillRect(-rx, -rx, 2 * rx, 2 * rx);
  ctx.restore();
}

// The glow at full strength; it is laid over the picture at the mass' opacity.
export function paintGlow(ctx, S, look) {
  const { c, r } = geometry(S);
  const g = ctx.createRadialGradient(c, c, 0, c, c, r * Math.SQRT2);
  g.addColorStop(0, rgba(look.accentRgb, GLOW.alpha));
  g.addColorStop(GLOW.end, rgba(look.accentRgb, 0));
  ctx.save();
  clipDisc(ctx, c, r);
  ctx.fillStyle = g;
  ctx.fillRect(c - r, c - r, 2 * r, 2 * r);
  ctx.restore();
}

// The three layers painted once into canvases of the picture's pixel size; `lay(ctx, S, glow)`
// puts the well under what the canvas already shows and the glass and glow (0..1) over it.
export function orbLayers(px, S, look) {
  const layer = (paint) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = px;
    const c = canvas.getContext('2d');
    c.setTransform(px / S, 0, 0, px / S, 0, 0);
    paint(c, S, look);
    return canvas;
  };
  const well = layer(paintWell);
  const glass = layer(paintGlass);
  const glow = layer(paintGlow);
  return {
    lay(ctx, size, strength) {
      ctx.save();
      ctx.globalCompositeOperation = 'destination-over';
      ctx.drawImage(well, 0, 0, size, size);
      ctx.globalCompositeOperation = 'source-over';
      ctx.drawImage(glass, 0, 0, size, size);
      if (strength > 0) {
        ctx.globalAlpha = Math.min(1, strength);
        ctx.drawImage(glow, 0, 0, size, size);
      }
      ctx.restore();
    },
  };
}
