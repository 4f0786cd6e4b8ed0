// A device on the I2C bus that misbehaves on the wires rather than in its
// protocol. It has no address; it only pulls SCL or SDA low, and sees the
// edges of the line-level bus (../i2c-bus.mjs) like every chip on it.
//
// - SCL: clock stretching gone wrong. `holdScl(us)` pulls SCL low at once for
//   `us` microseconds (Infinity: until `releaseScl()`); `stretchAfterNextByte(us)`
//   does so after the next byte the controller clocks, as a slave that
//   stretches the low phase after its ACK. While SCL is low the controller
//   cannot finish its bit and stalls.
// - SDA: the classic stuck bus, a slave left in the middle of a byte it was
//   sending (the master was reset while it read). `holdSda(pulses)` pulls SDA
//   low and keeps it low until it has seen `pulses` SCL rising edges (9 covers
//   any bit position); it lets go on the falling edge after the last one, as
//   a slave ends its bit. `at: 'stop'` waits for the controller's next STOP
//   and grabs SDA just before it, so that the STOP never reaches the wire.
//   The edges come from wherever SCL moves: the controller's bytes or a GPIO
//   toggled by hand.
// - SDA held for a time: `holdSdaFor(us)` pulls SDA low at once, whatever the
//   bus is doing, and lets go after `us` microseconds (Infinity: until
//   `releaseSda()`), however SCL moves meanwhile: a third chip gone wrong.
export class StuckBusDevice {
  /** @param {{schedule:(ns:number, fn:Function)=>any, cancel:(h:any)=>void}} timer */
  constructor({ timer, nowUs = () => 0 } = {}) {
    this.timer = timer;
    this.nowUs = nowUs;
    this.bus = null;
    this.scl = false;
    this.sclRelease = null;
    this.stretchArmed = null;
    this.sda = false;
    this.remaining = 0;
    this.sdaArmed = null; // pulses to hold from the next STOP
    this.sdaRelease = null; // timer of holdSdaFor
    this.edgesSeen = 0; // SCL rising edges seen while holding SDA
    this.history = []; // {timeUs, line, low}
  }

  /** Called by the bus when it takes the device on. */
  attached(bus) { this.bus = bus; }

  changed(line, low) {
    this.history.push({ timeUs: this.nowUs(), line, low });
    this.bus?.linesChanged();
  }

  // ---- SCL
  holdScl(us = Infinity) {
    if (this.sclRelease) this.timer.cancel(this.sclRelease);
    this.sclRelease = Number.isFinite(us) ? this.timer.schedule(us * 1000, () => this.releaseScl()) : null;
    if (!this.scl) { this.scl = true; this.changed('scl', true); }
  }

  releaseScl() {
    if (this.sclRelease) this.timer.cancel(this.sclRelease);
    this.sclRelease = null;
    if (this.scl) { this.scl = false; this.changed('scl', false); }
  }

  stretchAfterNextByte(us) { this.stretchArmed = us; }

  // ---- SDA
  holdSda(pulses = 9, { at = 'now' } = {}) {
    if (at === 'stop') { this.sdaArmed = pulses; return; }
    this.remaining = pulses;
    if (!this.sda) { this.sda = true; this.changed('sda', true); }
  }

  holdSdaFor(us = Infinity) {
    if (this.sdaRelease) this.timer.cancel(this.sdaRelease);
    this.sdaRelease = Number.isFinite(us) ? this.timer.schedule(us * 1000, () => this.releaseSda()) : null;
    this.remaining = Infinity;
    if (!this.sda) { this.sda = true; this.changed('sda', true); }
  }

  releaseSda() {
    if (this.sdaRelease) this.timer.cancel(this.sdaRelease);
    this.sdaRelease = null;
    this.remaining = 0;
    if (this.sda) { this.sda = false; this.changed('sda', false); }
  }

  get holdingSda() { return this.sda; }

  // ---- what the bus asks and tells
  holdsScl() { return this.scl; }
  holdsSda() { return this.sda; }
  sclRise() {
    if (this.sda && this.remaining > 0) { this.remaining--; this.edgesSeen++; }
  }

  sclFall() {
    if (this.sda && this.remaining === 0) { this.sda = false; this.changed('sda', false); }
  }

  /** The controller has clocked a whole byte and its ACK bit. */
  byteDone() {
    if (this.stretchArmed !== null) {
      const us = this.stretchArmed;
      this.stretchArmed = null;
      this.holdScl(us);
    }
  }

  /** The controller is about to make a STOP (SDA low, SCL low). */
  stopComing() {
    if (this.sdaArmed !== null) {
      const pulses = this.sdaArmed;
      this.sdaArmed = null;
      this.holdSda(pulses);
    }
  }
}
