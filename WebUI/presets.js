// Preset bar, preset browser and name dialog.
export {};
