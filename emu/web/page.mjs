// The page's side: six canvases, keys, console and controls. The board
// itself runs in worker.js; this thread only draws what it reports.
import { clockTimeProblem } from '../lib/clock-time.mjs';

const PANEL_W = 135;
const PANEL_H = 240;
// Shortcuts by the character a key types (e.key), so M is M on any layout.
const KEY_SHORTCUTS = { ArrowLeft: 15, ArrowRight: 16, m: 17, M: 17 };
const KEY_NAMES = { 15: 'left', 16: 'right', 17: 'mode' };
// The firmware takes a mode hold of more than about 1.5 s (1,000,000
// deliveries of the key's interrupt) as the long hold that stops the display.
const LONG_HOLD_MS = 1500;
// What the sensor can measure (BME280 operating range).
const SENSOR_FIELDS = [
  { id: 'temperature', name: 'temperature', min: -40, max: 85, unit: '°C' },
  { id: 'humidity', name: 'humidity', min: 0, max: 100, unit: '%RH' },
  { id: 'pressure', name: 'pressure', min: 300, max: 1100, unit: 'hPa' },
];
const MAX_CONSOLE = 200000;
// Behind the wall clock by this much or more: the speed line says by how much.
const SHOW_BEHIND_MS = 100;
// No status from the worker for this long: it is stuck in a run, and the
// speed line says so (a status comes every 250 ms while it runs).
const SILENT_MS = 1000;

const $ = (id) => document.getElementById(id);
// The page's query goes to the worker: `?translate=0` runs the interpreter alone,
// `?repeat=0` executes every delivery of a held key's interrupt.
const worker = new Worker(`worker.js${location.search}`, { type: 'module' });
const send = (msg, transfer) => worker.postMessage(msg, transfer || []);

// What tests and the benchmark read (window.clockView).
const view = {
  status: null, booted: null, refused: null, framesDrawn: 0, frameTimeMs: null, measured: new Map(), frameLog: [],
  /** Called with the frame message once its panels are on the canvases (the benchmark's click-to-panel clock). */
  onFrame: null,
  /** Called with each status from the worker. */
  onStatus: null,
  /** Page time when the latest status came. */
  statusAt: null,
  /**
   * Runs `ms` of emulated time flat out in the worker: {emulatedMs, wallMs, cycles, ...}. Key `press`
   * goes down before the run and key `release` up after it (GPIO numbers, 0: none).
   */
  measure(ms, { press = 0, release = 0 } = {}) {
    const id = Math.random().toString(36).slice(2);
    return new Promise((resolve) => { this.measured.set(id, resolve); send({ type: 'measure', ms, id, press, release }); });
  },
};
window.clockView = view;

// ---------------------------------------------------------------- panels
// Panel 5 stands on the left, so the row reads hh mm ss.
const contexts = [];
for (let slot = 0; slot < 6; slot++) {
  const index = 5 - slot;
  const box = document.createElement('div');
  box.className = 'panel';
  const canvas = document.createElement('canvas');
  canvas.width = PANEL_W;
  canvas.height = PANEL_H;
  canvas.id = `panel-${index}`;
  canvas.setAttribute('aria-label', `panel ${index}`);
  const label = document.createElement('div');
  label.className = 'panel-label';
  label.textContent = `panel ${index}`;
  box.append(canvas, label);
  $('panels').append(box);
  contexts[index] = canvas.getContext('2d');
}

function drawPanel({ index, pixels }) {
  const data = new Uint8ClampedArray(pixels.buffer);
  contexts[index].putImageData(new ImageData(data, PANEL_W, PANEL_H), 0, 0);
}

// Sizes: real (1.14-inch glass), × 2, × 4, one screen pixel per panel
// pixel, or (the default) as large as the column allows, up to × 4. A row
// wider than its column scrolls inside it and never runs under the controls.
const panelsEl = $('panels');
function applyZoom() {
  const v = $('zoom').value;
  panelsEl.classList.toggle('pixels', v === 'pixels');
  if (v !== 'fit') {
    panelsEl.style.setProperty('--scale', v === '2' || v === '4' ? v : '1');
    return;
  }
  panelsEl.style.setProperty('--scale', '1');
  const room = $('panels-frame').clientWidth;
  const real = panelsEl.offsetWidth;
  panelsEl.style.setProperty('--scale', String(Math.max(0.25, Math.min(4, room / real)).toFixed(3)));
}
$('zoom').addEventListener('change', applyZoom);
new ResizeObserver(() => { if ($('zoom').value === 'fit') applyZoom(); }).observe($('panels-frame'));
applyZoom();

// ---------------------------------------------------------------- keys
// `down`: the keys this page holds. A key is drawn down while the page holds
// it or the emulated board still does (a release waits until the hold has
// lasted as long in emulated time).
const down = new Set();
let emulatedHeld = {}; // gpio -> emulated ms held, from the worker
let modeHeldMs = 0; // the mode key's emulated hold so far, or at its release
function drawKeys() {
  for (const button of document.querySelectorAll('.key')) {
    const gpio = Number(button.dataset.gpio);
    const isDown = down.has(gpio) || emulatedHeld[gpio] !== undefined;
    button.classList.toggle('down', isDown);
    button.setAttribute('aria-pressed', String(isDown));
  }
}
function keyDown(gpio) {
  if (down.has(gpio)) return;
  down.add(gpio);
  keyNote('');
  clearError();
  drawKeys();
  send({ type: 'key', gpio, down: true, wall: performance.now() });
}
function keyUp(gpio) {
  if (!down.has(gpio)) return;
  down.delete(gpio);
  drawKeys();
  send({ type: 'key', gpio, down: false, wall: performance.now() });
}
function keyNote(text) {
  $('key-note').textContent = text;
  $('key-note').hidden = !text;
}
function showHeld(keys) {
  const wasModeHeld = emulatedHeld[17] !== undefined;
  emulatedHeld = keys;
  if (keys[17] !== undefined) modeHeldMs = keys[17];
  else if (wasModeHeld && modeHeldMs > LONG_HOLD_MS) {
    keyNote(`The display is stopped: mode was held ${(modeHeldMs / 1000).toFixed(1)} s, longer than about 1.5 s. ` +
      'Press left, right or mode briefly to bring a page back.');
  }
  $('held').textContent = Object.entries(keys)
    .map(([g, ms]) => `${KEY_NAMES[g] ?? `GPIO ${g}`} held ${(ms / 1000).toFixed(2)} s (emulated)` +
      (Number(g) === 17 && ms > LONG_HOLD_MS ? ' · a long hold: the display stops at the release' : ''))
    .join(', ');
  drawKeys();
}
for (const button of document.querySelectorAll('.key')) {
  const gpio = Number(button.dataset.gpio);
  button.addEventListener('mousedown', (e) => { if (e.button === 0) { e.preventDefault(); keyDown(gpio); } });
  button.addEventListener('touchstart', (e) => { e.preventDefault(); keyDown(gpio); });
  button.addEventListener('touchend', () => keyUp(gpio));
  // Space or Enter on a focused key holds it for as long as it is down.
  button.addEventListener('keydown', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    if (!e.repeat) keyDown(gpio);
  });
  button.addEventListener('keyup', (e) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    keyUp(gpio);
  });
}
// A release anywhere counts, as does leaving the window with a key held.
window.addEventListener('mouseup', (e) => { if (e.button === 0) for (const g of [...down]) keyUp(g); });
window.addEventListener('blur', () => { for (const g of [...down]) keyUp(g); });
window.addEventListener('keydown', (e) => {
  const gpio = KEY_SHORTCUTS[e.key];
  if (gpio === undefined || e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.target.closest?.('input, select, textarea')) return;
  e.preventDefault();
  if (!e.repeat) keyDown(gpio);
});
window.addEventListener('keyup', (e) => {
  const gpio = KEY_SHORTCUTS[e.key];
  if (gpio !== undefined) keyUp(gpio);
});

// ---------------------------------------------------------------- controls
$('pause').addEventListener('click', () => {
  const paused = !(view.status && view.status.paused);
  send({ type: 'pause', paused });
  clearError();
});
$('reset').addEventListener('click', () => { send({ type: 'reset' }); clearError(); });
$('flat-out').addEventListener('change', (e) => { send({ type: 'flatOut', on: e.target.checked }); clearError(); });
$('rtc-fitted').addEventListener('change', (e) => {
  send({ type: 'fitted', device: 'ds3231', fitted: e.target.checked });
  clearError();
});
$('sensor-fitted').addEventListener('change', (e) => {
  send({ type: 'fitted', device: 'bme280', fitted: e.target.checked });
  clearError();
});
$('power-cut').addEventListener('click', () => {
  const text = $('power-off-s').value.trim();
  const seconds = Number(text);
  if (text === '' || !(Number.isFinite(seconds) && seconds >= 0)) {
    message('error', 'Not cut: the power cut lasts 0 seconds or more.');
    return;
  }
  send({ type: 'powerCut', offMs: seconds * 1000 });
  clearError();
});
// A line typed here goes onto UART0's RX line, with a CR as a terminal sends
// it; the firmware's answer shows in the console above.
$('console-input').addEventListener('submit', (e) => {
  e.preventDefault();
  send({ type: 'type', text: `${$('console-line').value}\r` });
  $('console-line').value = '';
  clearError();
});

// Every field is checked before anything is sent: a bad one gets a message
// and changes nothing; the next action that succeeds clears it.
function parseLocal(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?$/.exec(text);
  if (!m) return { problem: 'give a date and a time to set the clock chip to' };
  const [year, month, day, hour, minute, second = 0] = m.slice(1).map((v) => Number(v ?? 0));
  const time = { year, month, day, hour, minute, second };
  const problem = clockTimeProblem(time);
  return problem ? { problem } : { time };
}
function setRtc({ time, problem }) {
  if (problem) { message('error', `Not set: ${problem}.`); return; }
  send({ type: 'rtc', time });
  message('ok', `clock chip set to ${formatTime(time)}`);
}
$('rtc-set').addEventListener('click', () => setRtc(parseLocal($('rtc-time').value)));
$('rtc-midnight').addEventListener('click', () => {
  const d = new Date();
  setRtc({ time: { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate(), hour: 23, minute: 59, second: 50 } });
});
/** The sensor fields as numbers, or the first problem with them. */
function readSensorFields() {
  const values = {};
  for (const { id, name, min, max, unit } of SENSOR_FIELDS) {
    const text = $(id).value.trim();
    const v = Number(text);
    if (text === '') return { problem: `the ${name} is empty` };
    if (!Number.isFinite(v)) return { problem: `the ${name} must be a number, not ${text}` };
    if (v < min || v > max) return { problem: `the sensor measures a ${name} of ${min} to ${max} ${unit}, not ${text}` };
    values[id] = v;
  }
  return { values };
}
$('sensor-set').addEventListener('click', () => {
  const { values, problem } = readSensorFields();
  if (problem) { message('error', `Not applied: ${problem}.`); return; }
  send({ type: 'sensor', temperature: values.temperature, humidity: values.humidity, pressure: values.pressure * 100 });
  message('ok', `sensor set to ${values.temperature} °C, ${values.humidity} %RH, ${values.pressure} hPa`);
});

// ---------------------------------------------------------------- images
function message(kind, text) {
  const m = $('message');
  m.className = kind;
  m.textContent = text;
}
/** An action that worked: an error shown for an earlier one goes. */
function clearError() {
  if ($('message').className === 'error') message('', '');
}
async function loadFile(file) {
  const bytes = await file.arrayBuffer();
  send({ type: 'boot', bytes, name: file.name }, [bytes]);
}
$('file').addEventListener('change', (e) => { if (e.target.files[0]) loadFile(e.target.files[0]); e.target.value = ''; });
let dragDepth = 0;
window.addEventListener('dragenter', (e) => { e.preventDefault(); dragDepth++; document.body.classList.add('dragging'); });
window.addEventListener('dragleave', () => { if (--dragDepth <= 0) { dragDepth = 0; document.body.classList.remove('dragging'); } });
window.addEventListener('dragover', (e) => e.preventDefault());
window.addEventListener('drop', (e) => {
  e.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dragging');
  const file = e.dataTransfer.files[0];
  if (file) loadFile(file);
});

// ---------------------------------------------------------------- from the worker
const consoleEl = $('console');
const pad = (n, w = 2) => String(n).padStart(w, '0');
const formatTime = (t) => `${t.year}-${pad(t.month)}-${pad(t.day)} ${pad(t.hour)}:${pad(t.minute)}:${pad(t.second)}`;

function showStatus(s) {
  view.status = s;
  $('pause').textContent = s.paused ? 'Run' : 'Pause';
  $('rtc-holds').hidden = !s.fitted.ds3231;
  $('rtc-now').textContent = s.fitted.ds3231 ? formatTime(s.rtc) : 'no clock chip on the board';
  showSpeed();
  let state = `emulated ${(s.timeMs / 1000).toFixed(1)} s`;
  if (s.rtcPending) state += ' · clock time waits for start-up';
  if (s.halted) state += ` · stopped: ${s.halted.reason}${s.halted.text ? ` (${s.halted.text})` : ''}`;
  $('state').textContent = state;
  showHeld(s.keys);
}

// The rate alone would hide a board that has fallen behind (a key's release
// waits for the emulated time of its hold) or a worker stuck in a long run.
function showSpeed() {
  const s = view.status;
  if (!s) return;
  const sp = s.speed;
  const silentMs = performance.now() - view.statusAt;
  const behind = !s.paused && s.behindMs !== null && s.behindMs >= SHOW_BEHIND_MS;
  const silent = !s.paused && silentMs >= SILENT_MS;
  let text = s.paused ? 'paused' :
    sp ? `${sp.ratio.toFixed(2)} × real time · ${sp.mhz.toFixed(1)} emulated MHz` : '…';
  if (s.flatOut && !s.paused) text += ' · as fast as it goes';
  if (behind) text += ` · ${(s.behindMs / 1000).toFixed(1)} s behind the wall clock`;
  if (silent) text += ` · no word from the emulator for ${(silentMs / 1000).toFixed(1)} s`;
  $('speed').textContent = text;
  $('speed').classList.toggle('lagging', behind || silent);
}
setInterval(showSpeed, 250);

worker.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'frame':
      for (const p of m.panels) drawPanel(p);
      view.framesDrawn++;
      // When each frame reached the canvases (page time), for tests and the benchmark.
      view.frameLog.push({ wall: performance.now(), timeMs: m.timeMs, panels: m.panels.map((p) => p.index) });
      if (view.frameLog.length > 500) view.frameLog.shift();
      view.frameTimeMs = m.timeMs; // the emulated time the canvases show
      view.onFrame?.(m);
      break;
    case 'console': {
      const stick = consoleEl.scrollTop + consoleEl.clientHeight >= consoleEl.scrollHeight - 4;
      let text = consoleEl.textContent + m.text.replace(/\r/g, '');
      if (text.length > MAX_CONSOLE) text = text.slice(text.length - MAX_CONSOLE);
      consoleEl.textContent = text;
      if (stick) consoleEl.scrollTop = consoleEl.scrollHeight;
      break;
    }
    case 'status':
      view.statusAt = performance.now();
      showStatus(m);
      view.onStatus?.(m);
      break;
    case 'booted':
      view.booted = m;
      $('image-name').textContent = `${m.name} (${m.format}, ${m.bytes} bytes in flash)`;
      message('ok', `running ${m.name}`);
      $('temperature').value = m.sensor.temperature.toFixed(2);
      $('humidity').value = m.sensor.humidity.toFixed(2);
      $('pressure').value = (m.sensor.pressure / 100).toFixed(2);
      break;
    case 'refused':
      view.refused = m;
      message('error', m.message);
      break;
    case 'measured': {
      const resolve = view.measured.get(m.id);
      view.measured.delete(m.id);
      if (resolve) resolve(m);
      break;
    }
  }
};
worker.onerror = (e) => message('error', `the emulator stopped: ${e.message}`);

// The image built with the page.
(async () => {
  try {
    const info = await (await fetch('image.json')).json();
    const res = await fetch(info.file);
    if (!res.ok) throw new Error(`${info.file}: ${res.status}`);
    const bytes = await res.arrayBuffer();
    send({ type: 'boot', bytes, name: info.name }, [bytes]);
  } catch (err) {
    message('error', `no image to run: ${err.message}; drop a UF2 or ELF here`);
  }
})();
