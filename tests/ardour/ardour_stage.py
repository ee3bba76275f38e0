#!/usr/bin/env python3
"""The VST3 bundle in Debian's Ardour 7 with its full GUI, as a user runs it.

Ardour runs on a virtual display (Xvfb) under a window manager (openbox) with a throw-away HOME:
the bundle is installed into its ~/.vst3 and scanned by Ardour's own scanner, and a session made
with ardour7-lua holds two tracks with the plug-in (the first plays a kick loop written by
grumbolt-render, with an automation lane on High Cut), both editors open. The test drives the GUI
with xdotool and reads what happened from three places: the page's side of the bridge (the bundle
carries the bridge tap, tests/host/BridgeTap.cpp, as its helper: every event the page gets,
meters included), Ardour's session file after Ctrl+S, and the processes left. Each check is one
row of the table printed at the end; screenshots of every step go to the artefacts folder.

usage: ardour_stage.py [--build DIR] [--artefacts DIR] [--keep]
"""

import argparse
import json
import xml.etree.ElementTree as ET
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ARDOUR_LIB = Path("/usr/lib/ardour7")
SUPERCLOCK = 282240000  # Ardour 7's time unit per second
RATE = 48000
LOOP_BARS = 16  # at 120 bpm: 32 s
LOOP_REPEATS = 20  # on the track one after the other: far longer than a run plays
PRESET_NAME = "hostcheck"


def log(text):
    print(text, flush=True)


def wait_for(condition, timeout, step=0.1):
    """The condition's value once it is true, or None after the timeout."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


class Display:
    """Xvfb with openbox; its own display number, tried from a random one on."""

    def __init__(self, work):
        self.work = work
        self.procs = []
        first = 100 + int.from_bytes(os.urandom(2), "little") % 800
        for number in range(first, first + 40):
            ready = work / "display"
            ready.write_text("")
            with open(ready, "w") as fd:
                xvfb = subprocess.Popen(["Xvfb", f":{number}", "-displayfd", str(fd.fileno()), "-screen", "0",
                                         "1600x1000x24", "-nolisten", "tcp"], pass_fds=(fd.fileno(),),
                                        stderr=subprocess.DEVNULL)
            if wait_for(lambda: ready.read_text().strip() or xvfb.poll() is not None, 30) and xvfb.poll() is None:
                self.name = f":{number}"
                self.procs.append(xvfb)
                break
            xvfb.kill()
            xvfb.wait()
        else:
            raise RuntimeError("no virtual display could start")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.procs.append(subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL))

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *map(str, args)], env=self.env, capture_output=True, text=True, timeout=30)
        return out.stdout.strip()

    def windows(self, name):
        return [w for w in self.xdotool("search", "--name", name).split() if w]

    def geometry(self, window):
        """The window's inside on the screen (xdotool counts the frame of a window manager twice)."""
        if window is None:
            raise RuntimeError("a window the run needs is not there")
        out = subprocess.run(["xwininfo", "-id", str(window)], env=self.env, capture_output=True, text=True,
                             timeout=30).stdout
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", out).group(1))  # noqa: E731
        return value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height")

    def click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y, "click", 1)

    def key(self, *keys):
        self.xdotool("key", "--delay", 40, *keys)

    def shot(self, path):
        subprocess.run(["maim", str(path)], env=self.env, stderr=subprocess.DEVNULL, timeout=30)


class Tap:
    """The page's side of the bridge for one editor view: what it got, and a way to speak as it."""

    def __init__(self, base):
        self.base = base

    @property
    def log_path(self):
        return Path(str(self.base) + ".log")

    def lines(self):
        try:
            return self.log_path.read_text(errors="replace").splitlines()
        except FileNotFoundError:
            return []

    def events(self, event_id, after=0):
        found = []
        for line in self.lines()[after:]:
            if f'"eventId":"{event_id}"' in line and line.startswith('{"event"'):
                found.append(json.loads(line)["event"]["payload"])
        return found

    def mark(self):
        return len(self.lines())

    def booted(self):
        """The page sent its first message and its first calls were answered: it is up."""
        lines = self.lines()
        return any(line.startswith('{"firstMessage"') for line in lines) and \
            sum('"eventId":"__juce__complete"' in line for line in lines) >= 5

    def closed(self):
        return any(line.startswith('{"closed"') for line in self.lines())

    def send(self, message):
        with open(str(self.base) + ".in", "w") as fifo:
            fifo.write(json.dumps(message, separators=(",", ":")) + "\n")

    def set_value(self, param, value):
        self.send({"eventId": f"__juce__slider{param}", "payload": {"eventType": "valueChanged", "value": value}})

    def values(self, param, after=0):
        events = self.events(f"__juce__slider{param}", after)
        return [e["value"] for e in events if e.get("eventType") == "valueChanged"]

    def playing(self, after=0):
        meters = self.events("meter", after)
        return meters[-1]["playing"] if meters else None


# ------------------------------------------------------------------------------------------------
# Set-up: HOME, bundle, scan, session

ARDOUR_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="hide-dummy-backend" value="0"/>
  </Config>
  <Extra>
    <AudioMIDISetup>
      <EngineStates>
        <State backend="None (Dummy)" driver="Normal Speed" device="Silence" input-device="" output-device=""
               sample-rate="48000" buffer-size="1024" n-periods="0" input-latency="0" output-latency="0"
               lm-input="" lm-output="" active="1" use-buffered-io="0" midi-option="" lru="1">
          <MIDIDevices/>
        </State>
      </EngineStates>
    </AudioMIDISetup>
  </Extra>
</Ardour>
"""

SESSION_LUA = """
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("{dir}", "kick", {rate})
assert(s, "no session")
for _, name in ipairs({{"Kick", "Kick 2"}}) do
  local track = s:new_audio_track(1, 2, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                  ARDOUR.TrackMode.Normal, true):front()
  local plugin = ARDOUR.LuaAPI.new_plugin(s, "Grumbolt Lite", ARDOUR.PluginType.VST3, "")
  assert(not plugin:isnil(), "no plug-in")
  track:add_processor_by_index(plugin, 0, nil, true)
end
s:save_state("", false, false, false, false, false)
close_session()
print("session made")
"""


def ardour_env(home, extra=None):
    env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
               XDG_CACHE_HOME=str(home / ".cache"), LD_LIBRARY_PATH=str(ARDOUR_LIB))
    env.pop("DISPLAY", None)
    env.update(extra or {})
    return env


def prepare_home(home, build, tap_dir):
    """The bundle in ~/.vst3 with the bridge tap as its helper, Ardour's configuration, the scan."""
    bundle = build / "GrumboltLite_artefacts/Release/VST3/Grumbolt Lite.vst3"
    installed = home / ".vst3" / bundle.name
    shutil.copytree(bundle, installed, symlinks=True)
    helper = installed / "Contents/x86_64-linux/grumbolt-webview"
    helper.rename(helper.with_name("grumbolt-webview.real"))
    shutil.copy2(build / "grumbolt-bridge-tap", helper)
    config = home / ".config/ardour7"
    config.mkdir(parents=True)
    (config / "config").write_text(ARDOUR_CONFIG)
    (config / ".a7").write_text("")  # been here before: no first-start wizard
    tap_dir.mkdir()
    scan = subprocess.run([str(ARDOUR_LIB / "ardour-vst3-scanner"), "-f", str(installed)], env=ardour_env(home),
                          capture_output=True, text=True, timeout=120)
    if "Found Plugin: Grumbolt Lite" not in scan.stdout + scan.stderr:
        raise RuntimeError("Ardour's scanner did not find the bundle:\n" + scan.stdout + scan.stderr)


def make_session(work, home, build):
    kick = work / "kick-stereo.wav"
    subprocess.run([str(build / "grumbolt-render"), "--kicks", str(LOOP_BARS), "--rate", str(RATE), "--set",
                    "host_bypass=1", "--compensate-latency", "--out", str(kick)], check=True, capture_output=True)
    session = work / "session"
    script = work / "make-session.lua"
    script.write_text(SESSION_LUA.format(dir=session, rate=RATE))
    # Ardour 7.3's headless Lua now and then aborts on its way out (heap corruption in its own
    # close flow): a run that made the session counts.
    for attempt in range(3):
        shutil.rmtree(session, ignore_errors=True)
        run = subprocess.run(["ardour7-lua", str(script)], env=ardour_env(home), capture_output=True, text=True,
                             timeout=180)
        if "session made" in run.stdout and (session / "kick.ardour").exists():
            break
        log(f"ardour7-lua attempt {attempt + 1} failed (status {run.returncode}); retrying")
    else:
        raise RuntimeError("ardour7-lua could not make the session:\n" + run.stdout + run.stderr)
    audio = session / "interchange" / session.name / "audiofiles"
    subprocess.run(["sox", "-V1", str(kick), "-c", "1", str(audio / "kick.wav"), "remix", "1"], check=True)
    return session


def element(parent, tag, **attributes):
    child = ET.SubElement(parent, tag)
    for key, value in attributes.items():
        child.set(key.rstrip("_").replace("_", "-"), str(value))
    return child


def edit_session(session):
    """Puts the kick loop on the first track, a High Cut lane that plays, the session range, and both
    editors open at load. Returns {track name: (route id, processor id)}."""
    path = session / "kick.ardour"
    tree = ET.parse(path)
    root = tree.getroot()
    loop = LOOP_BARS * 4 * SUPERCLOCK // 2
    length, end = f"a{loop}", f"a{loop * LOOP_REPEATS}"
    next_id = 900000

    def new_id():
        nonlocal next_id
        next_id += 1
        return next_id

    sources = root.find("Sources")
    source_id = new_id()
    element(sources, "Source", name="kick.wav", type="audio", flags="", id=source_id, captured_for="", channel=0,
            origin="", gain=1)

    def region(parent, whole, position=0):
        element(parent, "Region", name="kick", muted=0, opaque=1, locked=0, video_locked=0, automatic=0,
                whole_file=1 if whole else 0, import_=0, external=0, sync_marked=0, left_of_split=0,
                right_of_split=0, hidden=0, position_locked=0, valid_transients=0, start="a0",
                length=f"{length}@a{position}", sync_position="a0", ancestral_start="a0", ancestral_length="a0@a0",
                stretch=1, shift=1, layering_index=0, tags="", envelope_active=0, default_fade_in=0,
                default_fade_out=0, fade_in_active=1, fade_out_active=1, scale_amplitude=1, id=new_id(),
                type="audio", channels=1, **{"source-0": source_id, "master-source-0": source_id})

    region(root.find("Regions"), True)
    routes = {}
    for route in root.find("Routes"):
        processor = next((p for p in route.findall("Processor") if p.get("name") == "Grumbolt Lite"), None)
        if processor is not None:
            routes[route.get("name")] = (route.get("id"), processor.get("id"), route.get("audio-playlist"), processor)
    route_id, processor_id, playlist_id, processor = routes["Kick"]
    playlist = next(p for p in root.find("Playlists") if p.get("id") == playlist_id)
    for n in range(LOOP_REPEATS):
        region(playlist, False, n * loop)

    # High Cut follows a lane that goes from 0.2 to 0.8 and back every 8 s.
    high_cut = next(c for c in processor.findall("Controllable") if c.get("name") == "High Cut")
    lane_id = "parameter-" + high_cut.get("parameter")
    lane = next(a for a in processor.find("Automation") if a.get("automation-id") == lane_id)
    lane.set("state", "Play")
    lane.set("time-domain", "AudioTime")
    points = range(0, LOOP_BARS * 2 * LOOP_REPEATS // 4 + 1)  # every 4 s, to the end of the kick
    ET.SubElement(lane, "events").text = "".join(f"a{n * 4 * SUPERCLOCK} {0.8 if n % 2 else 0.2}\n" for n in points)

    locations = root.find("Locations")
    element(locations, "Location", id=new_id(), name="session", start="a0", end=end, flags="IsSessionRange",
            locked=0, timestamp=0, cue=0)
    show_editors(root, [(r, p) for r, p, _, _ in routes.values()])
    tree.write(path, encoding="UTF-8", xml_declaration=True)
    return {name: (r, p) for name, (r, p, _, _) in routes.items()}


def show_editors(root, route_processors):
    extra = root.find("Extra")
    if extra is None:
        extra = ET.SubElement(root, "Extra")
    ui = extra.find("UI")
    if ui is None:
        ui = ET.SubElement(extra, "UI")
    for route_id, processor_id in route_processors:
        name = f"P-{route_id}-{processor_id}"
        window = next((w for w in ui.findall("Window") if w.get("name") == name), None)
        if window is None:
            window = element(ui, "Window", name=name, x_off=-1, y_off=-1, x_size=-1, y_size=-1, custom_ui=1)
        window.set("visible", "1")


# ------------------------------------------------------------------------------------------------
# Ardour's GUI


class Ardour:
    def __init__(self, display, home, session, tap_dir, artefacts):
        self.display, self.session, self.artefacts = display, session, artefacts
        env = ardour_env(home, {"DISPLAY": display.name, "GRUMBOLT_TAP_DIR": str(tap_dir),
                                "GRUMBOLT_TAP_STREAMS": "meter"})
        self.output = open(artefacts / "ardour.log", "a")
        self.proc = subprocess.Popen(["ardour", str(session / "kick.ardour")], env=env, stdout=self.output,
                                     stderr=subprocess.STDOUT, start_new_session=True)

    def main_window(self, timeout=60):
        found = wait_for(lambda: self.display.windows(r"kick - Ardour$"), timeout)
        return found[0] if found else None

    def plugin_windows(self):
        return self.display.windows(r"Grumbolt Lite \(by TARVO\)")

    def save(self):
        """Ctrl+S in the editor window; true once the session file was written again: the
        sign that Ardour's GUI thread answers."""
        path = self.session / "kick.ardour"
        before = path.stat().st_mtime_ns
        window = self.main_window(5)
        if window is None:
            return False
        self.display.xdotool("windowactivate", "--sync", window)
        self.display.key("ctrl+s")
        return bool(wait_for(lambda: path.stat().st_mtime_ns != before, 10))

    def quit(self, timeout=30):
        window = self.main_window(5)
        if window is not None:
            self.display.xdotool("windowactivate", "--sync", window)
            self.display.key("ctrl+q")
        try:
            self.proc.wait(timeout)
            return True
        except subprocess.TimeoutExpired:
            return False

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.output.close()


def leftovers(marker):
    """Processes whose command line or environment names the throw-away folder."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        try:
            text = (entry / "cmdline").read_bytes() + (entry / "environ").read_bytes()
        except OSError:
            continue
        if marker.encode() in text:
            found.append(int(entry.name))
    return found


# ------------------------------------------------------------------------------------------------
# The checks

# Points in the plug-in window: Ardour's bar above the page (from the window's top-left corner),
# and the page's own controls (from the page's top-left corner, at its default size).
BAR_PRESETS, BAR_ADD, BAR_BYPASS = (729, 17), (781, 17), (917, 17)
PAGE_SAVE_AS, PAGE_SIZE_DIAL, PAGE_NAME_FIELD = (551, 96), (120, 325), (543, 142)


class Stage:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build).resolve()
        self.artefacts = Path(args.artefacts).resolve()
        shutil.rmtree(self.artefacts, ignore_errors=True)
        self.artefacts.mkdir(parents=True)
        self.work = Path(tempfile.mkdtemp(prefix="grumbolt-ardour-"))
        self.home, self.tap_dir = self.work / "home", self.work / "tap"
        self.home.mkdir()
        self.rows = []
        self.shots = 0
        self.display = None
        self.ardour = None

    def shot(self, name):
        self.shots += 1
        self.display.shot(self.artefacts / f"{self.shots:02d}-{name}.png")

    def row(self, name, ok, detail):
        self.rows.append((name, bool(ok), detail))
        log(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")

    def taps(self):
        """The editor views in the order they opened."""
        logs = sorted(self.tap_dir.glob("*.log"), key=lambda p: p.stat().st_mtime_ns)
        return [Tap(self.tap_dir / p.name[: -len(".log")]) for p in logs]

    def window_for(self, index):
        """The plug-in window of the first or second track. A search while other windows come and
        go (tooltips, menus) can miss it: it is looked for again for a while."""
        wanted = "Kick 2:" if index == 1 else "Kick:"

        def find():
            names = {w: self.display.xdotool("getwindowname", w) for w in self.ardour.plugin_windows()}
            return next((w for w, n in names.items() if n.startswith(wanted)), None)

        return wait_for(find, 5)

    def raise_window(self, window):
        self.display.xdotool("windowactivate", "--sync", window)
        time.sleep(0.3)
        return self.display.geometry(window)

    def click_bar(self, window, point):
        x, y, _, _ = self.raise_window(window)
        self.display.click(x + point[0], y + point[1])

    def click_page(self, window, point):
        x, y, _, height = self.raise_window(window)
        top = y + height - 554  # the page fills the window under Ardour's bar
        self.display.click(x + point[0], top + point[1])

    # --------------------------------------------------------------------------------------------
    def start(self):
        self.display = Display(self.work)
        prepare_home(self.home, self.build, self.tap_dir)
        self.session = make_session(self.work, self.home, self.build)
        self.routes = edit_session(self.session)
        self.ardour = Ardour(self.display, self.home, self.session, self.tap_dir, self.artefacts)
        pages_up = lambda: len(self.taps()) >= 2 and all(t.booted() for t in self.taps())  # noqa: E731
        if self.ardour.main_window() is None or not wait_for(pages_up, 60):
            self.shot("start-failed")
            raise RuntimeError("Ardour did not open the session with both editors")
        self.shot("start")

    def kick_tap(self):
        """The editor of the track that plays: its onset counter moves."""
        return next((t for t in self.taps() if any(m.get("onset", 0) > 0 for m in t.events("meter"))), None)

    def check_space_after_click(self):
        window = self.window_for(0)
        self.click_page(window, PAGE_SIZE_DIAL)
        marks = [t.mark() for t in self.taps()]
        self.display.key("space")
        started = wait_for(lambda: any(t.playing(m) for t, m in zip(self.taps(), marks)), 5)
        self.shot("space-after-click")
        self.row("Space after a click on a control starts Ardour's transport", started,
                 "the page's meters report playing" if started else "the transport did not start")
        if not started:  # the rows after this one need the kick playing
            self.raise_window(self.ardour.main_window(5))
            self.display.key("space")
            if not wait_for(lambda: any(t.playing() for t in self.taps()), 5):
                raise RuntimeError("Space in Ardour's own window did not start the transport either")

    def check_automation(self):
        tap = wait_for(self.kick_tap, 5)
        if tap is None:
            return self.row("automation lane followed by the page", False, "no editor saw the kick")
        props = next(e for e in tap.events("__juce__sliderflt_cutoff") if e.get("eventType") == "propertiesChanged")
        start, end, skew = props["start"], props["end"], props["skew"]
        mark = tap.mark()

        def lane_positions():
            return [((v - start) / (end - start)) ** skew for v in tap.values("flt_cutoff", mark)]

        # The lane goes from one end to the other in 4 s.
        wait_for(lambda: len(lane_positions()) > 1 and max(lane_positions()) - min(lane_positions()) > 0.45, 9)
        seen = lane_positions()
        self.shot("automation")
        ok = len(set(seen)) >= 10 and min(seen) > 0.19 and max(seen) < 0.81 and max(seen) - min(seen) > 0.45
        self.row("automation lane followed by the page", ok,
                 f"{len(seen)} High Cut values on the page, lane position {min(seen, default=0):.2f}.."
                 f"{max(seen, default=0):.2f} (the lane runs 0.20..0.80)")

    def meter_window(self, tap, seconds, mark=None):
        """The meter levels (output and rumble lane) the page gets in the next `seconds` (and since
        `mark`, when given), with their arrival times. The meters only speak when something changed."""
        level = lambda m: max(m.get("kick", 0), m.get("lane", 0))  # noqa: E731
        mark, began, seen = tap.mark() if mark is None else mark, time.monotonic(), []
        while time.monotonic() - began < seconds:
            new = tap.events("meter", mark)
            mark = tap.mark() if new else mark
            seen += [(time.monotonic() - began, level(m)) for m in new]
            time.sleep(0.05)
        return seen

    def check_bypass(self):
        tap, window = self.kick_tap(), self.window_for(0)
        # From the click on: the meters' last word may come within the click's own turn.
        mark = tap.mark()
        self.click_bar(window, BAR_BYPASS)
        # While bypassed the meters fall to rest and stay there: for the last 1.5 s of 3 s the
        # page got levels only at rest (a frozen page keeps the level it had).
        bypassed = self.meter_window(tap, 3.0, mark)
        last = bypassed[-1][1] if bypassed else None
        fell = last is not None and last < 0.001 and all(lvl < 0.001 for t, lvl in bypassed if t > 1.5)
        self.shot("bypassed")
        self.click_bar(window, BAR_BYPASS)
        back = wait_for(lambda: [m for m in self.meter_window(tap, 0.5) if m[1] > 0.01], 4)
        self.shot("bypass-off")
        self.row("bypass on and off: the page's meters fall and come back", fell and back,
                 f"bypassed: {len(bypassed)} meter updates in 3 s, the last at level "
                 f"{'none' if last is None else f'{last:.3g}'} ({'at rest' if fell else 'not at rest'}); "
                 f"on again: {'back' if back else 'not back'}")

    def ardour_threshold(self):
        """The Threshold of the playing track's plug-in as Ardour saved it (normalised)."""
        root = ET.parse(self.session / "kick.ardour").getroot()
        route = next(r for r in root.find("Routes") if r.get("name") == "Kick")
        processor = next(p for p in route.findall("Processor") if p.get("name") == "Grumbolt Lite")
        return float(next(c for c in processor.findall("Controllable") if c.get("name") == "Threshold").get("value"))

    def check_host_preset(self):
        tap, window = self.kick_tap(), self.window_for(0)
        preset = self.home / ".vst3/presets/TARVO/Grumbolt Lite" / f"{PRESET_NAME}.vstpreset"
        tap.set_value("env_thresh", -40)
        self.click_bar(window, BAR_ADD)
        dialog = wait_for(lambda: self.display.windows("^New Preset$"), 10)
        if dialog:
            self.display.xdotool("type", "--delay", 30, PRESET_NAME)
            self.display.key("Return")
        saved = wait_for(preset.exists, 10)
        self.shot("host-preset-saved")
        tap.set_value("env_thresh", -10)
        mark = tap.mark()
        self.click_bar(window, BAR_PRESETS)
        time.sleep(0.8)
        self.shot("host-preset-menu")
        self.click_bar(window, BAR_PRESETS)  # the menu opens with the current preset under the pointer
        page = wait_for(lambda: -40 in tap.values("env_thresh", mark), 5)
        self.shot("host-preset-loaded")
        answers = self.ardour.save()
        host_value = self.ardour_threshold() if answers else None
        host_ok = host_value is not None and abs(host_value - 20 / 60) < 0.01
        self.row("host preset saved and loaded: Ardour answers, page and Ardour show the loaded values",
                 saved and page and answers and host_ok,
                 f"preset file {'written' if saved else 'missing'}; page {'got' if page else 'did not get'} "
                 f"Threshold -40 dB; Ardour {'answers' if answers else 'does not answer (Ctrl+S wrote nothing)'}"
                 + (f", its Threshold {host_value:.4f} (loaded 0.3333)" if host_value is not None else ""))
        return answers

    def user_presets(self):
        return {p.name for p in (self.home / ".config/TARVO/Grumbolt Lite/Presets").glob("**/*.preset")}

    def ensure_playing(self, tap):
        if not tap.playing():
            self.raise_window(self.ardour.main_window(5))
            self.display.key("space")
            wait_for(tap.playing, 5)

    def check_typing(self):
        tap, window = self.kick_tap(), self.window_for(0)
        self.ensure_playing(tap)
        before = self.user_presets()
        self.click_page(window, PAGE_SAVE_AS)
        time.sleep(0.8)
        self.shot("save-as-open")
        self.click_page(window, PAGE_NAME_FIELD)
        self.display.xdotool("type", "--delay", 60, "x y")
        time.sleep(0.5)
        self.shot("save-as-typed")
        playing_after_typing = tap.playing()
        self.display.key("Return")
        landed = wait_for(lambda: self.user_presets() - before, 5)
        self.display.key("Escape")
        mark = tap.mark()
        self.display.key("space")
        toggled = wait_for(lambda: tap.playing(mark) is not None and tap.playing(mark) != playing_after_typing, 5)
        self.shot("escape-space")
        self.row("a click into SAVE AS's name field: typed text lands in it; Escape, then Space reaches Ardour",
                 landed and playing_after_typing and toggled,
                 f"typed name {'saved as ' + ', '.join(sorted(landed)) if landed else 'never reached the field'}; "
                 f"transport {'kept playing' if playing_after_typing else 'stopped'} while typing; Space after "
                 f"Escape {'toggled' if toggled else 'did not toggle'} it")
        self.ensure_playing(tap)

    def check_two_instances(self):
        tap = self.kick_tap()
        second = self.window_for(1)
        self.raise_window(second)
        self.display.key("alt+F4")  # openbox's close; Ardour hides a plug-in window it is asked to close
        shown = lambda: self.display.xdotool("search", "--onlyvisible", "--name", "Kick 2:").split()  # noqa: E731
        closed = wait_for(lambda: second not in shown(), 10)
        mark = tap.mark()
        live = wait_for(lambda: len(tap.events("meter", mark)) >= 5, 5)
        self.shot("one-closed")
        self.row("two instances with both editors open, one closed: the other stays live", closed and live,
                 f"second editor's window {'closed' if closed else 'still shown'}; the first "
                 f"{'keeps getting meters' if live else 'got no meters'}")

    def check_save_quit_reopen(self):
        marker = str(self.work)
        saved = self.ardour.save()
        quit_ok = self.ardour.quit()
        first_left = wait_for(lambda: not leftovers(marker), 10) is not None or leftovers(marker)
        views_before = len(self.taps())
        self.ardour.kill()
        self.ardour = Ardour(self.display, self.home, self.session, self.tap_dir, self.artefacts)
        opened = self.ardour.main_window() is not None and wait_for(
            lambda: len(self.taps()) > views_before and self.taps()[-1].booted(), 60)
        reopened = self.taps()[-1] if opened else None
        value = wait_for(lambda: reopened.values("env_thresh"), 5) if reopened else None
        self.shot("reopened")
        self.row("save, quit, reopen: the editor opens with the saved values", saved and quit_ok and opened and
                 value and value[-1] == -40,
                 f"saved {saved}, quit {quit_ok}, editor {'open' if opened else 'not open'}"
                 + (f", its Threshold {value[-1]} dB (saved -40)" if value else ""))
        quit_again = self.ardour.quit()
        gone = wait_for(lambda: not leftovers(marker), 10)
        self.row("nothing left running after quit", first_left is True and quit_again and gone,
                 "no process of the session left after either quit" if first_left is True and gone
                 else f"left: {leftovers(marker)}")

    def close(self):
        if self.ardour is not None:
            self.ardour.kill()
        if self.tap_dir.exists():  # what the pages got, for a failed row
            shutil.copytree(self.tap_dir, self.artefacts / "tap", ignore=shutil.ignore_patterns("*.in"))
        for pid in leftovers(str(self.work)):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.display is not None:
            self.display.close()
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--artefacts", default="build/test-artefacts/ardour")
    parser.add_argument("--keep", action="store_true", help="keep the throw-away HOME and session")
    args = parser.parse_args()
    stage = Stage(args)
    began = time.monotonic()
    try:
        stage.start()
        stage.check_space_after_click()
        stage.check_automation()
        stage.check_bypass()
        if stage.check_host_preset():
            stage.check_typing()
            stage.check_two_instances()
            stage.check_save_quit_reopen()
        else:
            stage.row("the rows after the host preset", False, "not run: they need an Ardour that answers")
    except Exception as error:  # a set-up or driving failure is a failed run, with its screenshot
        stage.row("the run itself", False, f"{type(error).__name__}: {error}")
        if stage.display is not None:
            stage.shot("error")
    finally:
        stage.close()
    return report(stage.rows, time.monotonic() - began, stage.artefacts)


def report(rows, seconds, artefacts):
    log(f"\nArdour 7 with the VST3 ({seconds:.0f} s; screenshots in {artefacts}):")
    for name, ok, detail in rows:
        log(f"  {'ok' if ok else 'FAILED':<7} {name}\n  {'':<7} {detail}")
    return 0 if rows and all(ok for _, ok, _ in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
