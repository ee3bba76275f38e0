// User preset files on disk in a test HOME, written and read the way the plug-in keeps them.
import fs from 'node:fs';
import path from 'node:path';

export function presetDir(home) {
  return path.join(home, '.config', 'TARVO', 'Grumbolt Lite', 'Presets');
}

const attribute = (value) => String(value).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// Writes a user preset file with an empty parameter state (the list needs only the metadata),
// in the preset folder or in a subfolder of it.
export function writePreset(home, { name, uuid, category = '', tags = [], author = '', description = '', folder = '' }) {
  const dir = path.join(presetDir(home), folder);
  fs.mkdirSync(dir, { recursive: true });
  const xml = `<?xml version="1.0" encoding="UTF-8"?>\n<TarvoPreset format="1" uuid="${attribute(uuid)}" name="${attribute(name)}"`
    + ` category="${attribute(category)}" tags="${attribute(tags.join(','))}" author="${attribute(author)}"`
    + ` description="${attribute(description)}" plugin="Grbl" pluginName="Grumbolt Lite" pluginVersion="1.0.3"`
    + ` created="2026-01-01T00:00:00.000Z"><PARAMS/></TarvoPreset>\n`;
  const file = path.join(dir, `${name}.preset`);
  fs.writeFileSync(file, xml);
  return file;
}

// One attribute of a preset file's root element, or null.
export function fileAttribute(file, name) {
  const match = new RegExp(`<TarvoPreset[^>]*\\s${name}="([^"]*)"`).exec(fs.readFileSync(file, 'utf8'));
  return match ? match[1] : null;
}

// Every file below `root`, as paths relative to it.
export function filesBelow(root) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else found.push(path.relative(root, full));
    }
  };
  walk(root);
  return found.sort();
}
