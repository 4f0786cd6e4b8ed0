// Raw BME280 readings for a temperature, humidity and pressure a person asks
// for: each ADC value is found by bisection through the sensor model's own
// compensation, so the firmware reads back what was asked (to the sensor's
// resolution).
import { compensate, DEFAULT_CALIB } from '../lib/bme280.mjs';

/** The smallest value in [lo, hi] for which `above(v)` holds (`above` rises with v); hi if none. */
function bisect(lo, hi, above) {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (above(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/**
 * {adc_T, adc_P, adc_H} for `temperature` (°C), `humidity` (%RH) and
 * `pressure` (Pa) under the calibration `calib`. Values outside what the
 * 20-bit and 16-bit ADCs can give end at the nearest one they can.
 */
export function adcFor({ temperature, humidity, pressure }, calib = DEFAULT_CALIB) {
  const at = (adc) => compensate({ adc_T: 0x80000, adc_P: 0x80000, adc_H: 0x8000, ...adc }, calib);
  const adc_T = bisect(0, 0xfffff, (v) => at({ adc_T: v }).temperature >= temperature);
  // Pressure falls as adc_P rises.
  const adc_P = bisect(0, 0xfffff, (v) => at({ adc_T, adc_P: v }).pressure <= pressure);
  const adc_H = bisect(0, 0xffff, (v) => at({ adc_T, adc_H: v }).humidity >= humidity);
  return { adc_T, adc_P, adc_H };
}
