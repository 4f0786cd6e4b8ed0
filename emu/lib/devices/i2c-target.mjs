// The wire side of an I2C target chip: a line-level state machine that sees
// every SCL edge and every START and STOP on the bus and drives SDA (and,
// when told to, SCL) itself, in front of a register model that speaks bytes
// (ds3231.mjs, bme280.mjs).
//
// As on the chips:
// - a bit is sampled on the rising edge of SCL and driven after the falling
//   edge; the target ACKs after the falling edge of the eighth bit and lets
//   SDA go at the falling edge of the ninth;
// - a byte written to the chip is stored only when its eight bits and their
//   ACK clock are through (the falling edge of the ninth clock); a START or
//   STOP before that drops it;
// - nothing resets the state machine but a START or a STOP on the wire: when
//   the master stops clocking (its controller reset, its bus taken over by
//   hand) the target stays in the middle of its byte, still driving the bit
//   it was sending, and takes every further SCL pulse as the next bit;
// - while it sends the bits of a byte its own output stage owns SDA and it
//   does not watch for START or STOP (`conditionsWhileSending: 'ignore'`,
//   the default; 'see' gives the kinder target that does): only the master's
//   NACK at the ninth clock ends a read.
//
// The register model's interface: i2cStart() at every START, i2cConnect(read)
// when its address has come (false: NACK), i2cWrite(byte) once a written byte
// is through, i2cRead() when the next byte to send is needed, i2cStop().
//
// `stretchWhileSending({byte, bit, us})` makes the next read stretch SCL: at
// the falling edge before bit `bit` (1-8, 1 the most significant) of its data
// byte `byte` (0 the first of the read) the target holds SCL low for `us`.

const IDLE = 'idle', ADDRESS = 'address', ACK_ADDRESS = 'ack-address', RECEIVE = 'receive',
  ACK_RECEIVE = 'ack-receive', SEND = 'send', MASTER_ACK = 'master-ack', IGNORE = 'ignore';

export class I2cTarget {
  /**
   * @param {object} chip register model with `address` and the i2c* methods
   * @param {object} o
   * @param {{schedule:(ns:number, fn:Function)=>any, cancel:(h:any)=>void}} o.timer
   * @param {'ignore'|'see'} [o.conditionsWhileSending]
   */
  constructor(chip, { timer, conditionsWhileSending = 'ignore' } = {}) {
    this.chip = chip;
    this.timer = timer;
    this.conditionsWhileSending = conditionsWhileSending;
    this.bus = null;
    this.state = IDLE;
    this.bits = 0;
    this.shift = 0;
    this.reading = false;
    this.byteIndex = -1; // data byte of the read being sent
    this.sending = 0;
    this.sdaLow = false;
    this.sclLow = false;
    this.stretch = null;
    this.stretchTimer = null;
    this.stretches = []; // {timeUs, byte, bit, us}
  }

  get address() { return this.chip.address; }

  attached(bus) { this.bus = bus; }

  /** Where the state machine stands, for tests: {state, bits}. */
  get position() { return { state: this.state, bits: this.bits }; }

  stretchWhileSending({ byte = 0, bit = 1, us = 10000 } = {}) { this.stretch = { byte, bit, us }; }

  holdsScl() { return this.sclLow; }
  holdsSda() { return this.sdaLow; }

  drive(low) {
    if (this.sdaLow === low) return;
    this.sdaLow = low;
    this.bus?.linesChanged();
  }

  startCondition() {
    if (this.state === SEND && this.conditionsWhileSending === 'ignore') return;
    this.chip.i2cStart?.();
    this.state = ADDRESS;
    this.bits = 0;
    this.shift = 0;
    this.drive(false);
  }

  stopCondition() {
    if (this.state === SEND && this.conditionsWhileSending === 'ignore') return;
    if (this.state !== IDLE) this.chip.i2cStop?.();
    this.state = IDLE;
    this.bits = 0;
    this.drive(false);
  }

  sclRise() {
    const sda = this.bus.wire.sda;
    switch (this.state) {
      case ADDRESS:
      case RECEIVE:
        if (this.bits < 8) { this.shift = ((this.shift << 1) | (sda ? 1 : 0)) & 0xff; this.bits++; }
        break;
      case MASTER_ACK:
        this.masterAck = !sda;
        break;
      default:
        break;
    }
  }

  sclFall() {
    switch (this.state) {
      case ADDRESS:
        if (this.bits < 8) return;
        if ((this.shift >> 1) === this.address && this.chip.i2cConnect?.((this.shift & 1) === 1) !== false) {
          this.reading = (this.shift & 1) === 1;
          this.byteIndex = -1;
          this.state = ACK_ADDRESS;
          this.drive(true);
        } else {
          this.state = IGNORE;
        }
        return;
      case ACK_ADDRESS:
        this.drive(false);
        if (this.reading) this.nextByte();
        else { this.state = RECEIVE; this.bits = 0; this.shift = 0; }
        return;
      case RECEIVE:
        if (this.bits < 8) return;
        this.state = ACK_RECEIVE;
        this.drive(true);
        return;
      case ACK_RECEIVE: {
        const byte = this.shift;
        this.state = RECEIVE;
        this.bits = 0;
        this.shift = 0;
        this.drive(false);
        this.chip.i2cWrite?.(byte);
        return;
      }
      case SEND:
        if (this.bits === 8) { this.state = MASTER_ACK; this.drive(false); return; }
        this.sendBit();
        return;
      case MASTER_ACK:
        if (this.masterAck) this.nextByte();
        else { this.state = IGNORE; this.drive(false); }
        return;
      default:
        return;
    }
  }

  nextByte() {
    this.state = SEND;
    this.byteIndex++;
    this.sending = this.chip.i2cRead ? this.chip.i2cRead() & 0xff : 0xff;
    this.bits = 0;
    this.sendBit();
  }

  sendBit() {
    const bit = this.bits + 1;
    const s = this.stretch;
    if (s && s.byte === this.byteIndex && s.bit === bit) {
      this.stretch = null;
      this.stretches.push({ timeUs: this.bus?.nowUs() ?? 0, byte: s.byte, bit: s.bit, us: s.us });
      this.holdScl(s.us);
    }
    this.bits = bit;
    this.drive(((this.sending >> (8 - bit)) & 1) === 0);
  }

  holdScl(us) {
    this.sclLow = true;
    this.bus?.linesChanged();
    if (Number.isFinite(us)) {
      this.stretchTimer = this.timer.schedule(us * 1000, () => {
        this.stretchTimer = null;
        this.sclLow = false;
        this.bus?.linesChanged();
      });
    }
  }
}
