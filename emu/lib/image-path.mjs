// Where the tests and tools find the firmware image.
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

/**
 * The firmware image: $CLOCK_IMAGE if set, else build/firmware/clock.elf in
 * the repository. Throws with a clear message when the file is missing.
 */
export function findImage(explicit) {
  const path = resolve(explicit || process.env.CLOCK_IMAGE || resolve(repoRoot, 'build/firmware/clock.elf'));
  if (!existsSync(path)) {
    throw new Error(`firmware image not found: ${path}\n` +
      'build it with: cmake --preset firmware && cmake --build build/firmware (or set CLOCK_IMAGE)');
  }
  return path;
}

/**
 * The image built to keep the clock chip's time (./clock build --keep-time):
 * $CLOCK_KEEP_TIME_IMAGE if set, else build/firmware-keep-time/clock.elf.
 */
export function findKeepTimeImage(explicit) {
  const path = resolve(explicit || process.env.CLOCK_KEEP_TIME_IMAGE || resolve(repoRoot, 'build/firmware-keep-time/clock.elf'));
  if (!existsSync(path)) {
    throw new Error(`firmware image that keeps the clock's time not found: ${path}\n` +
      'build it with: ./clock build --keep-time (or set CLOCK_KEEP_TIME_IMAGE)');
  }
  return path;
}
