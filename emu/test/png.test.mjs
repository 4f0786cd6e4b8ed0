import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as zlib from 'node:zlib';
import { encodePng, rgb565ToRgb888 } from '../lib/png.mjs';
import { crc32 } from '../lib/crc.mjs';

function chunks(png) {
  const out = [];
  for (let o = 8; o < png.length;) {
    const len = png.readUInt32BE(o);
    const type = png.toString('latin1', o + 4, o + 8);
    const data = png.subarray(o + 8, o + 8 + len);
    out.push({ type, data, crc: png.readUInt32BE(o + 8 + len), crcOk: crc32(png.subarray(o + 4, o + 8 + len)) === png.readUInt32BE(o + 8 + len) });
    o += 12 + len;
  }
  return out;
}

test('PNG: signature, chunk CRCs, header and pixel rows', () => {
  const w = 3, h = 2;
  const rgb = Uint8Array.from({ length: w * h * 3 }, (_, i) => i * 7);
  const png = encodePng(w, h, rgb);
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const cs = chunks(png);
  assert.deepEqual(cs.map((c) => c.type), ['IHDR', 'IDAT', 'IEND']);
  assert.ok(cs.every((c) => c.crcOk), 'every chunk CRC verifies');
  const ihdr = cs[0].data;
  assert.deepEqual([ihdr.readUInt32BE(0), ihdr.readUInt32BE(4), ihdr[8], ihdr[9]], [w, h, 8, 2]);
  const raw = zlib.inflateSync(cs[1].data);
  assert.equal(raw.length, h * (1 + w * 3));
  assert.equal(raw[0], 0);
  assert.deepEqual([...raw.subarray(1, 1 + w * 3)], [...rgb.subarray(0, w * 3)]);
  // node 20.15+ has zlib.crc32: cross-check ours where available
  if (zlib.crc32) assert.equal(zlib.crc32(png.subarray(12, 29)), crc32(png.subarray(12, 29)));
});

test('RGB565 expands to full-range 8-bit channels', () => {
  assert.deepEqual(rgb565ToRgb888(0xffff), [255, 255, 255]);
  assert.deepEqual(rgb565ToRgb888(0x0000), [0, 0, 0]);
  assert.deepEqual(rgb565ToRgb888(0xf800), [255, 0, 0]);
  assert.deepEqual(rgb565ToRgb888(0x0518), [0, 162, 198]);
});
