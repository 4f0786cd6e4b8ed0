// A very long hold of the mode key pressed inside a clock read: the frozen
// panels show the page of that read exactly, and the status register holds
// what the alarm-flag clear writes (long-hold-phases.mjs). The benchmark
// presses at sixteen phases of the read (emu/bench-preempt.mjs); here one
// phase in the read's data bytes, where the loop waits for each byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { findImage } from '../lib/index.mjs';
import { longHoldAtPhase } from './long-hold-phases.mjs';

test('a very long mode hold pressed 49 us into a clock read leaves a correct page and status', () => {
  assert.equal(longHoldAtPhase(findImage(), 49), null);
});
