// Frames of the environment page's text panels, built from the committed
// ASCII font tables (fonts/font12.cpp, font16.cpp, font24.cpp): every cell
// pixel painted, black ink on white.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { repoRoot } from '../lib/index.mjs';

export const W = 135;
export const H = 240;

function loadFont(name) {
  const src = readFileSync(resolve(repoRoot, `fonts/${name.toLowerCase()}.cpp`), 'utf8');
  const code = src.split('\n').map((l) => l.replace(/\/\/.*$/, '')).join('\n');
  const table = code.match(new RegExp(`${name}_Table\\[\\]\\s*=\\s*\\{([\\s\\S]*?)\\};`));
  const rec = code.match(new RegExp(`Font_Ascii\\s+${name}\\s*=\\s*\\{\\s*${name}_Table\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\}`));
  if (!table || !rec) throw new Error(`no glyph table or record of ${name}`);
  const bytes = Uint8Array.from(table[1].match(/0x[0-9a-fA-F]+/g).map((h) => parseInt(h, 16)));
  const width = Number(rec[1]), height = Number(rec[2]);
  if (bytes.length !== 95 * height * Math.ceil(width / 8)) throw new Error(`${name}: table size ${bytes.length}`);
  return { bytes, width, height };
}

let fonts = null;

/** A 135 x 240 frame (RGB565 per pixel) with `texts` [{x, y, text, font}] drawn in. */
export function renderText(texts) {
  fonts ??= { Font12: loadFont('Font12'), Font16: loadFont('Font16'), Font24: loadFont('Font24') };
  const px = new Uint16Array(W * H).fill(0xffff);
  for (const { x, y, text, font } of texts) {
    const f = fonts[font];
    const rowBytes = Math.ceil(f.width / 8);
    [...text].forEach((ch, i) => {
      const g = (ch.charCodeAt(0) - 0x20) * f.height * rowBytes;
      for (let r = 0; r < f.height; r++) {
        for (let k = 0; k < f.width; k++) {
          const X = x + i * f.width + k;
          if (X >= W) throw new Error(`"${text}" does not fit on its line`);
          const ink = (f.bytes[g + r * rowBytes + (k >> 3)] >> (7 - (k & 7))) & 1;
          px[(y + r) * W + X] = ink ? 0x0000 : 0xffff;
        }
      }
    });
  }
  return px;
}

/** Panel 4 or 5 of the environment page: a heading and three words with their numbers. */
export function fieldPanel(heading, words, numbers) {
  return renderText([
    { x: 25, y: 50, text: heading, font: 'Font24' },
    ...words.flatMap((w, i) => [
      { x: 25, y: 75 + 50 * i, text: w, font: 'Font16' },
      { x: 25, y: 100 + 50 * i, text: String(numbers[i]), font: 'Font12' },
    ]),
  ]);
}
