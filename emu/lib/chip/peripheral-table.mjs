// rp2040js finds the model behind a peripheral address in an object keyed by
// (address >>> 14) << 2: keys up to 0x50300, which V8 keeps as a hash table,
// so every access to APB or AHB registers pays a hash look-up. This gives
// rp2040js's `findPeripheral` a dense array over the same keys, with the same
// answers: the map stays the one source, and a model put in or taken out of
// it later (as the XIP models are) reaches the array at once.

/** Installs the array look-up on `rp` (an RP2040). */
export function installPeripheralTable(rp) {
  const map = rp.peripherals;
  let low = Infinity, high = -Infinity;
  for (const key of Object.keys(map)) {
    const i = Number(key) >> 2;
    low = Math.min(low, i);
    high = Math.max(high, i);
  }
  // Room round the keys there are now: the XIP and SSI models go in at
  // 0x14000 and 0x18000, below the APB.
  low = Math.min(low, 0x14000 >> 2);
  high = Math.max(high, 0x50300 >> 2);
  const size = high - low + 1;
  const table = new Array(size).fill(undefined);
  const refresh = (key) => {
    const k = typeof key === 'string' ? Number(key) : NaN;
    if (!Number.isInteger(k) || (k & 3) !== 0) return;
    const i = (k >> 2) - low;
    if (i >= 0 && i < size) table[i] = map[key];
  };
  for (const key of Object.keys(map)) refresh(key);
  rp.peripherals = new Proxy(map, {
    set(target, key, value) { target[key] = value; refresh(key); return true; },
    deleteProperty(target, key) { delete target[key]; refresh(key); return true; },
    defineProperty(target, key, desc) { Object.defineProperty(target, key, desc); refresh(key); return true; },
  });
  rp.findPeripheral = (address) => {
    const i = (address >>> 14) - low;
    return i >= 0 && i < size ? table[i] : map[(address >>> 14) << 2];
  };
}
