#!/usr/bin/env node
// What flash cache misses cost the time page: boots the image with each
// second-stage boot block (the quad EBh block it carries, and the serial 03h
// block built beside it), runs time-page passes with the misses charged and
// again with them free, and prints the pass, what the misses add, the XIP
// cache's hit rate and the code and tables that miss most.
//
//   node emu/bench-flash.mjs [--image PATH] [--passes 6]
import { readFileSync, existsSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, resolve } from 'node:path';
import { bootClock } from './lib/board.mjs';
import { findImage } from './lib/image-path.mjs';
import { wireFloorUs, frameFloorUs, MODE0_FRAME_GAP_SCK } from './lib/chip/pl022.mjs';
import { sealBoot2, withBootBlock } from './probe/boot2.mjs';

const args = process.argv.slice(2);
const arg = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const elf = findImage(arg('--image'));
const passCount = Number(arg('--passes', 6));
const bin = readFileSync(elf.replace(/\.elf$/, '.bin'));
const serialPath = resolve(dirname(elf), 'boot2_serial.bin');

/** Address -> symbol, from the ELF's symbol table (functions and objects with a size). */
function symbolizer() {
  const syms = [];
  try {
    const out = execFileSync('arm-none-eabi-nm', ['-C', '-S', '-n', elf], { encoding: 'utf8' });
    for (const line of out.split('\n')) {
      const m = line.match(/^([0-9a-f]{8}) ([0-9a-f]{8}) \S (.+)$/);
      if (m) syms.push({ at: parseInt(m[1], 16), size: parseInt(m[2], 16), name: m[3] });
    }
  } catch { /* no nm: addresses only */ }
  return (addr) => {
    let lo = 0, hi = syms.length - 1, best = null;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1;
      if (syms[mid].at <= addr) { best = syms[mid]; lo = mid + 1; } else hi = mid - 1;
    }
    return best && addr < best.at + Math.max(best.size, 1) ? best.name : `0x${addr.toString(16)}`;
  };
}
const symbol = symbolizer();

function measure(name, image, chargeStalls) {
  const board = bootClock({ image, flash: { chargeStalls } });
  board.runUntil(() => board.panels[5].ramWrites > 0, 10000);
  const marks = [];
  let bytes = 0, frames = 0;
  const off = board.onSpiByte((e) => {
    if (e.panel === null) return;
    bytes++;
    if (e.frameStart) frames++;
    if (e.panel === 5 && !e.dc && e.byte === 0x29) { marks.push({ us: e.endUs, bytes, frames }); bytes = 0; frames = 0; }
  });
  // One pass to reach a display-on, then the measured ones.
  board.runUntil(() => marks.length >= 1, 2000);
  const x = board.xip;
  const c0 = { acc: x.accesses, hits: x.hits, misses: x.misses, stall: board.stallCycles, active: board.activeCycles };
  const missesAt = new Map();
  const fill = x.fill.bind(x);
  x.fill = (offset, set, tag) => {
    const a = 0x10000000 + (offset & ~7);
    const s = symbol(a);
    missesAt.set(s, (missesAt.get(s) || 0) + 1);
    return fill(offset, set, tag);
  };
  board.runUntil(() => marks.length >= passCount + 1, passCount * 1000);
  off();
  x.fill = fill;
  const n = marks.length - 1;
  const passUs = (marks.at(-1).us - marks[0].us) / n;
  const passBytes = marks.slice(1).reduce((s, m) => s + m.bytes, 0) / n;
  const passFrames = marks.slice(1).reduce((s, m) => s + m.frames, 0) / n;
  return {
    name, chargeStalls, passUs, passBytes, passFrames, spiHz: board.spiHz, clkSys: board.clkSys,
    accesses: (x.accesses - c0.acc) / n, hits: (x.hits - c0.hits) / n, misses: (x.misses - c0.misses) / n,
    stallCycles: (board.stallCycles - c0.stall) / n, activeCycles: (board.activeCycles - c0.active) / n,
    top: [...missesAt.entries()].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([s, k]) => [s, k / n]),
    setup: board.ssi.describe(),
  };
}

const blocks = [['quad EBh, continuous read (the image\'s block)', bin]];
if (existsSync(serialPath)) blocks.push(['serial 03h', withBootBlock(bin, sealBoot2(readFileSync(serialPath)))]);
else console.log(`(${serialPath} missing: build the firmware to compare the serial block)`);

console.log(`image ${elf}; ${passCount} time-page passes each`);
for (const [name, image] of blocks) {
  const charged = measure(name, image, true);
  const free = measure(name, image, false);
  const floor = wireFloorUs(charged.passBytes, charged.spiHz);
  const gapFloor = frameFloorUs(charged.passBytes, charged.passFrames, charged.spiHz, MODE0_FRAME_GAP_SCK);
  const stallUs = (charged.stallCycles / charged.clkSys) * 1e6;
  console.log(`${name}: ${charged.setup}`);
  console.log(`  pass ${(charged.passUs / 1000).toFixed(2)} ms with misses charged, ${(free.passUs / 1000).toFixed(2)} ms with ` +
    `flash free: misses add ${(((charged.passUs - free.passUs) / free.passUs) * 100).toFixed(2)} %`);
  console.log(`  XIP cache per pass: ${charged.accesses.toFixed(0)} accesses, hit rate ${((charged.hits / charged.accesses) * 100).toFixed(3)} %, ` +
    `${charged.misses.toFixed(0)} misses, ${stallUs.toFixed(0)} us of stalls (${charged.activeCycles.toFixed(0)} cycles executed)`);
  console.log(`  against the wire: floor ${(floor / 1000).toFixed(2)} ms (ratio ${(charged.passUs / floor).toFixed(3)}), ` +
    `with the ${MODE0_FRAME_GAP_SCK}-SCK gap after each of its ${charged.passFrames.toFixed(0)} frames ${(gapFloor / 1000).toFixed(2)} ms (ratio ${(charged.passUs / gapFloor).toFixed(3)})`);
  console.log(`  misses per pass by symbol: ${charged.top.map(([s, k]) => `${s} ${k.toFixed(0)}`).join(', ')}`);
}
