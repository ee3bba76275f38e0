// The page's main module: brings the annotated markup to life and configures the UI kit.

import { getComboBoxState, getNativeFunction } from "./juce.js";
import { init, repaintSettings, setVersion } from "./kit.js";
import "./keyfocus.js";

const KIT_OPTIONS = {
  designW: 984,
  product: "Grumbolt Lite",
  subtitle: "TARVO /// AUDIO TOOLS \u00b7 TECHNO RUMBLE",
  trigger: "#habitat",
  sizes: ["S", "M"],
  defaultSize: "S",
  accent: "sunset",
};

// Settings rows bound to a choice parameter. Oversampling lives here rather than on the
// surface: changing it resets the clipper and the reported latency, which some hosts answer by
// restarting the plug-in.
const CHOICE_ROWS = [
  {
    id: "autoMeas",
    label: "AUTO GAIN MEASURE",
    param: "auto_meas",
    cells: [["2", "LOUDNESS"], ["0", "ENERGY"], ["1", "PEAK"]],
  },
  {
    id: "clipOs",
    label: "CLIP OVERSAMPLING",
    param: "kick_clip_os",
    cells: [["0", "1X"], ["1", "2X"], ["2", "4X"], ["3", "8X"]],
    groupEnd: true,
  },
];

// Without the plug-in (an ordinary browser) nothing answers a native call, so only functions the
// native side announced are called; the rest resolve with nothing.
function nativeFunction(name) {
  const known = window.__JUCE__?.initialisationData?.__juce__functions;
  if (!Array.isArray(known) || !known.includes(name)) return async () => undefined;
  return getNativeFunction(name);
}

function choiceRow({ id, label, param, cells, groupEnd = false }) {
  const state = getComboBoxState(param);
  // The choice list arrives after the first paint; the row follows presets and automation too.
  state.valueChangedEvent.addListener(repaintSettings);
  state.propertiesChangedEvent.addListener(repaintSettings);
  return {
    id,
    label,
    groupEnd,
    cells: cells.map(([value, text]) => ({ value, label: text })),
    get: () => String(state.getChoiceIndex()),
    set: (value) => state.setChoiceIndex(Number(value)),
  };
}

function versionText(info) {
  if (!info || !info.version) return "";
  return "V" + info.version + (info.stamp ? " \u00b7 BUILD " + info.stamp : "");
}

async function showBuildInfo() {
  try {
    const text = versionText(await nativeFunction("getBuildInfo")());
    if (text) setVersion(text);
  } catch {
    // The version line stays hidden.
  }
}

init({ ...KIT_OPTIONS, rows: CHOICE_ROWS.map(choiceRow) });
showBuildInfo();
