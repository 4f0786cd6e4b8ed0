// Builds the probe image (build/emu-probe/probe.elf, boot block sealed with
// its CRC) with the arm-none-eabi toolchain; returns its path.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, statSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { crc32Mpeg2 } from '../lib/crc.mjs';
import { repoRoot } from '../lib/image-path.mjs';

const here = dirname(fileURLToPath(import.meta.url));

/** Seals the boot block: CRC-32/MPEG-2 of bytes 0-251 into word 252 of the segment at 0x10000000. */
export function sealElf(path) {
  const elf = readFileSync(path);
  const phoff = elf.readUInt32LE(28), phentsize = elf.readUInt16LE(42), phnum = elf.readUInt16LE(44);
  for (let i = 0; i < phnum; i++) {
    const o = phoff + i * phentsize;
    if (elf.readUInt32LE(o) === 1 && elf.readUInt32LE(o + 12) === 0x10000000) {
      const off = elf.readUInt32LE(o + 4);
      elf.writeUInt32LE(crc32Mpeg2(elf, off, off + 252), off + 252);
      writeFileSync(path, elf);
      return;
    }
  }
  throw new Error(`${path}: no segment loads at 0x10000000`);
}

export function buildProbe(outDir = resolve(repoRoot, 'build/emu-probe')) {
  mkdirSync(outDir, { recursive: true });
  const out = resolve(outDir, 'probe.elf');
  const src = resolve(here, 'probe.c'), ld = resolve(here, 'probe.ld');
  let fresh = false;
  try { fresh = statSync(out).mtimeMs > Math.max(statSync(src).mtimeMs, statSync(ld).mtimeMs, statSync(fileURLToPath(import.meta.url)).mtimeMs); } catch { /* not built */ }
  if (!fresh) {
    execFileSync('arm-none-eabi-gcc', ['-mcpu=cortex-m0plus', '-mthumb', '-Os', '-nostdlib', '-ffreestanding',
      '-Wall', '-Wextra', '-T', ld, '-Wl,--no-warn-rwx-segments', '-o', out, src], { stdio: 'inherit' });
    sealElf(out);
  }
  return out;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) console.log(buildProbe());
