// What the board needs from the host when it runs under node: reading an
// image by its path and writing a picture to a file. The browser build maps
// `#host` to browser.mjs instead (see the "imports" field of package.json).
import { readFileSync, writeFileSync } from 'node:fs';
import { encodePng } from '../png.mjs';

/** The bytes of the file at `path`. */
export function readImageFile(path) {
  return readFileSync(path);
}

/** Writes `rgb` (width * height * 3 bytes) as a PNG file. */
export function writePngFile(path, width, height, rgb) {
  writeFileSync(path, encodePng(width, height, rgb));
}
