// The page's side: six canvases, keys, console and controls. The board
// itself runs in worker.js; this thread only draws what it reports.
const PANEL_W = 135;
const PANEL_H = 240;
const KEY_CODES = { ArrowLeft: 15, ArrowRight: 16, KeyM: 17 };
const MAX_CONSOLE = 200000;

const $ = (id) => document.getElementById(id);
const worker = new Worker('worker.js', { type: 'module' });
const send = (msg, transfer) => worker.postMessage(msg, transfer || []);

// What tests and the benchmark read (window.clockView).
const view = {
  status: null, booted: null, refused: null, framesDrawn: 0, frameTimeMs: null, measured: new Map(),
  /** Runs `ms` of emulated time flat out in the worker (with key `hold` held): {emulatedMs, wallMs, cycles, ...}. */
  measure(ms, hold = 0) {
    const id = Math.random().toString(36).slice(2);
    return new Promise((resolve) => { this.measured.set(id, resolve); send({ type: 'measure', ms, id, hold }); });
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

$('zoom').addEventListener('change', (e) => {
  const v = e.target.value;
  $('panels').className = v === 'pixels' ? 'pixels' : v === 'real' ? '' : `zoom-${v}`;
});

// ---------------------------------------------------------------- keys
const down = new Set();
function keyDown(gpio) {
  if (down.has(gpio)) return;
  down.add(gpio);
  document.querySelector(`.key[data-gpio="${gpio}"]`).classList.add('down');
  send({ type: 'key', gpio, down: true, wall: performance.now() });
}
function keyUp(gpio) {
  if (!down.has(gpio)) return;
  down.delete(gpio);
  document.querySelector(`.key[data-gpio="${gpio}"]`).classList.remove('down');
  send({ type: 'key', gpio, down: false, wall: performance.now() });
}
for (const button of document.querySelectorAll('.key')) {
  const gpio = Number(button.dataset.gpio);
  button.addEventListener('mousedown', (e) => { if (e.button === 0) { e.preventDefault(); keyDown(gpio); } });
  button.addEventListener('touchstart', (e) => { e.preventDefault(); keyDown(gpio); });
  button.addEventListener('touchend', () => keyUp(gpio));
}
// A release anywhere counts, as does leaving the window with a key held.
window.addEventListener('mouseup', (e) => { if (e.button === 0) for (const g of [...down]) keyUp(g); });
window.addEventListener('blur', () => { for (const g of [...down]) keyUp(g); });
window.addEventListener('keydown', (e) => {
  const gpio = KEY_CODES[e.code];
  if (gpio === undefined || e.target.closest('input, select, textarea')) return;
  e.preventDefault();
  if (!e.repeat) keyDown(gpio);
});
window.addEventListener('keyup', (e) => {
  const gpio = KEY_CODES[e.code];
  if (gpio !== undefined) keyUp(gpio);
});

// ---------------------------------------------------------------- controls
$('pause').addEventListener('click', () => {
  const paused = !(view.status && view.status.paused);
  send({ type: 'pause', paused });
});
$('reset').addEventListener('click', () => send({ type: 'reset' }));
$('power-cut').addEventListener('click', () => {
  const seconds = Number($('power-off-s').value);
  if (!(Number.isFinite(seconds) && seconds >= 0)) { message('error', 'the power cut lasts 0 seconds or more'); return; }
  send({ type: 'powerCut', offMs: seconds * 1000 });
});
// A line typed here goes onto UART0's RX line, with a CR as a terminal sends
// it; the firmware's answer shows in the console above.
$('console-input').addEventListener('submit', (e) => {
  e.preventDefault();
  send({ type: 'type', text: `${$('console-line').value}\r` });
  $('console-line').value = '';
});
$('flat-out').addEventListener('change', (e) => send({ type: 'flatOut', on: e.target.checked }));
$('rtc-fitted').addEventListener('change', (e) => send({ type: 'fitted', device: 'ds3231', fitted: e.target.checked }));
$('sensor-fitted').addEventListener('change', (e) => send({ type: 'fitted', device: 'bme280', fitted: e.target.checked }));

function parseLocal(text) {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?$/.exec(text);
  if (!m) return null;
  const [year, month, day, hour, minute, second = 0] = m.slice(1).map((v) => Number(v ?? 0));
  if (year < 2000 || year > 2099) return null;
  return { year, month, day, hour, minute, second };
}
function setRtc(time) {
  if (!time) { message('error', 'the clock chip takes a date from 2000 to 2099 and a time'); return; }
  send({ type: 'rtc', time });
}
$('rtc-set').addEventListener('click', () => setRtc(parseLocal($('rtc-time').value)));
$('rtc-midnight').addEventListener('click', () => {
  const d = new Date();
  setRtc({ year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate(), hour: 23, minute: 59, second: 50 });
});
$('sensor-set').addEventListener('click', () => {
  const temperature = Number($('temperature').value);
  const humidity = Number($('humidity').value);
  const pressure = Number($('pressure').value) * 100;
  if (![temperature, humidity, pressure].every(Number.isFinite)) { message('error', 'the readings must be numbers'); return; }
  send({ type: 'sensor', temperature, humidity, pressure });
});

// ---------------------------------------------------------------- images
function message(kind, text) {
  const m = $('message');
  m.className = kind;
  m.textContent = text;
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
  $('rtc-now').textContent = s.fitted.ds3231 ? formatTime(s.rtc) : 'not fitted';
  const sp = s.speed;
  $('speed').textContent = s.paused ? 'paused' :
    sp ? `${sp.ratio.toFixed(2)} × real time · ${sp.mhz.toFixed(1)} emulated MHz` : '…';
  let state = `emulated ${(s.timeMs / 1000).toFixed(1)} s`;
  if (s.rtcPending) state += ' · clock time waits for start-up';
  if (s.halted) state += ` · stopped: ${s.halted.reason}${s.halted.text ? ` (${s.halted.text})` : ''}`;
  $('state').textContent = state;
  const held = Object.entries(s.keys).map(([g, ms]) => `GPIO ${g} held ${(ms / 1000).toFixed(2)} s emulated`);
  $('held').textContent = held.join(', ');
}

worker.onmessage = (e) => {
  const m = e.data;
  switch (m.type) {
    case 'frame':
      for (const p of m.panels) drawPanel(p);
      view.framesDrawn++;
      view.frameTimeMs = m.timeMs; // the emulated time the canvases show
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
      showStatus(m);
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
