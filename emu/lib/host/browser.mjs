// In a browser there are no files by path: a page hands the board the image's
// bytes and draws the panels itself.

export function readImageFile(path) {
  throw new Error(`cannot read ${path} in a browser: give the board the image's bytes`);
}

export function writePngFile(path) {
  throw new Error(`cannot write ${path} in a browser: draw renderRgb() instead`);
}
