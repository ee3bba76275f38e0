// The page's entry for everything bound to the plug-in's parameters: the controls, the meters,
// the envelope preview, undo/redo, the auto gain switch and the settings overlay. The visuals
// are entries of their own, so they live on when any of these fails. It talks to the plug-in
// only through "juce.js".
import * as kit from './kit.js';
import './keyfocus.js';
import { call, nativeFunction } from './backend.js';
import { bindAutoGain } from './autogain.js';
import { buildControls } from './controls.js';
import { buildEnvelopePreview } from './envpreview.js';
import { shimmerText, versionText } from './formats.js';
import { bindMeters } from './meters.js';
import { choiceIndexOf, comboState, listen, setChoice } from './params.js';
import { bindUndo } from './undo.js';

// Settings overlay: the kit plus this page's two rows.
function choiceRow(id, label, param, cells, groupEnd) {
  const state = comboState(param);
  // An open overlay follows presets and automation too.
  listen(state, () => kit.repaintSettings());
  return {
    id,
    label,
    cells: cells.map(([cellLabel, value]) => ({ label: cellLabel, value: String(value) })),
    get: () => String(choiceIndexOf(state)),
    set: (value) => setChoice(state, Number(value)),
    groupEnd,
  };
}

function initKit() {
  kit.init({
    designW: 984,
    product: 'Grumbolt Lite',
    subtitle: 'TARVO /// AUDIO TOOLS · TECHNO RUMBLE',
    trigger: '#habitat',
    sizes: ['S', 'M'],
    defaultSize: 'S',
    accent: 'sunset',
    rows: [
      choiceRow('autoMeas', 'AUTO GAIN MEASURE', 'auto_meas', [['LOUDNESS', 2], ['ENERGY', 0], ['PEAK', 1]], false),
      choiceRow('clipOs', 'CLIP OVERSAMPLING', 'kick_clip_os', [['1X', 0], ['2X', 1], ['4X', 2], ['8X', 3]], true),
    ],
  });
  call(nativeFunction('getBuildInfo')).then((info) => {
    const text = versionText(info);
    if (text) kit.setVersion(text);
  });
}

function showShimmer() {
  const shimmer = document.getElementById('shimmer');
  if (shimmer) shimmer.textContent = shimmerText();
}

// A part that throws is reported on the page (through the error display) and the rest still
// start: the overlay and the boot gate's lift in particular.
function startPart(part) {
  try {
    part();
  } catch (e) {
    setTimeout(() => {
      throw e;
    });
  }
}

for (const part of [buildControls, bindMeters, buildEnvelopePreview, bindUndo, bindAutoGain, showShimmer, initKit]) {
  startPart(part);
}
