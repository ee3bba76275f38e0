// The page's controls against the real plug-in: formats, drags and fine mode inside one host
// gesture, the neutral reset, host automation shown in every control kind, panel switches,
// undo/redo and the auto gain switch. The page host loops silence, so the only meter events
// are the first picture and the ones a test hands the page itself.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { WAIT_MS, waitUntil } from './harness.js';
import {
  drag, emitToPage, flushPage, near, openSilentPage, pageHasValue, relayMessages, visibleControl, waitForText,
} from './drive.js';

let fixture;
let session;
let page;

// The page itself has no plain toggle (its switches are the ceiling bar's LED and the auto
// gain switch), so the markup is served with one more, bound to the clipper switch.
async function addPlainToggle(p) {
  await p.route((url) => url.pathname === '/', async (route) => {
    const response = await route.fetch();
    const markup = (await response.text()).replace('</body>',
      '<div id="plainToggle" class="toggle" data-type="toggle" data-param="kick_clip_on"'
      + ' style="position:fixed;left:8px;bottom:8px"><span class="dotled"></span><span class="tlabel">Clip</span></div></body>');
    await route.fulfill({ response, body: markup });
  });
}

before(async () => {
  fixture = await openSilentPage({ beforeLoad: addPlainToggle });
  ({ session, page } = fixture);
  await waitForText(page, '#ceilBar .cb-val', '0 dB');
});

after(async () => {
  await fixture?.close();
});

const host = () => session.host;

// Sets a parameter as the host's automation would (normalised `value` or `scaled` units).
async function automate(name, value) {
  return host().setParam(name, value);
}

test('display formats', async () => {
  const cases = [
    [0.4, 'dbp', '+0 dB'],
    [-0.4, 'dbp', '0 dB'],
    [3.6, 'dbp', '+4 dB'],
    [-12, 'dbp', '-12 dB'],
    [0.004, 'bipc', '0 %'],
    [0.006, 'bipc', '+1 %'],
    [-0.25, 'bipc', '-25 %'],
    [999.6, 'hz', '1000 Hz'],
    [1000, 'hz', '1.0 kHz'],
    [12345, 'hz', '12.3 kHz'],
    [0, 'rise', '60 %'],
    [0.5, 'rise', '98 %'],
    [1, 'rise', '160 %'],
    [40.4, 'ms', '40 ms'],
    [1234, 'ms', '1.23 s'],
    [9.94, 'hzf', '9.9 Hz'],
    [12.5, 'hzf', '13 Hz'],
    [-27.5, 'db0', '-27 dB'],
    [0.555, 'pct', '56 %'],
    [0.123, undefined, '0.12'],
    [0.5, 'other', '0.50'],
    [NaN, 'pct', '--'],
  ];
  const texts = await page.evaluate(async (table) => {
    const { formatValue } = await import('./formats.js');
    return table.map(([v, unit]) => formatValue(v === null ? NaN : v, unit ?? undefined));
  }, cases.map(([v, unit]) => [Number.isNaN(v) ? null : v, unit ?? null]));
  cases.forEach(([v, unit, expected], i) => assert.equal(texts[i], expected, `${v} as ${unit}`));
});

test('mappings: neutral values, normalising, cell order, level read-out, hold, envelope', async () => {
  const r = await page.evaluate(async () => {
    const m = { ...(await import('./formats.js')), ...(await import('./envelope.js')) };
    // [input level, time in ms]: a peak, lower levels while it is held, its end, a new peak.
    let hold = { h: 0, until: 0 };
    const held = [];
    for (const [x, now] of [[0.5, 1000], [0.2, 1100], [0.1, 1699], [0.1, 1700], [0.05, 1710], [0.3, 1720], [0.2, 2419]]) {
      hold = m.holdPeak(hold, x, now);
      held.push(hold.h);
    }
    const knots = m.envelopeKnots(m.DEFAULT_ENVELOPE);
    return {
      neutral: [m.neutralValue('flt_cutoff', 0), m.neutralValue('rmb_size', 0), m.neutralValue('rmb_motion', 0),
        m.neutralValue('rmb_motion', 2), m.neutralValue('mix_lvl', 1)],
      cutoffTop: m.toNormalised(20000, { start: 20, end: 20000, skew: 0.25 }),
      locutBottom: m.toNormalised(20, { start: 20, end: 2000, skew: 0.3 }),
      skewed: m.toNormalised(1, { start: 0, end: 1.99526, skew: 0.41647 }),
      emptyRange: m.toNormalised(3, { start: 3, end: 3 }),
      orders: [m.cellOrder('2,0,1', 3), m.cellOrder('0,1', 3), m.cellOrder('0,0,1', 3), m.cellOrder('0,1,3', 3), m.cellOrder(undefined, 2)],
      held,
      levels: [m.levelText(1), m.levelText(0.5), m.levelText(0.0001)],
      mark: m.thresholdLeft(-28),
      holdN: [m.holdNormalised(-3.2), m.holdNormalised(-40), m.holdNormalised(30)],
      clipping: [m.isClipping({ clipOver: -0.05, clip: -20 }), m.isClipping({ clipOver: -120, clip: 3 }), m.isClipping({ clip: 0 })],
      knots,
      atPeak: m.evalEnvelope(knots, 0.05),
      halfAttack: m.evalEnvelope(knots, 0.025),
      afterRelease: m.evalEnvelope(knots, 0.9),
      startKnots: m.envelopeKnots({ start: 0.1, attack: 0, hold: 0, release: 0, curve: 1 }),
      shimmer: m.shimmerText(),
      version: [m.versionText({ version: '1.0.3', stamp: 'Sep 24 2026 09:55:21' }), m.versionText({ version: '1.0.3' }), m.versionText(undefined)],
      top: [m.faderTop(0.75), m.faderTop(2)],
    };
  });
  assert.deepEqual(r.neutral, [20000, null, null, 0.5, 1]);
  near(r.cutoffTop, 1, 1e-12, 'cutoff 20 kHz');
  assert.equal(r.locutBottom, 0);
  near(r.skewed, 0.75, 0.001, '0 dB on a mix fader');
  assert.equal(r.emptyRange, 0);
  assert.deepEqual(r.orders, [[2, 0, 1], [0, 1, 2], [0, 1, 2], [0, 1, 2], [0, 1]]);
  assert.deepEqual(r.held, [0.5, 0.5, 0.5, 0.1, 0.05, 0.3, 0.3], 'held for 700 ms, then following the level');
  assert.deepEqual(r.levels, ['0.0 dB', '-6.0 dB', '-inf']);
  assert.equal(r.mark, '4.0%');
  near(r.holdN[0], 20.8 / 48, 1e-12, 'held -3.2 dB');
  assert.deepEqual(r.holdN.slice(1), [0, 1]);
  assert.deepEqual(r.clipping, [true, false, true]);
  assert.deepEqual(r.knots.map((k) => [k.x, k.y]), [[0, 0], [0.05, 1], [0.25, 1], [0.75, 0]]);
  near(r.atPeak, 1, 1e-12, 'peak');
  near(r.halfAttack, 0.5, 1e-12, 'linear attack with curve 0');
  assert.equal(r.afterRelease, 0);
  assert.deepEqual(r.startKnots.map((k) => k.x), [0, 0.1, 0.1 + 1 / 128, 0.1 + 2 / 128, 0.1 + 3 / 128]);
  assert.equal(r.startKnots[1].bias, 0.95);
  assert.equal(r.shimmer.length, 1600);
  assert.equal(r.shimmer.slice(0, 6), '3A18F6');
  assert.equal(r.shimmer.slice(16, 22), '3A18F6', 'repeats every 16 characters');
  assert.deepEqual(r.version, ['V1.0.3 · BUILD Sep 24 2026 09:55:21', 'V1.0.3', '']);
  assert.deepEqual(r.top, ['25.0%', '0.0%']);
});

test('dragging a value box 100 px up moves it by 0.5, with Shift by 1/7, inside one host gesture', async () => {
  for (const [fine, step] of [[false, 0.5], [true, 100 / 700]]) {
    await automate('env_rel', { value: 0.2 });
    await pageHasValue(page, 'env_rel', 0.2);
    const from = host().sentMessages.length;
    let during;
    await drag(page, visibleControl(page, 'env_rel'), 100, {
      fine,
      during: async () => {
        await flushPage(session);
        during = (await host().getParam('env_rel')).value;
      },
    });
    await flushPage(session);
    const { value } = await host().getParam('env_rel');
    const what = fine ? 'fine drag' : 'drag';
    near(value, 0.2 + step, 0.002, what);
    near(during, value, 1e-6, `${what}: the plug-in follows before the release`);
    const events = relayMessages(session, 'slider', 'env_rel', from);
    assert.equal(events[0], 'sliderDragStarted', what);
    assert.equal(events.at(-1), 'sliderDragEnded', what);
    assert.equal(events.filter((e) => e !== 'valueChanged').length, 2, `${what}: one gesture`);
    assert.ok(events.length > 3, `${what}: values sent while moving`);
    await waitForText(page, '[data-param="env_rel"] .vknum', `${Math.round(100 * value)} %`);
  }
});

test('fine mode switched mid-drag carries on from where the value is, without a jump', async () => {
  await automate('env_hold', { value: 0.2 });
  await pageHasValue(page, 'env_hold', 0.2);
  const control = visibleControl(page, 'env_hold');
  const box = await control.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 40, { steps: 2 }); // +0.2
  await page.keyboard.down('Shift');
  await page.mouse.move(x, y - 110, { steps: 2 }); // +0.1 in fine mode
  await page.mouse.up();
  await page.keyboard.up('Shift');
  await flushPage(session);
  near((await host().getParam('env_hold')).value, 0.5, 0.002, 'coarse then fine');
});

// The rings' own case is in the visuals' tests.
test('every drag surface begins one host gesture per primary press and ends it once, also on a lost capture', async () => {
  const cases = [
    // what, parameter, the element pressed, the element that holds the capture
    ['value box', 'env_rel', visibleControl(page, 'env_rel'), visibleControl(page, 'env_rel')],
    ['fader', 'rmb_mix', visibleControl(page, 'rmb_mix', 'vslider'), visibleControl(page, 'rmb_mix', 'vslider')],
    ['ceiling bar', 'kick_clip_ceil', page.locator('#ceilBar .cb-val'), page.locator('#ceilBar')],
  ];
  for (const [what, name, pressed, holder] of cases) {
    await automate(name, { value: 0.5 });
    await pageHasValue(page, name, 0.5);
    const box = await pressed.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    const gestures = async (from) => {
      await flushPage(session);
      return relayMessages(session, 'slider', name, from).filter((e) => e !== 'valueChanged');
    };

    let from = host().sentMessages.length;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - 20, { steps: 2 });
    await holder.dispatchEvent('lostpointercapture', { pointerId: 1 });
    assert.deepEqual(await gestures(from), ['sliderDragStarted', 'sliderDragEnded'], `${what}: ended when the capture was lost`);
    await page.mouse.move(x, y - 40, { steps: 2 });
    await page.mouse.up();
    assert.deepEqual(await gestures(from), ['sliderDragStarted', 'sliderDragEnded'], `${what}: nothing more after it`);
    near((await host().getParam(name)).value, 0.6, 0.003, `${what}: 20 px moved it by 0.1, later moves nothing`);

    await automate(name, { value: 0.5 });
    await pageHasValue(page, name, 0.5);
    from = host().sentMessages.length;
    await page.mouse.move(x, y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.move(x, y - 30, { steps: 2 });
    await page.mouse.up({ button: 'right' });
    assert.deepEqual(await gestures(from), [], `${what}: a secondary press drags nothing`);
    near((await host().getParam(name)).value, 0.5, 0.002, `${what}: value kept`);
  }
});

test('double-click sets the neutral value, does nothing without one, and Dense only with the third model', async () => {
  const cases = [
    // name, control kind, model index or null, start (normalised), expected scaled value or null
    ['flt_res', 'valbox', null, 0.6, 0],
    ['kick_out', 'valbox', null, 0.8, 0],
    ['mix_lvl', 'vslider', null, 0.3, 1],
    ['flt_locut', 'valbox', null, 0.7, 20],
    ['vb_focus', 'valbox', null, 0.9, null],
    ['env_atk', 'valbox', null, 0.4, null],
    ['rmb_motion', 'valbox', 0, 0.9, null],
    ['rmb_motion', 'valbox', 2, 0.9, 0.5],
  ];
  for (const [name, type, model, start, neutral] of cases) {
    const what = `${name}${model === null ? '' : ` with model ${model}`}`;
    if (model !== null) {
      await automate('verb_type', { scaled: model });
      await page.waitForSelector(`.verb-panel[data-vt="${model}"].on`, { timeout: WAIT_MS });
    }
    await automate(name, { value: start });
    await pageHasValue(page, name, start);
    const from = host().sentMessages.length;
    await visibleControl(page, name, type).dblclick();
    await flushPage(session);
    const after = await host().getParam(name);
    const changes = relayMessages(session, 'slider', name, from);
    if (neutral === null) {
      near(after.value, start, 0.002, `${what} keeps its value`);
      assert.ok(!changes.includes('valueChanged'), `${what}: nothing sent`);
    } else {
      near(after.scaled, neutral, 0.005, `${what} reset`);
      assert.equal(changes.filter((e) => e === 'valueChanged').length, 1, `${what}: one jump`);
      const tail = changes.slice(-3);
      assert.deepEqual(tail, ['sliderDragStarted', 'valueChanged', 'sliderDragEnded'], `${what}: one gesture for the jump`);
    }
  }
  await automate('verb_type', { scaled: 0 });
});

test('host automation shows in every kind of control', async () => {
  const fillTop = (param) => page.locator(`[data-param="${param}"] .vfill`).evaluate((el) => parseFloat(el.style.top));
  const cases = [
    ['value box', 'flt_res', { scaled: 0.42 }, () => waitForText(page, '[data-param="flt_res"] .vknum', '42 %')],
    ['segment', 'trig_source', { scaled: 1 }, () => waitForText(page, '[data-param="trig_source"] .cell.on', 'SC')],
    ['drop-down', 'env1_div', { scaled: 4 }, async () => {
      await waitForText(page, '[data-param="env1_div"] .ddtext', '1/8');
      await page.waitForSelector('[data-param="env1_div"] .dditem.on[title="1/8"]', { state: 'attached' });
    }],
    ['cycle', 'flt_char', { scaled: 2 }, () => waitForText(page, '[data-param="flt_char"] .cell', 'Dirty')],
    ['fader', 'mix_lvl', { value: 0.75 }, () => waitUntil(async () => Math.abs((await fillTop('mix_lvl')) - 25) < 0.05, 'fader at 75 %')],
    ['ceiling value', 'kick_clip_ceil', { scaled: -6 }, () => waitForText(page, '#ceilBar .cb-val', '-6 dB')],
    ['ceiling switch', 'kick_clip_on', { scaled: 0 }, () => page.waitForSelector('#ceilBar.off', { state: 'attached' })],
    ['auto gain switch', 'rmb_auto', { scaled: 0 }, () => page.waitForSelector('#pbGainAuto:not(.on)', { state: 'attached' })],
  ];
  for (const [kind, name, value, shown] of cases) {
    await automate(name, value);
    await shown().catch((error) => assert.fail(`${kind} (${name}): ${error.message}`));
  }
  await automate('kick_clip_on', { scaled: 1 });
  await page.waitForSelector('#ceilBar:not(.off)', { state: 'attached' });
  await automate('rmb_auto', { scaled: 1 });
  await page.waitForSelector('#pbGainAuto.on', { state: 'attached' });
});

test('every kind of control changes its parameter in the plug-in', async () => {
  const scaled = async (name) => {
    await flushPage(session);
    return (await host().getParam(name)).scaled;
  };

  // Segment
  await automate('trig_source', { scaled: 0 });
  await waitForText(page, '[data-param="trig_source"] .cell.on', 'INT');
  await page.locator('[data-param="trig_source"] .cell', { hasText: 'SC' }).click();
  assert.equal(await scaled('trig_source'), 1, 'segment');
  assert.equal(await page.locator('[data-param="trig_source"] .cell.on').textContent(), 'SC');

  // Drop-down: opens, selects, closes; a press outside closes it too
  const dropdown = page.locator('[data-param="env1_div"]');
  await dropdown.locator('.ddbtn').click();
  assert.ok(await dropdown.evaluate((el) => el.classList.contains('open')), 'opens');
  await dropdown.locator('.dditem', { hasText: '1/16' }).click();
  assert.equal(await scaled('env1_div'), 6, 'drop-down');
  assert.ok(!(await dropdown.evaluate((el) => el.classList.contains('open'))), 'closes after a choice');
  await dropdown.locator('.ddbtn').click();
  await page.locator('.title').click();
  assert.ok(!(await dropdown.evaluate((el) => el.classList.contains('open'))), 'a press outside closes it');

  // Cycle
  const before = await scaled('flt_char');
  await visibleControl(page, 'flt_char', 'cycle').click();
  assert.equal(await scaled('flt_char'), (before + 1) % 3, 'cycle');

  // Fader
  await automate('rmb_mix', { value: 0.2 });
  await pageHasValue(page, 'rmb_mix', 0.2);
  await drag(page, visibleControl(page, 'rmb_mix', 'vslider'), 100);
  await flushPage(session);
  near((await host().getParam('rmb_mix')).value, 0.7, 0.003, 'fader');

  // Ceiling bar: the LED switches the clipper, the rest of the bar drags the ceiling
  await automate('kick_clip_ceil', { value: 0.5 });
  await pageHasValue(page, 'kick_clip_ceil', 0.5);
  const clipOn = await scaled('kick_clip_on');
  await page.locator('#ceilBar .dotled').click();
  assert.equal(await scaled('kick_clip_on'), 1 - clipOn, 'LED switches the clipper');
  near((await host().getParam('kick_clip_ceil')).value, 0.5, 1e-6, 'the LED does not drag');
  await page.locator('#ceilBar .dotled').click();
  await drag(page, page.locator('#ceilBar .cb-val'), 50);
  await flushPage(session);
  near(await scaled('kick_clip_ceil'), -6, 0.05, 'ceiling dragged 50 px up from -12 dB');
  await waitForText(page, '#ceilBar .cb-val', '-6 dB');

  // Plain toggle: a click inverts the switch, and the ceiling bar bound to it follows
  await automate('kick_clip_on', { scaled: 1 });
  await page.waitForSelector('#plainToggle.on', { state: 'attached' });
  await page.locator('#plainToggle').click();
  assert.equal(await scaled('kick_clip_on'), 0, 'toggle');
  assert.ok(await page.locator('#ceilBar').evaluate((el) => el.classList.contains('off')), 'other controls follow');
  await page.locator('#plainToggle').click();
  assert.equal(await scaled('kick_clip_on'), 1);

  // Wheel: one notch up is one gesture that starts with an undo point
  await automate('env_hold', { value: 0.5 });
  await pageHasValue(page, 'env_hold', 0.5);
  const from = host().sentMessages.length;
  const hold = visibleControl(page, 'env_hold');
  const box = await hold.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -100);
  await waitUntil(() => relayMessages(session, 'slider', 'env_hold', from).includes('sliderDragEnded'), 'the wheel gesture to end');
  near((await host().getParam('env_hold')).value, 0.55, 0.002, 'wheel notch');
  const messages = host().sentMessages.slice(from);
  const mark = messages.findIndex((m) => m.eventId === '__juce__invoke' && m.payload.name === 'undoMark');
  const change = messages.findIndex((m) => m.eventId === '__juce__sliderenv_hold' && m.payload.eventType === 'valueChanged');
  assert.ok(mark >= 0 && mark < change, 'undo point before the wheel change');
});

test('source and model switches change panels without moving the foot rows', async () => {
  await automate('src_type', { scaled: 0 });
  await automate('verb_type', { scaled: 0 });
  await page.waitForSelector('.verb-panel[data-vt="0"].on', { state: 'attached' });
  const layout = () => page.evaluate(() => {
    const rect = (el) => { const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
    return {
      rows: [...document.querySelectorAll('.brow.foot')].map(rect),
      fields: [...document.querySelectorAll('.engbody .brow.foot .field')]
        .filter((el) => el.checkVisibility({ visibilityProperty: true })).map(rect),
      visible: [...document.querySelectorAll('.engbody [data-param]')]
        .filter((el) => el.checkVisibility({ visibilityProperty: true }))
        .map((el) => `${el.dataset.param}${el.dataset.unit ? ':' + el.dataset.unit : ''}`),
    };
  });
  const start = await layout();
  assert.deepEqual(start.visible, ['src_type', 'rmb_motion:pct', 'verb_type', 'vb_focus:hz', 'rmb_width:pct']);

  const steps = [
    ['Noise', () => page.locator('[data-param="src_type"] .cell', { hasText: 'Noise' }).click(),
      ['src_type', 'nz_type', 'nz_mode', 'nz_move:pct', 'nz_stereo:pct']],
    ['Grit', () => visibleControl(page, 'nz_mode', 'cycle').click(),
      ['src_type', 'nz_center:hz', 'nz_mode', 'nz_bed:pct', 'nz_stereo:pct']],
    ['Rubble', () => visibleControl(page, 'nz_mode', 'cycle').click(),
      ['src_type', 'nz_size:ms', 'nz_mode', 'nz_click:pct', 'nz_stereo:pct']],
    ['Verb', () => page.locator('[data-param="src_type"] .cell', { hasText: 'Verb' }).click(), start.visible],
    ['Wall', () => visibleControl(page, 'verb_type', 'cycle').click(), start.visible],
    ['Bloom', () => visibleControl(page, 'verb_type', 'cycle').click(),
      ['src_type', 'rmb_motion:rise', 'verb_type', 'vb_focus:hz', 'rmb_width:pct']],
  ];
  for (const [label, act, visible] of steps) {
    await act();
    await waitUntil(async () => JSON.stringify((await layout()).visible) === JSON.stringify(visible), `the ${label} panel`)
      .catch(async () => assert.deepEqual((await layout()).visible, visible, label));
    const now = await layout();
    assert.deepEqual(now.rows, start.rows, `${label}: foot rows stay`);
    assert.deepEqual(now.fields, start.fields, `${label}: fields stay in their slots`);
  }
  await flushPage(session);
  assert.equal((await host().getParam('verb_type')).scaled, 2);
  await automate('verb_type', { scaled: 0 });
  await automate('nz_mode', { scaled: 0 });
});

test('undo: the press marks before its change, UNDO restores the plug-in, pressing UNDO marks nothing', async () => {
  const marks = () => host().calls('undoMark').length;
  await automate('flt_drive', { value: 0.1 });
  await pageHasValue(page, 'flt_drive', 0.1);

  const from = host().sentMessages.length;
  await drag(page, visibleControl(page, 'flt_drive'), 60);
  await flushPage(session);
  const changed = (await host().getParam('flt_drive')).value;
  near(changed, 0.4, 0.002, 'dragged');
  const messages = host().sentMessages.slice(from);
  const mark = messages.findIndex((m) => m.eventId === '__juce__invoke' && m.payload.name === 'undoMark');
  const change = messages.findIndex((m) => m.eventId === '__juce__sliderflt_drive' && m.payload.eventType === 'valueChanged');
  assert.ok(mark >= 0 && mark < change, `undoMark (${mark}) before the first change (${change})`);

  // UNDO lights up once the gesture is over, without another press elsewhere.
  await page.waitForSelector('#pbUndo:not([disabled])', { timeout: WAIT_MS });
  assert.equal((await host().getUndoState()).canUndo, true);
  const marksBefore = marks();
  await page.locator('#pbUndo').click();
  await waitUntil(async () => Math.abs((await host().getParam('flt_drive')).value - 0.1) < 0.002, 'undo to restore 10 %');
  await waitForText(page, '[data-param="flt_drive"] .vknum', '10 %');
  await flushPage(session);
  assert.equal(marks(), marksBefore, 'no mark for a press on UNDO');

  await page.waitForSelector('#pbRedo:not([disabled])', { timeout: WAIT_MS });
  await page.locator('#pbRedo').click();
  await waitUntil(async () => Math.abs((await host().getParam('flt_drive')).value - changed) < 0.002, 'redo');
  await flushPage(session);
  assert.equal(marks(), marksBefore, 'no mark for a press on REDO');
  await waitForText(page, '[data-param="flt_drive"] .vknum', '40 %');
});

test('auto gain switch: a click holds the level reached, a double click clears the hold', async () => {
  const button = page.locator('#pbGainAuto');
  const classes = () => button.evaluate((el) => ({
    on: el.classList.contains('on'),
    hold: el.classList.contains('hold'),
    live: document.querySelector('.fs-ticks .zero').classList.contains('live'),
  }));
  await automate('auto_hold_db', { scaled: 0 });
  await automate('rmb_auto', { scaled: 1 });
  await page.waitForSelector('#pbGainAuto.on', { state: 'attached' });
  assert.deepEqual(await classes(), { on: true, hold: false, live: true });

  await emitToPage(session, 'meter', { autoDb: -3.2 });
  await button.click();
  await flushPage(session);
  near((await host().getParam('auto_hold_db')).scaled, -3.2, 0.01, 'held gain');
  assert.equal((await host().getParam('rmb_auto')).scaled, 0);
  assert.deepEqual(await classes(), { on: false, hold: true, live: false });

  await button.click();
  await flushPage(session);
  assert.equal((await host().getParam('rmb_auto')).scaled, 1, 'a click switches it on again');
  assert.deepEqual(await classes(), { on: true, hold: false, live: true });

  await button.dblclick();
  await flushPage(session);
  assert.equal((await host().getParam('rmb_auto')).scaled, 0);
  near((await host().getParam('auto_hold_db')).scaled, 0, 0.001, 'hold cleared');
  assert.deepEqual(await classes(), { on: false, hold: false, live: false });
  await automate('rmb_auto', { scaled: 1 });
});

test('settings rows read and set their parameters; the version line names the build', async () => {
  await automate('kick_clip_os', { scaled: 1 });
  await page.locator('#habitat').click();
  const row = page.locator('.cfg-row', { hasText: 'CLIP OVERSAMPLING' });
  await waitUntil(async () => (await row.locator('.on').textContent()) === '2X', 'the row to show 2X');
  await row.getByText('8X', { exact: true }).click();
  await flushPage(session);
  assert.equal((await host().getParam('kick_clip_os')).scaled, 3);
  const measure = page.locator('.cfg-row', { hasText: 'AUTO GAIN MEASURE' });
  await measure.getByText('ENERGY', { exact: true }).click();
  await flushPage(session);
  assert.equal((await host().getParam('auto_meas')).scaled, 0);
  assert.match(await page.locator('.plugin').innerText(), /V1\.0\.3 · BUILD \w{3} +\d+ \d{4} \d\d:\d\d:\d\d/);
  await page.keyboard.press('Escape');
});

test('meters: bars, level read-out with hold, threshold mark and clip indicator', async () => {
  await automate('env_thresh', { scaled: -20 });
  // Percentages as the browser keeps them ("10.0%" is kept as "10%").
  const style = (selector, property) => page.locator(selector).evaluate((el, p) => el.style[p], property);
  await waitUntil(async () => (await style('#inThreshMark', 'left')) === '10%', 'the threshold mark at -20 dB');
  // The page shows an event in its next paced frame.
  await emitToPage(session, 'meter', { lane: 0.5, kick: 1.5, in: 0.5, clipOver: -0.05, clip: -30 });
  await waitUntil(async () => (await page.locator('#inDbVal').textContent()) === '-6.0 dB', 'the level read-out');
  // Numbers as the browser keeps them ("0.500" is kept as "0.5").
  assert.equal(await style('[data-meter="lane"]', 'transform'), 'scaleY(0.5)');
  assert.equal(await style('[data-meter="kick"]', 'transform'), 'scaleY(1)', 'clamped');
  assert.equal(await style('[data-meter="in"]', 'transform'), 'scaleX(0.5)');
  assert.ok(await page.locator('#ceilBar').evaluate((el) => el.classList.contains('clipping')));
  // A fresh peak and a lower level between two frames: the frame shows the held peak, not the
  // last level. Read at the first frame after them, well inside the hold's 700 ms however slow
  // the machine.
  const held = await page.evaluate(() => new Promise((resolve) => {
    const backend = window.__JUCE__.backend;
    const readout = document.getElementById('inDbVal');
    backend.emitByBackend('meter', JSON.stringify({ in: 0.05 }));
    const shown = readout.textContent;
    new MutationObserver(() => resolve(readout.textContent)).observe(readout, { childList: true, characterData: true, subtree: true });
    backend.emitByBackend('meter', JSON.stringify({ in: 0.7 }));
    backend.emitByBackend('meter', JSON.stringify({ in: 0.1, clipOver: -120, clip: 3 }));
    if (shown !== '-6.0 dB') resolve(`not held before: ${shown}`);
  }));
  assert.equal(held, '-3.1 dB', 'peak held');
  assert.ok(!(await page.locator('#ceilBar').evaluate((el) => el.classList.contains('clipping'))), 'clipOver wins over clip');
  // No event follows (the plug-in sends none while nothing changes): the hold still ends.
  await waitUntil(async () => (await page.locator('#inDbVal').textContent()) === '-20.0 dB', 'the held peak to end', 5000);
});

test('envelope preview: local envelope, engine echo, silhouette, ruler, playhead and beats', async () => {
  assert.equal(host().sentMessages.filter((m) => m.eventId === 'msegPull').length, 1, 'one msegPull at start');
  const picture = () => page.evaluate(() => {
    const svg = document.getElementById('msegSvg');
    const head = svg.querySelector('.envplayhead');
    return {
      viewBox: svg.getAttribute('viewBox'),
      W: svg.clientWidth,
      H: svg.clientHeight,
      curve: svg.querySelector('.envcurve').getAttribute('d'),
      silhouettePaths: svg.querySelectorAll('.envsil path').length,
      labels: [...svg.querySelectorAll('.envruler text')].map((t) => t.textContent),
      playhead: [head.getAttribute('x1'), head.getAttribute('x2'), head.getAttribute('y2')],
      beats: document.getElementById('beatsReadout').textContent,
      knots: window.Grb.envKnots(),
    };
  });

  // The curve follows the envelope boxes at once.
  await automate('env_start', { scaled: 0 });
  await automate('env_atk', { scaled: 0.25 });
  await automate('env_hold', { scaled: 0 });
  await automate('env_rel', { scaled: 0.5 });
  await automate('env_curve', { scaled: 0 });
  await waitUntil(async () => (await picture()).knots.map((k) => k.x).join() === [0, 0.25, 0.25 + 1 / 128, 0.75 + 1 / 128].join(),
    'the local envelope');
  let p = await picture();
  assert.equal(p.viewBox, `0 0 ${p.W} ${p.H}`);
  assert.ok(p.W > 300 && p.H > 150, `measured ${p.W} x ${p.H}`);
  const plot = p.H - 14;
  const points = p.curve.slice(1).split('L').map((xy) => xy.split(' ').map(Number));
  assert.equal(points.length, Math.round(p.W) + 1);
  assert.deepEqual(points[0], [0, plot]);
  const peak = points[Math.round(0.25 * Math.round(p.W))];
  near(peak[1], 8, 1.5, 'full scale 8 px below the top');
  assert.deepEqual(p.labels, ['1', '2', '3', '4']);

  // The engine's echo replaces the local knots; other envelopes are ignored.
  const echo = [{ x: 0, y: 0, bias: 0.5 }, { x: 0.5, y: 1, bias: 0.5 }, { x: 0.9, y: 0, bias: 0.5 }];
  await emitToPage(session, 'msegState', { index: 1, knots: [{ x: 0, y: 1, bias: 0.5 }] });
  await emitToPage(session, 'msegState', { index: 0, knots: echo });
  p = await picture();
  assert.deepEqual(p.knots, echo);
  const middle = p.curve.slice(1).split('L')[Math.round(0.5 * Math.round(p.W))].split(' ').map(Number);
  near(middle[1], 8, 1.5, 'echo peak at half the length');

  // The kick silhouette comes and goes with the trace, in the next paced frame.
  const silhouette = async (paths) => waitUntil(async () => (await picture()).silhouettePaths === paths, `${paths} silhouette paths`);
  await emitToPage(session, 'viz', { wave: [Array.from({ length: 128 }, (_, i) => Math.exp(-i / 20)), []] });
  await silhouette(2);
  await emitToPage(session, 'viz', { wave: 'none' });
  await silhouette(0);

  // Playhead and beats, in the next paced frame.
  await emitToPage(session, 'mseg', { phase: [0.5, 0.1], beats: [2, 1], bpm: 120 });
  await waitUntil(async () => (await picture()).beats === '2.00 beats', 'the beats read-out');
  p = await picture();
  const x = (0.5 * p.W).toFixed(1);
  assert.deepEqual(p.playhead, [x, x, String(plot)]);
  assert.equal(p.beats, '2.00 beats');
});
