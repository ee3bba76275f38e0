// The creature's idle life once kicks stop: it rests (breathing now and then, blinking), then
// strolls a few strides along the habitat's route, turns at its ends, and the volcano erupts
// while it strolls. Without a GPU the engine pays a fixed price for every repaint however small,
// so the idle life is a plan of beats: each beat is the whole habitat's idle state, applied in
// one task and so drawn in one repaint, and what changes together shares a beat (the eruption
// rides on the strides). About one beat a second.

export const STRIDE_MS = 480;
export const STRIDE_PX = 4;
export const STROLL_STRIDES = 6;
export const LEG_STROLLS = 3;
export const REST_MS = 6720;
// Within a rest: a breath (one pixel down, in every other rest) and a blink.
const BREATH_AT_MS = 1920;
const BREATH_MS = 960;
const BLINK_AT_MS = 4800;
export const IDLE_BLINK_MS = 140;
// The eruption's steps on the strides of the middle stroll of each leg (0 = none).
const ERUPT_STEPS = [1, 2, 3, 4, 0, 0];
// The rig's horizontal scale on each leg: the picture faces left, the route goes right first.
const OUT = -1;
const BACK = 1;

const STILL = { x: 0, facing: OUT, pose: 'stand', blink: false, breath: false, puff: '', erupt: 0 };

// The plan of one cycle: out along the route in strolls with rests before them, then back.
// Every beat holds the full state, so any beat can be shown without its predecessors.
export function idlePlan() {
  const beats = [];
  let at = 0;
  let state = { ...STILL };
  const beat = (offset, change) => {
    state = { ...state, ...change };
    beats.push({ at: at + offset, ...state });
  };
  for (const facing of [OUT, BACK]) {
    for (let stroll = 0; stroll < LEG_STROLLS; ++stroll) {
      const breathes = stroll % 2 === 0;
      if (breathes) beat(BREATH_AT_MS, { breath: true });
      if (breathes) beat(BREATH_AT_MS + BREATH_MS, { breath: false });
      beat(BLINK_AT_MS, { blink: true });
      beat(BLINK_AT_MS + IDLE_BLINK_MS, { blink: false });
      at += REST_MS;
      const erupts = stroll === 1;
      for (let i = 0; i < STROLL_STRIDES; ++i) {
        const last = i === STROLL_STRIDES - 1;
        const pose = last ? 'stand' : ['walkL', 'walkR'][i % 2];
        beat(i * STRIDE_MS, {
          facing, x: state.x - facing * STRIDE_PX, pose, puff: last ? '' : pose, erupt: erupts ? ERUPT_STEPS[i] : 0,
        });
      }
      at += STROLL_STRIDES * STRIDE_MS;
    }
  }
  return { period: at, beats };
}

const PLAN = idlePlan();

// Runs the plan from its start while wandering. `els` holds the rig, its walking dust and the
// volcano; `show(state)` shows the creature's pose and blink.
export function createWandering(s, els, show) {
  const reduced = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  let timer = null;
  let started = 0;
  let index = 0;

  function apply(b) {
    const { rig, walkDust, erupt } = els;
    if (rig) {
      rig.style.transform = b.x || b.facing !== OUT ? `translateX(${b.x}px) scaleX(${b.facing})` : '';
      rig.classList.toggle('breath', b.breath);
    }
    if (walkDust) walkDust.dataset.puff = b.puff;
    if (erupt) erupt.dataset.step = b.erupt ? String(b.erupt) : '';
    show(b);
  }

  const count = PLAN.beats.length;
  const dueAt = (i) => started + Math.floor(i / count) * PLAN.period + PLAN.beats[i % count].at;

  // After a stall (a hidden page's timers wait) only the latest beat due is shown: each beat
  // holds the whole state.
  function tick() {
    timer = null;
    const now = performance.now();
    while (dueAt(index + 1) <= now) index += 1;
    try {
      apply(PLAN.beats[index % count]);
    } catch (e) {
      // a fault in the creature must never reach the rest of the page
    }
    index += 1;
    timer = setTimeout(tick, Math.max(0, dueAt(index) - performance.now()));
  }

  function start() {
    if (reduced || s.wandering) return;
    s.wandering = true;
    els.rig && els.rig.classList.add('walk');
    started = performance.now();
    index = 0;
    timer = setTimeout(tick, PLAN.beats[0].at);
  }

  function stop() {
    if (!s.wandering) return;
    s.wandering = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    els.rig && els.rig.classList.remove('walk');
    apply(STILL);
  }

  return { start, stop };
}
