// Builds second-stage boot blocks for the emulator's boot tests and the
// flash benchmark: the firmware's own sources (platform/rp2040/boot2),
// assembled with arm-none-eabi-gcc, optionally with their parameters changed
// on the command line (-DWAIT_CYCLES=3 ...), and sealed with the CRC the
// boot ROM checks. Also puts a block in front of a raw flash image.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { crc32Mpeg2 } from '../lib/crc.mjs';
import { repoRoot } from '../lib/image-path.mjs';

const boot2Dir = resolve(repoRoot, 'platform/rp2040/boot2');

/** 252 bytes of code or fewer, sealed into the 256-byte block (CRC-32/MPEG-2 of bytes 0-251 at 252). */
export function sealBoot2(code) {
  if (code.length > 252) throw new Error(`boot block code is ${code.length} bytes, at most 252 fit`);
  const block = Buffer.alloc(256);
  Buffer.from(code).copy(block);
  block.writeUInt32LE(crc32Mpeg2(block, 0, 252), 252);
  return block;
}

/**
 * Assembles `boot2_w25q080_<kind>.S` with `defines` ({NAME: value}) and
 * returns the sealed 256-byte block.
 */
export function assembleBoot2(kind = 'quad', defines = {}, outDir = resolve(repoRoot, 'build/emu-boot2')) {
  mkdirSync(outDir, { recursive: true });
  const tag = [kind, ...Object.entries(defines).map(([k, v]) => `${k}-${v}`)].join('_');
  const elf = resolve(outDir, `${tag}.elf`), bin = resolve(outDir, `${tag}.bin`);
  const flags = Object.entries(defines).map(([k, v]) => `-D${k}=${v}`);
  execFileSync('arm-none-eabi-gcc', ['-mcpu=cortex-m0plus', '-mthumb', '-nostdlib', ...flags,
    '-Wl,-T', resolve(boot2Dir, 'boot2.ld'), '-Wl,--no-warn-rwx-segments', '-o', elf,
    resolve(boot2Dir, `boot2_w25q080_${kind}.S`)], { stdio: 'inherit' });
  execFileSync('arm-none-eabi-objcopy', ['-O', 'binary', elf, bin], { stdio: 'inherit' });
  return sealBoot2(readFileSync(bin));
}

/** A raw flash image (Buffer) with its first 256 bytes replaced by `block`. */
export function withBootBlock(image, block) {
  const out = Buffer.from(image);
  Buffer.from(block).copy(out, 0, 0, 256);
  return out;
}
