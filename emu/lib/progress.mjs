// Emulated time against the target while a long run goes on, for people
// watching a run. On a terminal one status line on stderr, redrawn in place
// and wiped before console text; elsewhere (a pipe, a CI log) a plain line
// every few seconds of host time. Written only between console lines.
export class RunProgress {
  constructor(targetMs, { stream = process.stderr, interactive, everyMs } = {}) {
    this.targetMs = targetMs;
    this.stream = stream;
    this.interactive = interactive ?? (Boolean(stream.isTTY) && process.env.CI !== 'true');
    this.everyMs = everyMs ?? (this.interactive ? 200 : 5000);
    this.started = Date.now();
    this.lastShown = this.started;
    this.statusShown = false;
    this.atLineStart = true;
  }

  /** Call before console text `text` goes to the terminal. */
  beforeConsole(text) {
    if (this.statusShown) {
      this.stream.write('\r\x1b[K');
      this.statusShown = false;
    }
    if (text.length) this.atLineStart = text.endsWith('\n');
  }

  /** Call often while running; `nowMs` is the emulated time. */
  tick(nowMs) {
    const now = Date.now();
    if (now - this.lastShown < this.everyMs || !this.atLineStart) return;
    this.lastShown = now;
    const text = `--- emulated ${Math.floor(nowMs)} of ${this.targetMs} ms, ${((now - this.started) / 1000).toFixed(0)} s`;
    if (this.interactive) {
      this.stream.write(`\r${text}\x1b[K`);
      this.statusShown = true;
    } else {
      this.stream.write(`${text}\n`);
    }
  }

  /** Wipes the status line before the summary. */
  done() { this.beforeConsole(''); }
}
