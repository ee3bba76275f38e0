// The three living pictures against the real plug-in: the filter orb (ring, curtains, spectrum,
// visibility), the engine orb (hero read-outs, brightness, seeded kicks, drags across a source
// switch, idle frame rates) and the mascot (reactions, charge and burst, roar limit, sweat,
// palette ramps). The page host loops silence, so the only meter, fft and viz events after the
// first picture are the ones a test hands the page.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { outputDir, waitUntil } from './harness.js';
import { emitToPage, flushPage, near, openSilentPage, pageHasValue, relayMessages, waitForText } from './drive.js';

let fixture;
let session;
let page;

// Counts animation-frame callbacks before any module runs, so frame rates can be compared.
function countFrames() {
  const request = window.requestAnimationFrame.bind(window);
  window.__frames = { requested: 0, run: 0 };
  window.requestAnimationFrame = (cb) => {
    window.__frames.requested += 1;
    return request((ts) => {
      window.__frames.run += 1;
      cb(ts);
    });
  };
}

before(async () => {
  fixture = await openSilentPage({ beforeLoad: (p) => p.addInitScript(countFrames) });
  ({ session, page } = fixture);
});

after(async () => {
  await fixture?.close();
});

const host = () => session.host;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Sets a parameter as the host would and waits until the page has it.
async function automate(name, fields) {
  const { value } = await host().setParam(name, fields);
  await pageHasValue(page, name, value);
  return value;
}

// Noise source, Classic: the one scene that lets the frame loop sleep in silence.
async function quietScene() {
  await automate('src_type', { scaled: 1 });
  await automate('nz_mode', { scaled: 0 });
}

const loopRunning = () => page.evaluate(async () => (await import('./frames.js')).isRunning());
const waitForRest = () => waitUntil(async () => !(await loopRunning()), 'the frame loop to stop');

// ---------------------------------------------------------------------------------------------
// Filter orb

test('filter orb: high cut read-out, curtains and cut line follow both cuts', async () => {
  // [high cut Hz, low cut Hz, read-out, left curtain width, right curtain x, right width, cut line x]
  // A high cut beyond the axis parks its line at the axis' end (204), inside the window of
  // radius 88 round x 120, not at the curtain's edge (210), which the window clips away.
  const x = (f) => 36 + 168 * Math.log(f / 20) / Math.log(40);
  const cases = [
    [2500, 20, '2.5 kHz', 0, 210, 0, 204],
    [800, 20, '800 Hz', 0, 210, 0, 204],
    [400, 100, '400 Hz', x(100) - 30, x(400), 210 - x(400), x(400)],
    [999, 2000, '999 Hz', 180, 210, 0, 204],
  ];
  for (const [hc, lc, text, leftW, rightX, rightW, cutX] of cases) {
    await automate('flt_cutoff', { scaled: hc });
    await automate('flt_locut', { scaled: lc });
    await waitForText(page, '#fltHcVal', text);
    const geo = await page.evaluate(() => {
      const attr = (sel, name) => parseFloat(document.querySelector(sel).getAttribute(name));
      return {
        leftW: attr('#fltSvg .fv-lo', 'width'), rightX: attr('#fltSvg .fv-hi', 'x'),
        rightW: attr('#fltSvg .fv-hi', 'width'), cutX: attr('#fltSvg .fv-cut', 'x1'),
        unit: document.querySelector('#fltHcVal .orb-unit').textContent.trim(),
      };
    });
    assert.equal(geo.unit, text.split(' ')[1]);
    near(geo.leftW, leftW, 0.05, `${hc}/${lc} Hz left curtain`);
    near(geo.rightX, rightX, 0.05, `${hc}/${lc} Hz right curtain x`);
    near(geo.rightW, rightW, 0.05, `${hc}/${lc} Hz right curtain width`);
    near(geo.cutX, cutX, 0.05, `${hc}/${lc} Hz cut line`);
  }
  await automate('flt_locut', { scaled: 20 });
});

// Presses on the orb's centre, moves up in steps (Shift held when fine), calls `midway` after
// the first half, and releases.
async function ringDrag(selector, dy, { fine = false, midway } = {}) {
  const box = await page.locator(selector).boundingBox();
  const cx = box.x + box.width / 2;
  const cy = box.y + box.height / 2 + 60;
  await page.mouse.move(cx, cy);
  if (fine) await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(cx, cy - dy / 2, { steps: 4 });
  if (midway) await midway();
  await page.mouse.move(cx, cy - dy, { steps: 4 });
  await page.mouse.up();
  if (fine) await page.keyboard.up('Shift');
}

test('filter ring: 200 px cover the range, 140 px with Shift a fifth, each inside one host gesture', async () => {
  for (const [dy, fine, expected] of [[200, false, 1], [140, true, 0.2]]) {
    await automate('flt_cutoff', { value: 0 });
    const from = host().sentMessages.length;
    await ringDrag('#fltSvg', dy, { fine });
    await pageHasValue(page, 'flt_cutoff', expected, 0.01);
    await waitUntil(async () => Math.abs((await host().getParam('flt_cutoff')).value - expected) < 0.01, 'the plug-in to follow');
    const events = relayMessages(session, 'slider', 'flt_cutoff', from).filter((e) => e !== 'valueChanged');
    assert.deepEqual(events, ['sliderDragStarted', 'sliderDragEnded'], `drag of ${dy} px`);
  }

  // The capture lost mid-drag (the orb hidden, say) ends the gesture at once, and the later
  // release ends nothing more.
  const from = host().sentMessages.length;
  const gestures = async () => {
    await flushPage(session);
    return relayMessages(session, 'slider', 'flt_cutoff', from).filter((e) => e !== 'valueChanged');
  };
  let beforeRelease;
  await ringDrag('#fltSvg', 40, {
    midway: async () => {
      await page.evaluate(() => document.getElementById('fltSvg').dispatchEvent(new PointerEvent('lostpointercapture', { pointerId: 1 })));
      beforeRelease = await gestures();
    },
  });
  assert.deepEqual(beforeRelease, ['sliderDragStarted', 'sliderDragEnded'], 'ended when the capture was lost');
  assert.deepEqual(await gestures(), ['sliderDragStarted', 'sliderDragEnded'], 'nothing more at the release');
});

test('spectrum: a silent spectrum decays smoothly, then the loop stops; hiding and showing the orb', async () => {
  // A reverb source is silent here (a noise source keeps a faint bed in the spectrum); the
  // engine orb is hidden so its ambient motion does not keep the loop awake.
  await automate('src_type', { scaled: 0 });
  await page.evaluate(() => { document.getElementById('engOrb').style.display = 'none'; });
  // The curve's first bin as drawn, after every change of the path.
  await page.evaluate(() => {
    const line = document.querySelector('#fltSvg .fv-curve');
    window.__curve = [];
    new MutationObserver(() => {
      const y = parseFloat(line.getAttribute('d').split(' ')[1]);
      window.__curve.push(y);
    }).observe(line, { attributes: true, attributeFilter: ['d'] });
  });
  const curve = () => page.evaluate(() => window.__curve);
  const full = Array.from({ length: 48 }, () => 1);
  await emitToPage(session, 'fft', { bins: full });
  await waitUntil(async () => (await curve()).includes(66), 'the curve to reach full scale');
  await waitForRest();
  await page.evaluate(() => { window.__curve.length = 0; });
  await emitToPage(session, 'fft', { bins: Array.from({ length: 48 }, () => 'x') }); // non-numbers read as 0
  await waitUntil(async () => (await curve()).some((y) => y >= 158), 'the curve to fall back to the baseline');
  await waitForRest();
  const fall = await curve();
  assert.ok(fall.length >= 8, `the release took ${fall.length} drawn steps, not a jump`);
  for (let i = 1; i < fall.length; ++i) assert.ok(fall[i] >= fall[i - 1], 'the curve only falls');

  // Hiding the orb reports once; showing it reports once and redraws once without new data.
  const fftViews = (from) => host().sentMessages.slice(from).filter((m) => m.eventId === 'fftView').map((m) => m.payload.on);
  let from = host().sentMessages.length;
  await page.evaluate(() => { document.getElementById('fltOrb').style.display = 'none'; });
  await waitUntil(() => fftViews(from).length > 0, 'fftView off');
  await page.evaluate(() => { window.__curve.length = 0; });
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
  assert.deepEqual(fftViews(from), [false]);
  from = host().sentMessages.length;
  await page.evaluate(() => { document.getElementById('fltOrb').style.display = ''; });
  await waitUntil(() => fftViews(from).length > 0, 'fftView on');
  await waitForRest();
  assert.deepEqual(fftViews(from), [true]);
  assert.equal((await curve()).length, 1, 'one redraw after showing');
  await page.evaluate(() => { document.getElementById('engOrb').style.display = ''; });
});

test('spectrum: its repaint box holds the window the curve is clipped to, and a pixel round it, by its own style', async () => {
  // Whatever the curve changes the engine repaints up to the window's antialiased edge; a part
  // of that outside the box makes one more rectangle, which tips a frame into a repaint of the
  // whole editor. WebKitGTK keeps the frames in their boxes only while the box carries its place
  // in its own style.
  const { box, window: win, own } = await page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    };
    const el = document.querySelector('#fltOrb .dmg-spectrum');
    return { box: rect(el), window: rect(document.querySelector('#fltSvg .fv-window')), own: [el.style.left, el.style.right] };
  });
  assert.ok(own.every((side) => side !== ''), `sides in the box's own style: ${own}`);
  assert.ok(win.right - win.left > 100, `the window is drawn (${JSON.stringify(win)})`);
  for (const [side, inside] of [['left', box.left <= win.left - 1], ['top', box.top <= win.top - 1],
    ['right', box.right >= win.right + 1], ['bottom', box.bottom >= win.bottom + 1]]) {
    assert.ok(inside, `${side}: box ${JSON.stringify(box)}, window ${JSON.stringify(win)}`);
  }
});

// ---------------------------------------------------------------------------------------------
// Engine orb

test('hero ring: parameter, label and read-out follow the source and its mode', async () => {
  // [src_type, mode parameter, mode, hero parameter, its scaled value, rmb_motion, label, text]
  const cases = [
    [0, 'verb_type', 2, 'rmb_size', 0, 0, 'SIZE', '200 ms'],
    [0, 'verb_type', 2, 'rmb_size', 1, 0, 'SIZE', '3.00 s'],
    [0, 'verb_type', 0, 'rmb_size', 1, 0, 'SIZE', '2.50 s'],
    [0, 'verb_type', 1, 'rmb_size', 0.5, 0, 'SIZE', '1.73 s'],
    [1, 'nz_mode', 0, 'nz_grain', 0.42, 0, 'GRAIN', '42%'],
    [1, 'nz_mode', 1, 'nz_crunch', 0.5, 0, 'CRUNCH', '50%'],
    [1, 'nz_mode', 2, 'nz_density', 1500, 0, 'DENSITY', '1.5 kHz'],
    [1, 'nz_mode', 2, 'nz_density', 12, 0, 'DENSITY', '12 Hz'],
  ];
  for (const [src, modeParam, mode, param, value, motion, label, text] of cases) {
    await automate('rmb_motion', { scaled: motion });
    await automate(param, { scaled: value });
    await automate(modeParam, { scaled: mode });
    await automate('src_type', { scaled: src });
    await waitForText(page, '#engHeroVal', text);
    assert.equal(await page.locator('#engHeroLab').textContent(), label);
  }
});

test('hero ring: a drag keeps its parameter when the source changes under it', async () => {
  await automate('nz_mode', { scaled: 0 });
  await automate('src_type', { scaled: 0 });
  await automate('rmb_size', { value: 0.2 });
  await automate('nz_grain', { value: 0.3 });
  await waitForText(page, '#engHeroLab', 'SIZE');
  const from = host().sentMessages.length;
  await ringDrag('#engRing', 100, {
    midway: async () => {
      await host().setParam('src_type', { scaled: 1 });
      await waitForText(page, '#engHeroLab', 'GRAIN');
    },
  });
  await pageHasValue(page, 'rmb_size', 0.7, 0.01);
  near((await host().getParam('nz_grain')).value, 0.3, 1e-6, 'grain untouched');
  // One host gesture on the parameter the press began with, none on the new hero.
  await flushPage(session);
  const gestures = (name) => relayMessages(session, 'slider', name, from).filter((e) => e !== 'valueChanged');
  assert.deepEqual(gestures('rmb_size'), ['sliderDragStarted', 'sliderDragEnded']);
  assert.deepEqual(gestures('nz_grain'), []);
});

test('scene: the minimum high cut draws the scene at a quarter of its opacity', async () => {
  const ratios = await page.evaluate(async () => {
    const m = { ...(await import('./engine-scene.js')), ...(await import('./scene-kit.js')) };
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 200;
    const ctx = canvas.getContext('2d');
    const alphas = [];
    const own = Object.getOwnPropertyDescriptor(CanvasRenderingContext2D.prototype, 'globalAlpha');
    Object.defineProperty(ctx, 'globalAlpha', {
      get() { return own.get.call(this); },
      set(v) { alphas.push(v); own.set.call(this, v); },
    });
    const out = {};
    for (const verb of [0, 1, 2]) {
      const params = { ...m.DEFAULT_PARAMS, source: 0, verb };
      const scene = m.createScene(m.mulberry32(1));
      scene.kick(params, 0.5);
      scene.step(0.1, params, 0.4);
      const draw = (cutoff) => {
        alphas.length = 0;
        m.drawFrame(ctx, 200, scene, { ...params, cutoff }, m.makePalette());
        return alphas.slice();
      };
      const open = draw(1);
      const closed = draw(0);
      out[verb] = open.map((a, i) => (a > 0 ? closed[i] / a : 1));
    }
    return out;
  });
  for (const [verb, list] of Object.entries(ratios)) {
    const quarter = list.filter((r) => Math.abs(r - 0.25) < 1e-9).length;
    assert.ok(quarter >= 5, `model ${verb}: ${quarter} dimmed drawing steps`);
    for (const r of list) assert.ok(Math.abs(r - 0.25) < 1e-9 || Math.abs(r - 1) < 1e-9, `model ${verb}: ratio ${r}`);
  }
});

test('scene: the orb canvas lays its well under the picture, the glass over it and the glow by the mass', async () => {
  const px = await page.evaluate(async () => {
    const { orbLayers } = await import('./orb-glass.js');
    const look = { white: false, screen: 'rgb(10,10,10)', well: 'rgb(60,60,60)', rim: 'rgb(90,90,90)', accentRgb: [255, 0, 0] };
    const layers = orbLayers(200, 200, look);
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 200;
    const ctx = canvas.getContext('2d');
    const at = (x, y) => [...ctx.getImageData(x, y, 1, 1).data];
    // A picture: a square in the middle (off the glass' scan rows at y = 100).
    const shot = (glow) => {
      ctx.clearRect(0, 0, 200, 200);
      ctx.fillStyle = 'rgb(0,200,0)';
      ctx.fillRect(90, 90, 20, 20);
      layers.lay(ctx, 200, glow);
      return { picture: at(100, 100), well: at(100, 60), corner: at(3, 3), rim: at(100, 17) };
    };
    return { off: shot(0), on: shot(1) };
  });
  assert.deepEqual(px.off.picture, [0, 200, 0, 255], 'the picture stays over the well');
  assert.equal(px.off.well[3], 255, 'the well fills the disc around the picture');
  assert.ok(px.off.rim[0] > px.off.well[0], `the rim ${px.off.rim} is lighter than the well ${px.off.well}`);
  assert.equal(px.off.corner[3], 0, 'nothing outside the disc');
  assert.ok(px.on.picture[0] > 20 && px.on.well[0] > px.off.well[0] + 20, `the glow reddens: ${px.on.picture} ${px.on.well}`);
});

test('scene: two kicks with equal input give identical pictures, whatever came before', async () => {
  const results = await page.evaluate(async () => {
    const m = { ...(await import('./engine-scene.js')), ...(await import('./scene-kit.js')) };
    const picture = (history, params) => {
      let random = m.mulberry32(99);
      const scene = m.createScene(() => random());
      for (const [input, seconds] of history) {
        scene.kick(params, input);
        for (let t = 0; t < seconds; t += 0.05) scene.step(0.05, params, 0);
      }
      // From here both runs see the same idle randomness and the same clock; the waterfall's
      // idle rows from before are not the kick's and are left out.
      random = m.mulberry32(7);
      scene.state.rows = [];
      Object.assign(scene.state, { t: 100, rowClock: 0, grainClock: 0, cubeClock: 0 });
      scene.kick(params, 0.5);
      for (let i = 0; i < 6; ++i) scene.step(1 / 60, params, 0);
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 200;
      const ctx = canvas.getContext('2d');
      m.drawFrame(ctx, 200, scene, params, m.makePalette());
      return ctx.getImageData(0, 0, 200, 200).data;
    };
    const out = {};
    const scenes = { modal: [0, 0, 0], wall: [0, 1, 0], bloom: [0, 2, 0], classic: [1, 0, 0], grit: [1, 0, 1], rubble: [1, 0, 2] };
    for (const [name, [source, verb, noise]] of Object.entries(scenes)) {
      const params = { ...m.DEFAULT_PARAMS, source, verb, noise, size: 0, motion: 1, density: 1 };
      const a = picture([], params);
      const b = picture([[0.9, 0.5], [0.1, 4.5]], params);
      let differ = 0;
      let lit = 0;
      for (let i = 0; i < a.length; ++i) {
        if (a[i] !== b[i]) ++differ;
        if (i % 4 === 3 && a[i] > 0) ++lit;
      }
      out[name] = { differ, lit };
    }
    return out;
  });
  for (const [name, { differ, lit }] of Object.entries(results)) {
    assert.ok(lit > 1000, `${name}: something is drawn (${lit} pixels)`);
    assert.equal(differ, 0, `${name}: ${differ} bytes differ`);
  }
});

test('scene: fast kicks with long wall tails keep a bounded number of live modes', async () => {
  // Eight kicks a second for ten seconds at size 1 (the longest tail) and dense 1 (most modes).
  const most = await page.evaluate(async () => {
    const m = { ...(await import('./engine-scene.js')), ...(await import('./scene-kit.js')) };
    const params = { ...m.DEFAULT_PARAMS, source: 0, verb: 1, size: 1, motion: 1 };
    const scene = m.createScene(m.mulberry32(3));
    let largest = 0;
    for (let frame = 0; frame < 600; ++frame) {
      if (frame % 8 === 0) scene.kick(params, 1);
      scene.step(1 / 60, params, 0.5);
      largest = Math.max(largest, scene.state.modes.length);
    }
    return largest;
  });
  assert.ok(most >= 20 && most <= 40, `${most} live modes at most`);
});

// The share of a page element's pixels, as the browser shows them, in the accent's warm tones
// (red well above blue), which the scene draws in and the read-out's own text never uses.
async function accentShare(locator) {
  const png = await locator.screenshot();
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(image, 0, 0);
    const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    let warm = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] - data[i + 2] > 90) ++warm;
    return warm / (data.length / 4);
  }, png.toString('base64'));
}

async function chooseSize(key) {
  await page.locator('#habitat').click();
  await page.locator('.cfg-row', { hasText: 'UI SIZE' }).getByText(key, { exact: true }).click();
  await page.keyboard.press('Escape');
  const step = { S: 1, M: 1.3 }[key];
  await waitUntil(async () => Math.abs((await session.uiScale()) - step) < 0.0015, `the page at ${key}`);
}

test('scene: the hero read-out keeps its ground over the busiest scene, at M and S', async () => {
  // Modal, dense, the high cut open, a kick with the rumble up: the corona and the particles
  // fill the orb round the read-out.
  await automate('src_type', { scaled: 0 });
  await automate('verb_type', { scaled: 0 });
  await automate('rmb_motion', { value: 1 });
  await automate('rmb_size', { value: 0.5 });
  await automate('flt_cutoff', { value: 1 });
  try {
    for (const [size, onset] of [['M', 7001], ['S', 7003]]) {
      await chooseSize(size);
      for (const n of [onset - 1, onset]) await emitToPage(session, 'meter', { onset: n, lane: 0.8, in: 0.6 });
      await sleep(200);
      fs.mkdirSync(outputDir, { recursive: true });
      await page.locator('#engOrb').screenshot({ path: path.join(outputDir, `engine-readout-${size}.png`) });
      for (const id of ['engHeroLab', 'engHeroVal']) {
        const share = await accentShare(page.locator(`#${id}`));
        assert.ok(share < 0.02, `${size}: ${(100 * share).toFixed(1)} % of #${id} in the scene's colours`);
      }
    }
  } finally {
    await emitToPage(session, 'meter', { lane: 0, in: 0 });
    await chooseSize('S');
  }
});

test('scene: the first meter onset only initialises; each change after it is one kick', async () => {
  await quietScene();
  const engine = () => page.evaluate(async () => (await import('./engineviz.js')).engineState());
  const before = await engine();
  // The silent host's one meter picture may have reached the page before the orb listened.
  const firstCounts = before.lastOnset !== null && before.lastOnset !== 500;
  for (const onset of [500, 500, 501, 501, 502]) await emitToPage(session, 'meter', { onset, in: 0.4, lane: 0 });
  const expected = before.kicks + (firstCounts ? 3 : 2);
  await waitUntil(async () => (await engine()).kicks === expected, `${expected - before.kicks} kicks`);
  await sleep(200);
  assert.equal((await engine()).kicks, expected);
});

test('idle frames: Classic and Rubble sleep after the coast, a reverb source runs at the ambient pace and draws in ambient steps, Grit at the busy pace', async () => {
  const { AMBIENT_FRAME_MS, BUSY_FRAME_MS } = await page.evaluate(() => import('./frames.js').then((m) => ({ ...m })));
  const { AMBIENT_STEP_S } = await page.evaluate(() => import('./engine-scene.js').then((m) => ({ ...m })));
  const framesOver = (ms) => page.evaluate(async (wait) => {
    const engine = await import('./engineviz.js');
    const state = () => ({ run: window.__frames.run, processed: engine.engineState().frames, draws: engine.engineState().draws });
    const start = state();
    const t0 = performance.now();
    await new Promise((resolve) => setTimeout(resolve, wait));
    const end = state();
    const ms = performance.now() - t0;
    return { run: end.run - start.run, processed: end.processed - start.processed, draws: end.draws - start.draws, ms };
  }, ms);
  // At most one frame per interval (each may land up to half a display frame early) and not much
  // fewer than one per interval or per two display frames, whichever is longer; every requested
  // frame processed; drawn at that pace once per `drawnEveryMs`. Counted over the time that really
  // passed: on a loaded machine the timer that ends the window can fire late.
  const pace = ({ run, processed, draws, ms }, intervalMs, drawnEveryMs, what) => {
    const within = (count, everyMs) => count > (0.6 * ms) / Math.max(everyMs, 2000 / 60) && count <= ms / (everyMs - 8) + 1;
    assert.ok(within(run, intervalMs), `${what}: ${run} frames in ${ms.toFixed(0)} ms`);
    assert.equal(processed, run, `${what}: every frame processed`);
    assert.ok(within(draws, Math.max(intervalMs, drawnEveryMs)), `${what}: ${draws} pictures in ${ms.toFixed(0)} ms`);
  };
  const counts = ({ run, processed, draws }) => ({ run, processed, draws });
  await quietScene();
  await waitForRest();
  assert.deepEqual(counts(await framesOver(1000)), { run: 0, processed: 0, draws: 0 });
  for (const verb of [0, 1, 2]) {
    await automate('verb_type', { scaled: verb });
    await automate('src_type', { scaled: 0 });
    await sleep(600); // the coast after the wake
    pace(await framesOver(1500), AMBIENT_FRAME_MS, AMBIENT_STEP_S * 1000, `model ${verb}`);
  }
  await automate('src_type', { scaled: 1 });
  await automate('nz_mode', { scaled: 1 });
  await sleep(600);
  pace(await framesOver(1500), BUSY_FRAME_MS, 0, 'Grit');
  await automate('nz_mode', { scaled: 2 });
  await waitForRest();
  assert.deepEqual(counts(await framesOver(1000)), { run: 0, processed: 0, draws: 0 }, 'Rubble sleeps');
});

test('idle frames: a pointer moving over a scene at rest wakes the loop but draws nothing new', async () => {
  await quietScene();
  await waitForRest();
  const counts = () => page.evaluate(async () => {
    const { engineState } = await import('./engineviz.js');
    return { frames: engineState().frames, draws: engineState().draws };
  });
  const before = await counts();
  const box = await page.locator('#engOrb').boundingBox();
  for (let i = 0; i < 5; ++i) await page.mouse.move(box.x + 20 * i, box.y + 10 * i, { steps: 4 });
  await waitForRest();
  const moved = await counts();
  assert.ok(moved.frames > before.frames, 'the pointer woke the loop');
  assert.equal(moved.draws, before.draws, 'the unchanged picture is not drawn again');
  // Something the scene shows does draw it again.
  await automate('nz_grain', { value: 0.6 });
  await waitUntil(async () => (await counts()).draws > moved.draws, 'a redraw after a change');
});

// ---------------------------------------------------------------------------------------------
// Mascot

const mascot = () => page.evaluate(async () => (await import('./mascot.js')).mascotState());
// As the plug-in reports a hit: the onset count moves, and the hit's trace follows.
let onsetCount = 1000;
const trace = () => emitToPage(session, 'viz', { wave: [[0, 1, 0]] });
async function kickMascot() {
  // The page's first onset count only initialises, and the plug-in's may have come before the
  // creature listened: a first count of the tests' own goes first.
  if (onsetCount === 1000) await emitToPage(session, 'meter', { onset: onsetCount });
  await emitToPage(session, 'meter', { onset: ++onsetCount });
  await trace();
}
const waitIdle = () => waitUntil(async () => !(await mascot()).busy, 'the creature to finish its reaction');

// Kicks the creature `count` times, each once the previous reaction ended (well inside the
// charge decay's 2.2 s); returns the reactions those kicks started.
async function kicks(count) {
  const before = (await mascot()).reactions.length;
  for (let i = 0; i < count; ++i) {
    await waitIdle();
    await kickMascot();
    await waitUntil(async () => (await mascot()).reactions.length > before + i, 'the reaction to start');
  }
  return (await mascot()).reactions.slice(before);
}

test('mascot: the trace a reopened editor gets first is no kick; a trace after a new onset is', async () => {
  // A new page, as a reopened editor: its first tick sends the onset count and the engine's
  // last trace, from a hit before the page.
  await page.reload({ waitUntil: 'load' });
  await session.waitForBoot();
  await waitUntil(async () => (await mascot()) !== null, 'the creature on the new page');
  await emitToPage(session, 'meter', { onset: onsetCount });
  await trace();
  await sleep(600);
  assert.deepEqual((await mascot()).reactions, []);
  assert.equal((await mascot()).charge, 0);
  await kickMascot();
  await waitUntil(async () => (await mascot()).reactions.length === 1, 'the jump');
});

test('mascot: five low-drive kicks jump to a full charge, the sixth bursts, a seventh charges again', async () => {
  await automate('flt_drive', { value: 0.2 });
  await waitUntil(async () => (await mascot()).charge === 0, 'the charge to run down', 20000);
  const five = await kicks(5);
  assert.deepEqual(five.map((r) => r.name), ['jump', 'jump', 'jump', 'jump', 'jump']);
  assert.equal((await mascot()).charge, 5);
  const [sixth] = await kicks(1);
  assert.equal(sixth.name, 'burst');
  await waitIdle();
  assert.equal((await mascot()).charge, 0);
  const [seventh] = await kicks(1);
  assert.equal(seventh.name, 'jump');
  assert.equal((await mascot()).charge, 1);
});

test('mascot: a burst that starts during a stomp runs its whole course', async () => {
  await automate('flt_drive', { value: 0.7 }); // stomps
  // A burst needs 3 s since the last one; then the charge is brought to 4 at once.
  await page.evaluate(async () => {
    const { mascotState } = await import('./mascot.js');
    const last = mascotState().reactions.filter((r) => r.name === 'burst').at(-1);
    const wait = last ? last.at + 3100 - performance.now() : 0;
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, wait)));
  });
  await waitUntil(async () => (await mascot()).charge <= 4, 'room for one more charge', 20000);
  while ((await mascot()).charge < 4) await kicks(1);
  await waitIdle();
  // The fifth kick stomps and fills the charge; the sixth, 30 ms later, bursts. Every picture
  // the creature shows from then on is recorded with its state.
  onsetCount += 2;
  const shown = await page.evaluate(async (onset) => {
    const { mascotState } = await import('./mascot.js');
    const backend = window.__JUCE__.backend;
    const records = [];
    const observer = new MutationObserver(() => records.push(mascotState()));
    observer.observe(document.getElementById('ginner'), { childList: true });
    const hit = (n) => {
      backend.emitByBackend('meter', JSON.stringify({ onset: n }));
      backend.emitByBackend('viz', JSON.stringify({ wave: [[0, 1, 0]] }));
    };
    hit(onset - 1);
    await new Promise((resolve) => setTimeout(resolve, 30));
    hit(onset);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    observer.disconnect();
    return { records, reactions: mascotState().reactions.slice(-2).map((r) => r.name) };
  }, onsetCount);
  assert.deepEqual(shown.reactions, ['stomp', 'burst']);
  const start = shown.records.findIndex((r) => r.reaction === 'burst');
  const end = shown.records.findIndex((r, i) => i > start && !r.busy);
  assert.ok(start >= 0 && end > start, 'the burst started and ended');
  const effects = shown.records.slice(start, end).map((r) => r.effect).filter((e, i, all) => i === 0 || e !== all[i - 1]);
  assert.deepEqual(effects, [null, 'burst', 'release', 'spark1', 'spark2'], 'the burst\'s effects, none cut');
  assert.equal(shown.records[end].effect, null, 'it ends after its last spark');
  assert.equal((await mascot()).charge, 0);
  await automate('flt_drive', { value: 0.2 });
});

test('mascot: a kick reaction\'s animations step in the page\'s frames and run to their end', async () => {
  await automate('flt_drive', { value: 0.2 }); // jumps
  await waitIdle();
  await kickMascot();
  // Held by the page, not run by the engine on every display frame, and moved on by the frame loop.
  const states = await page.evaluate(async () => {
    const lift = document.getElementById('glift');
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    while (!lift.getAnimations().some((a) => a.animationName === 'gJump')) await frame();
    const jump = lift.getAnimations().find((a) => a.animationName === 'gJump');
    // The page takes it over once the engine reports its start, a display frame or two in.
    for (let i = 0; i < 10 && jump.playState === 'running'; ++i) await frame();
    const states = [];
    for (let i = 0; i < 6; ++i) {
      states.push({ state: jump.playState, at: jump.currentTime });
      await new Promise((resolve) => setTimeout(resolve, 40));
    }
    return states;
  });
  assert.ok(states.every((h) => h.state === 'paused'), JSON.stringify(states));
  assert.ok(states[states.length - 1].at > states[0].at + 100, `the jump moved on: ${JSON.stringify(states)}`);
  // The reaction and its dust end with nothing held and the creature back on the ground.
  await waitIdle();
  const held = () => page.evaluate(() => document.getElementById('habitat').getAnimations({ subtree: true })
    .filter((a) => a.playState !== 'running').map((a) => `${a.animationName}:${a.playState}`));
  await waitUntil(async () => (await held()).length === 0, 'the held animations to end', 2000);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('glift')).transform), 'none');
});

test('mascot: without kicks the charge waits 2.2 s, then falls one step at a time', async () => {
  await kicks(2);
  const lastKick = (await mascot()).reactions.at(-1).at;
  const start = (await mascot()).charge;
  assert.ok(start >= 2, `charged to ${start}`);
  const steps = await page.evaluate(async (from) => {
    const m = await import('./mascot.js');
    const seen = [];
    let charge = from;
    while (charge > 0) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      const now = m.mascotState().charge;
      if (now !== charge) seen.push({ charge: now, at: performance.now() });
      charge = now;
    }
    return seen;
  }, start);
  assert.deepEqual(steps.map((s) => s.charge), Array.from({ length: start }, (_, i) => start - 1 - i));
  assert.ok(steps[0].at - lastKick >= 2200, `first step ${(steps[0].at - lastKick).toFixed(0)} ms after the kick`);
});

test('mascot: high drive roars at most once per 1.5 s and stomps in between', async () => {
  await automate('flt_drive', { value: 0.9 });
  const reactions = await kicks(6);
  const roars = reactions.filter((r) => r.name === 'roar');
  assert.ok(roars.length >= 1 && roars.length < reactions.length, reactions.map((r) => r.name).join());
  for (let i = 1; i < roars.length; ++i) assert.ok(roars[i].at - roars[i - 1].at > 1500, 'roars 1.5 s apart');
  for (const r of reactions) assert.ok(r.name === 'roar' || r.name === 'stomp' || r.name === 'burst', r.name);
  await automate('flt_drive', { value: 0.2 });
});

test('mascot: sweats while the clipper is over -0.1 dB', async () => {
  for (const [clipOver, sweating] of [[-0.05, true], [-0.1, false], [0.3, true], [undefined, false]]) {
    await emitToPage(session, 'meter', clipOver === undefined ? { lane: 0 } : { clipOver });
    await waitUntil(async () => (await mascot()).sweating === sweating, `sweating ${sweating} at ${clipOver}`);
  }
});

test('mascot: accent ramps follow the kit; aurora runs violet to aqua, magenta stays on one hue', async () => {
  const hues = async (key) => {
    await waitIdle();
    await page.locator('#habitat').click();
    await page.locator(`.swatch[title="${key.toUpperCase()}"]`).click();
    await page.keyboard.press('Escape');
    return page.evaluate(async () => {
      const m = await import('./mascot-colours.js');
      const detail = window.__grumboltTest.accentEvents.at(-1);
      const ramp = m.rampFor(detail);
      const shown = document.querySelector('#ginner svg').outerHTML;
      const hue = (c) => m.hexToHsl(c).h;
      return { key: detail.key, shown: ['O', 'B', 'F'].every((l) => shown.includes(ramp[l])), O: hue(ramp.O), d: hue(ramp.d), B: hue(ramp.B), b: hue(ramp.b), F: hue(ramp.F), S: hue(ramp.S) };
    });
  };
  const aurora = await hues('aurora');
  assert.equal(aurora.key, 'aurora');
  assert.ok(aurora.shown, 'the creature is painted with the new ramp');
  assert.ok(aurora.O > 260 && aurora.O < 300, `aurora outline violet (${aurora.O})`);
  assert.ok(aurora.F > 160 && aurora.F < 200, `aurora light aqua (${aurora.F})`);
  assert.ok(aurora.B > 200 && aurora.B < 245, `aurora base between (${aurora.B})`);

  const magenta = await hues('magenta');
  assert.ok(magenta.shown);
  const arc = (h) => Math.abs(((h - 337 + 540) % 360) - 180);
  for (const letter of ['O', 'd', 'B', 'b', 'F', 'S']) assert.ok(arc(magenta[letter]) <= 20, `magenta ${letter} at ${magenta[letter]}`);

  const sunset = await hues('sunset');
  assert.ok(sunset.shown);
  assert.equal(await page.evaluate(async () => (await import('./mascot-colours.js')).rampFor({ key: 'sunset' }).B), '#ffad0a');
});

// ---------------------------------------------------------------------------------------------
// Cost: work the page must not do (counts, never timings)

test('cost: an unchanged meter writes nothing; a hidden engine orb draws nothing at meter events', async () => {
  await quietScene();
  await waitForRest();
  const meter = { lane: 0.3, kick: 0.5, in: 0.4, clip: -3, clipOver: -3, onset: 900 };
  await emitToPage(session, 'meter', meter);
  // The meters write in the page's next paced frame; the window watched below holds a few.
  await sleep(300);
  const writes = await page.evaluate(async (m) => {
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    for (const el of document.querySelectorAll('[data-meter], #inDbVal, #inThreshMark, #ceilBar')) {
      observer.observe(el, { attributes: true, childList: true, characterData: true, subtree: true });
    }
    window.__JUCE__.backend.emitByBackend('meter', JSON.stringify(m));
    await new Promise((resolve) => setTimeout(resolve, 150));
    records.push(...observer.takeRecords());
    observer.disconnect();
    return records.map((r) => `${r.target.id || r.target.tagName} ${r.type} ${r.attributeName || ''}`);
  }, meter);
  assert.deepEqual(writes, []);

  await page.evaluate(() => { document.getElementById('engOrb').style.display = 'none'; });
  try {
    await waitForRest();
    // The meters' own frames run (the onset light flashes); the orb draws none of them.
    const counts = () => page.evaluate(async () => {
      const state = (await import('./engineviz.js')).engineState();
      return { draws: state.draws, kicks: state.kicks };
    });
    const before = await counts();
    for (const [i, lane] of [0.2, 0.5, 0.8].entries()) await emitToPage(session, 'meter', { ...meter, lane, onset: 901 + i });
    await sleep(300);
    const after = await counts();
    assert.equal(after.kicks, before.kicks + 3, 'kicks are still counted');
    assert.equal(after.draws, before.draws, 'no pictures of a hidden orb');
  } finally {
    await page.evaluate(() => { document.getElementById('engOrb').style.display = ''; });
  }
});

// Every task that changes the habitat costs the engine a repaint, so the wandering creature's
// motion is all in the beats of its plan (mascot-walk.js): no CSS animation of its own runs in
// the habitat, and a beat's changes (move, pose, dust, eruption) land in one task.
test('cost: the wandering creature walks in beats, one task each, with no animation of its own', async () => {
  await waitUntil(async () => (await mascot()).charge === 0, 'the charge to run down', 20000);
  await waitUntil(async () => (await mascot()).wandering, 'the creature to wander');
  await sleep(2000); // an effect started before the walk (the eruption takes 1.6 s) has ended
  const walk = await page.evaluate(async () => {
    const habitat = document.getElementById('habitat');
    const rig = document.getElementById('grumbo');
    const running = () => document.getAnimations()
      .filter((a) => a.playState === 'running' && a.effect && habitat.contains(a.effect.target)).map((a) => a.animationName);
    const tasks = [];
    const observer = new MutationObserver((records) => {
      tasks.push({ transform: rig.style.transform, records: records.length });
    });
    observer.observe(habitat, { attributes: true, childList: true, subtree: true });
    const animations = new Set();
    const until = performance.now() + 10000;
    while (performance.now() < until && new Set(tasks.map((t) => t.transform)).size < 3) {
      running().forEach((name) => animations.add(name));
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    observer.disconnect();
    return { animations: [...animations], tasks };
  });
  assert.deepEqual(walk.animations, []);
  const places = new Set(walk.tasks.map((t) => t.transform));
  assert.ok(places.size >= 3, `the rig moved through ${[...places].join(', ')}`);
  // A stride writes the transform, the pose and the dust together: more than one record per task.
  const strides = walk.tasks.filter((t, i) => i > 0 && t.transform !== walk.tasks[i - 1].transform);
  assert.ok(strides.length >= 2 && strides.every((t) => t.records >= 3), JSON.stringify(strides));
});

test('visuals leave no page errors', () => {
  assert.deepEqual(session.pageErrors, []);
  assert.deepEqual(session.consoleErrors, []);
});
