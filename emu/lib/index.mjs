// The desk clock emulator harness: everything a test needs from one import.
export { bootClock, Board, PINS, KEYS } from './board.mjs';
export { ST7789Panel, VISIBLE_WIDTH, VISIBLE_HEIGHT, VISIBLE_COL, VISIBLE_ROW, MEM_COLS, MEM_ROWS } from './st7789.mjs';
export { DS3231, DS3231_ADDRESS, daysInMonth, isoWeekday } from './ds3231.mjs';
export { BME280, BME280_ADDRESS, DEFAULT_CALIB, DEFAULT_ADC, packAdc, packCalibration, compensate } from './bme280.mjs';
export { I2CBus } from './i2c-bus.mjs';
export { MODE0_FRAME_GAP_SCK, frameFormat, frameGapSck, frameSck, frameNs, wireFloorUs, frameFloorUs, paceFrames, watchFrameFormat } from './chip/pl022.mjs';
export { loadImage, bootFromFlash, checkBootBlock, elfLoadSegments, uf2Blocks, BootError } from './loader.mjs';
export { crc32Mpeg2, crc32 } from './crc.mjs';
export { encodePng, rgb565ToRgb888 } from './png.mjs';
export { findImage, findKeepTimeImage, repoRoot } from './image-path.mjs';
export { Preemptor, preemptor } from './chip/preempt.mjs';
