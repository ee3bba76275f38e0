// The idle creature's plan of beats, checked as data: every beat is a repaint, so the plan's
// rate is what wandering costs; and the route, strides, blinks and eruption must still make a
// creature that walks its habitat and looks alive.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { IDLE_BLINK_MS, STRIDE_PX, idlePlan } from '../../WebUI/mascot-walk.js';

const ROUTE_PX = 72;
const { period, beats } = idlePlan();

test('idle plan: at most one beat a second, in time order within the cycle, never still for more than 6 s', () => {
  assert.ok(beats.length > 0);
  assert.ok((beats.length * 1000) / period <= 1, `${beats.length} beats in ${period} ms`);
  const gaps = beats.map((b, i) => (i ? b.at - beats[i - 1].at : b.at + period - beats.at(-1).at));
  assert.ok(gaps.every((gap) => gap > 0), 'beats in time order, the last one before the cycle ends');
  assert.ok(Math.max(...gaps) <= 6000, `a still moment of ${Math.max(...gaps)} ms`);
});

test('idle plan: the route goes out 72 px and back in strides of the facing direction, closing the cycle', () => {
  let previous = beats.at(-1);
  assert.equal(previous.x, 0, 'the cycle ends where it starts');
  let furthest = 0;
  for (const b of beats) {
    const moved = b.x - previous.x;
    if (moved !== 0) {
      assert.equal(moved, -b.facing * STRIDE_PX, `a stride of ${moved} px facing ${b.facing} at ${b.at} ms`);
      assert.ok(['walkL', 'walkR', 'stand'].includes(b.pose));
      assert.equal(b.blink, false, 'no blink while striding');
    } else {
      assert.equal(b.pose, 'stand', `a beat in place stands (${b.at} ms)`);
    }
    assert.ok(b.x >= 0 && b.x <= ROUTE_PX);
    furthest = Math.max(furthest, b.x);
    previous = b;
  }
  assert.equal(furthest, ROUTE_PX);
  assert.deepEqual(new Set(beats.map((b) => b.facing)), new Set([-1, 1]), 'it turns at the ends');
  assert.ok(beats.some((b) => b.puff === 'walkL') && beats.some((b) => b.puff === 'walkR'), 'the steps raise dust');
});

test('idle plan: blinks last one blink time; each eruption rides on strides, steps 1 to 4 in order', () => {
  const blinks = beats.filter((b, i) => b.blink && !beats.at(i - 1).blink);
  assert.ok(blinks.length >= 2);
  for (const b of blinks) {
    const end = beats[beats.indexOf(b) + 1];
    assert.equal(end.blink, false);
    assert.equal(end.at - b.at, IDLE_BLINK_MS);
  }
  assert.ok(beats.some((b) => b.breath), 'it breathes');

  const steps = beats.map((b) => b.erupt).join('');
  assert.match(steps, /^0*12340+12340+$/, 'two eruptions a cycle, each stepping in order and ending');
  beats.forEach((b, i) => {
    if (b.erupt) assert.notEqual(b.x, beats.at(i - 1).x, `an eruption step without a stride at ${b.at} ms`);
  });
});
