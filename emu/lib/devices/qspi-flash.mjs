// A W25Q-series QSPI NOR flash (W25Q80DV / W25Q16JV family), clock by clock,
// as its datasheet describes the commands a second-stage boot block uses:
//
//   05h / 35h  read status register 1 / 2 (repeats while clocked)
//   06h / 04h  write enable / disable (take effect when /CS rises after
//              exactly 8 clocks)
//   01h        write status register: one byte (SR1; as on the W25Q80DV this
//              also clears QE and SRP1) or two (SR1, SR2), executed when /CS
//              rises on a byte boundary, only with WEL set; the chip is then
//              busy for tW (10 ms typical) and clears WEL when done
//   31h        write status register 2 (the -JV parts), one byte, the same way
//   Parts differ in how QE gets written (`qeWrite`): 'both' (01h with two
//   bytes and 31h, as above), '01h' (01h only: 31h is unknown), '31h' (31h
//   only: 01h writes SR1 and ignores a second byte), 'none' (QE is not in
//   SR2 at all, as on parts that keep it in SR1 bit 6: 01h writes SR1 only,
//   31h is unknown, and SR2's QE never sets)
//   03h        read: 24-bit address on IO0, data on IO1
//   0Bh        fast read: address, 8 dummy clocks, data on IO1
//   EBh        fast read quad I/O (only with QE set): address and mode bits
//              M7-0 on IO0-3 (6 + 2 clocks), 4 dummy clocks, data on IO0-3;
//              mode bits with M5-4 = 10 put the chip in continuous read mode,
//              where the next transaction starts with the address (no
//              instruction); any other mode bits leave it
//   9Fh        JEDEC ID
// While a status write is in progress only the status reads are accepted.
// Anything else is ignored: the chip drives nothing until /CS rises.
//
// Interface: `select()` (/CS falls), `clock(out, oe)` once per SCK cycle with
// the host's levels on IO3..IO0 (`out`, bit i = IOi) and which lines the
// host drives (`oe`); it returns the lines the flash drives in that cycle
// (bits 0-3) and their enables (bits 4-7), i.e. what the host would sample
// in that cycle. `deselect(atNanos)` (/CS rises). A line nobody drives is
// taken as high. `lastNote` says why the last transaction did not read.
const MiB = 1024 * 1024;

const SR1_BUSY = 0x01;
const SR1_WEL = 0x02;
export const SR2_QE = 0x02;
const SR2_SRP1 = 0x01;

const EBH_DUMMY_CLOCKS = 4;

// States of a transaction
const S_CMD = 0, S_ADDR = 1, S_MODE = 2, S_DUMMY = 3, S_OUT = 4, S_IN = 5, S_REG_OUT = 6, S_IGNORE = 7;

export class QspiFlash {
  /**
   * @param {object} o
   * @param {Uint8Array} o.contents  the array image (read in place, not copied)
   * @param {number} [o.size]        bytes (a power of two; addresses wrap)
   * @param {boolean} [o.qe]         QE at power-on (non-volatile; false as shipped)
   * @param {() => number} o.nowNanos emulated time
   * @param {number} [o.statusWriteNs] tW, the status write's busy time
   * @param {'both'|'01h'|'31h'|'none'} [o.qeWrite] which status writes reach QE
   */
  constructor({ contents, size = 2 * MiB, qe = false, nowNanos = () => 0, statusWriteNs = 10e6, qeWrite = 'both' } = {}) {
    if (!['both', '01h', '31h', 'none'].includes(qeWrite)) throw new Error(`QspiFlash: qeWrite ${qeWrite}`);
    this.qeWrite = qeWrite;
    if (!contents) throw new Error('QspiFlash: no contents');
    if (size & (size - 1)) throw new Error('QspiFlash: size must be a power of two');
    this.data = contents;
    this.size = size;
    this.mask = size - 1;
    this.nowNanos = nowNanos;
    this.statusWriteNs = statusWriteNs;
    this.jedecId = [0xef, 0x40, 31 - Math.clz32(size)]; // EF 40 14 (1 MB), EF 40 15 (2 MB)
    this.sr1 = 0;
    this.sr2 = qe ? SR2_QE : 0;
    this.busyUntil = 0;
    this.writeInProgress = false;
    this.continuous = false;
    this.statusWrites = []; // {timeNanos, command, bytes}
    this.commands = new Map(); // command byte -> count
    this.selected = false;
    this.lastNote = '';
    this.noteLog = []; // the first few commands ignored, for diagnostics
    this.resetTransaction();
  }

  get qe() { return (this.sr2 & SR2_QE) !== 0; }

  resetTransaction() {
    this.state = S_CMD;
    this.cmd = -1;
    this.shift = 0;
    this.bits = 0;
    this.clocks = 0;
    this.width = 1;
    this.addr = 0;
    this.mode = -1;
    this.dummy = 0;
    this.outByte = 0;
    this.outBits = 0;
    this.inBytes = [];
    this.regOut = 0;
    this.modeSeen = false;
    this.allOnes = true;
  }

  /** Ends a finished status write: BUSY and WEL clear. */
  settle(now = this.nowNanos()) {
    if (this.writeInProgress && now >= this.busyUntil) {
      this.writeInProgress = false;
      this.sr1 &= ~SR1_WEL;
    }
  }

  get busy() { this.settle(); return this.writeInProgress; }

  status1() { return (this.sr1 & ~SR1_BUSY) | (this.writeInProgress ? SR1_BUSY : 0); }

  select() {
    this.settle();
    this.selected = true;
    this.resetTransaction();
    if (this.continuous) {
      // Continuous read mode: the transaction starts with the address, on IO0-3.
      this.cmd = 0xeb;
      this.dummy = EBH_DUMMY_CLOCKS;
      this.beginAddress(4);
    }
  }

  beginAddress(width) {
    this.state = S_ADDR;
    this.width = width;
    this.shift = 0;
    this.bits = 0;
  }

  sample(out, oe, width) {
    // Undriven lines float high.
    const levels = (out & oe) | (~oe & 0xf);
    return width === 1 ? levels & 1 : levels & 0xf;
  }

  clock(out, oe) {
    this.clocks++;
    switch (this.state) {
      case S_CMD: {
        const b = this.sample(out, oe, 1);
        this.shift = (this.shift << 1) | b;
        if (++this.bits === 8) this.decode(this.shift & 0xff);
        return 0;
      }
      case S_ADDR: {
        const v = this.sample(out, oe, this.width);
        if (this.width === 1) { if (!v) this.allOnes = false; } else if (v !== 0xf) this.allOnes = false;
        this.shift = (this.shift << this.width) | v;
        this.bits += this.width;
        if (this.bits >= 24) {
          this.addr = this.shift & 0xffffff & this.mask;
          this.shift = 0;
          this.bits = 0;
          if (this.cmd === 0xeb) this.state = S_MODE;
          else if (this.dummy) this.state = S_DUMMY;
          else this.beginOutput();
        }
        return 0;
      }
      case S_MODE: {
        const v = this.sample(out, oe, 4);
        if (v !== 0xf) this.allOnes = false;
        this.shift = (this.shift << 4) | v;
        this.bits += 4;
        if (this.bits === 8) {
          this.mode = this.shift & 0xff;
          this.modeSeen = true;
          this.state = this.dummy ? S_DUMMY : S_OUT;
          if (this.state === S_OUT) this.beginOutput();
        }
        return 0;
      }
      case S_DUMMY:
        if (--this.dummy === 0) this.beginOutput();
        return 0;
      case S_OUT: {
        if (this.outBits === 0) { this.outByte = this.data[this.addr]; this.addr = (this.addr + 1) & this.mask; this.outBits = 8; }
        if (this.width === 4) {
          this.outBits -= 4;
          return ((this.outByte >> this.outBits) & 0xf) | 0xf0;
        }
        this.outBits--;
        return (((this.outByte >> this.outBits) & 1) << 1) | 0x20; // IO1
      }
      case S_REG_OUT: {
        if (this.outBits === 0) {
          this.outByte = this.regOut === 1 ? this.status1() : this.regOut === 2 ? this.sr2
            : this.regOut === 3 ? 0 : this.jedecId[this.addr++ % 3];
          this.outBits = 8;
        }
        this.outBits--;
        return (((this.outByte >> this.outBits) & 1) << 1) | 0x20;
      }
      case S_IN: {
        this.shift = (this.shift << 1) | this.sample(out, oe, 1);
        if (++this.bits === 8) { this.inBytes.push(this.shift & 0xff); this.shift = 0; this.bits = 0; }
        return 0;
      }
      default:
        return 0;
    }
  }

  beginOutput() {
    this.state = S_OUT;
    this.outBits = 0;
  }

  ignore(note) {
    this.state = S_IGNORE;
    this.lastNote = note;
    if (this.noteLog.length < 16) this.noteLog.push(note);
  }

  decode(cmd) {
    this.cmd = cmd;
    this.commands.set(cmd, (this.commands.get(cmd) || 0) + 1);
    this.shift = 0;
    this.bits = 0;
    const hex = `0x${cmd.toString(16).padStart(2, '0')}`;
    if (this.writeInProgress && cmd !== 0x05 && cmd !== 0x35 && cmd !== 0x15) {
      this.ignore(`command ${hex} ignored: the flash is busy with a status write (BUSY set)`);
      return;
    }
    switch (cmd) {
      case 0x05: this.state = S_REG_OUT; this.regOut = 1; this.outBits = 0; return;
      case 0x35: this.state = S_REG_OUT; this.regOut = 2; this.outBits = 0; return;
      case 0x15: this.state = S_REG_OUT; this.regOut = 3; this.outBits = 0; return;
      case 0x9f: this.state = S_REG_OUT; this.regOut = 4; this.addr = 0; this.outBits = 0; return;
      case 0x06: case 0x04: this.state = S_IGNORE; return; // acted on when /CS rises
      case 0x01: this.state = S_IN; return;
      case 0x31:
        if (this.qeWrite === '01h' || this.qeWrite === 'none') { this.ignore(`command ${hex} is not one this flash knows (QE is written with 01h)`); return; }
        this.state = S_IN;
        return;
      case 0x03: this.dummy = 0; this.beginAddress(1); return;
      case 0x0b: this.dummy = 8; this.beginAddress(1); return;
      case 0xeb:
        if (!this.qe) { this.ignore('command 0xeb ignored: QE (status register 2 bit 1) is clear'); return; }
        this.dummy = EBH_DUMMY_CLOCKS;
        this.beginAddress(4);
        return;
      default:
        this.ignore(`command ${hex} is not one this flash model knows`);
    }
  }

  deselect(atNanos = this.nowNanos()) {
    if (!this.selected) return;
    this.selected = false;
    this.settle(atNanos);
    const { cmd, clocks } = this;
    if (cmd === 0xeb) {
      if (this.modeSeen) this.continuous = (this.mode & 0x30) === 0x20;
      else if (this.continuous && this.allOnes && clocks > 0) this.continuous = false; // FFh mode reset
    } else if (cmd === 0x06 && clocks === 8) {
      this.sr1 |= SR1_WEL;
    } else if (cmd === 0x04 && clocks === 8) {
      this.sr1 &= ~SR1_WEL;
    } else if ((cmd === 0x01 || cmd === 0x31) && this.bits === 0 && this.inBytes.length) {
      this.writeStatus(cmd, this.inBytes, atNanos);
    }
    this.resetTransaction();
  }

  writeStatus(cmd, bytes, atNanos) {
    if (!(this.sr1 & SR1_WEL)) { this.lastNote = `status write 0x${cmd.toString(16)} ignored: WEL clear`; return; }
    if (cmd === 0x01) {
      if (bytes.length > 2) return;
      this.sr1 = (this.sr1 & 0x03) | (bytes[0] & 0xfc);
      if (this.qeWrite === 'both' || this.qeWrite === '01h') {
        // One byte: the 25X-compatible form, which clears QE and SRP1.
        this.sr2 = bytes.length === 2 ? (this.sr2 & ~0x43) | (bytes[1] & 0x43) : this.sr2 & ~(SR2_QE | SR2_SRP1);
      }
    } else {
      if (bytes.length !== 1) return;
      this.sr2 = (this.sr2 & ~0x43) | (bytes[0] & 0x43);
    }
    this.statusWrites.push({ timeNanos: atNanos, command: cmd, bytes: [...bytes] });
    this.writeInProgress = true;
    this.busyUntil = atNanos + this.statusWriteNs;
  }
}
