// The translator's hot tier: blocks that keep running very often (an
// interrupt handler re-entered hundreds of times per emulated millisecond,
// as a held key's level interrupt is) are compiled together into one
// JavaScript function, a region. Inside it each block is the same code as
// its compiled form (translator.mjs `source`), with the instruction fetch's
// cache accounting and the run loop's time keeping written out inline
// instead of called, and one block goes straight on to the next through a
// switch on the PC, under exactly the conditions on which the translator's
// `enter` would chain them (steps left, no stop, no change of the interrupt
// state, no preemption plan, the translator still on). So a region does
// what its blocks one after the other do, step for step; only the JIT sees
// fewer calls. Optimising a region costs V8 hundreds of milliseconds (and
// again after each path it had not taken before), which is why only code
// that stays this hot gets one, and the translator leaves the tier off
// unless asked.
const SETS = 1024;
const hex = (v) => `0x${(v >>> 0).toString(16)}`;

/**
 * The fetch of the instruction at `address`, `fail` where the XIP hook
 * would miss: the hook's last-line shortcut inline, the cache look-up
 * through the translator's `fetch`.
 */
function fetchJs(address, fail) {
  const line = (address & 0xffffff) >>> 3;
  const set = line & (SETS - 1);
  return `if (L[0] === ${address >>> 3}) { CN[0]++; CN[1]++; } else if (!fetch(${address >>> 3}, ${set << 1}, ${line >>> 10}, ${set})) ${fail}\n`;
}

/** The argument list of the call whose '(' is at `open`: [its text, the index after its ')']. */
function callArgs(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i++) {
    if (text[i] === '(') depth++;
    else if (text[i] === ')' && --depth === 0) return [text.slice(open + 1, i), i + 1];
  }
  throw new Error(`unbalanced call in ${text}`);
}

/** `a, b` split at its top-level comma. */
function splitArgs(args) {
  let depth = 0;
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '(' || args[i] === '[') depth++;
    else if (args[i] === ')' || args[i] === ']') depth--;
    else if (args[i] === ',' && depth === 0) return [args.slice(0, i), args.slice(i + 1)];
  }
  throw new Error(`not two arguments: ${args}`);
}

// rp2040js's CortexM0Core.addUpdateFlags and substractUpdateFlags written
// out (the same operations on the same values), so that a region does not
// call them: in a function this large the JIT inlines few calls.
const FLAG_CALLS = {
  'core.addUpdateFlags(': (a, b) => `(fa = ${a}, fb = ${b}, fr = fa + fb, core.N = !!(fr & 0x80000000), ` +
    'core.Z = (fr & 0xffffffff) === 0, core.C = fr !== ((fa + fb) >>> 0), ' +
    'core.V = (fr | 0) !== (fa | 0) + (fb | 0), fr & 0xffffffff)',
  'core.substractUpdateFlags(': (a, b) => `(fa = ${a}, fb = ${b}, fr = fa - fb, core.N = !!(fr & 0x80000000), ` +
    'core.Z = (fr & 0xffffffff) === 0, core.C = fa >= fb, ' +
    'core.V = (!!(fr & 0x80000000) && !(fa & 0x80000000) && !!(fb & 0x80000000)) || ' +
    '(!(fr & 0x80000000) && !!(fa & 0x80000000) && !(fb & 0x80000000)), fr)',
};

/** An instruction's `js` with the flag helpers' calls written out. */
export function inlineFlags(js) {
  for (const [call, body] of Object.entries(FLAG_CALLS)) {
    for (let at = js.indexOf(call); at >= 0; at = js.indexOf(call)) {
      const [args, end] = callArgs(js, at + call.length - 1);
      const [a, b] = splitArgs(args);
      js = js.slice(0, at) + body(a, b) + js.slice(end);
    }
  }
  return js;
}

const FLAGS_OUT = 'core.N = fN; core.Z = fZ; core.C = fC; core.V = fV;';
const FLAGS_IN = 'fN = core.N; fZ = core.Z; fC = core.C; fV = core.V;';
const localFlags = (js) => js.replace(/\bcore\.([NZCV])\b/g, 'f$1');

// R0-R14 live in locals (q0-q14) while the region runs; the PC stays in the
// core's register file. They go back to the core wherever code outside the
// region could look at them.
const LOW = Array.from({ length: 15 }, (_, i) => i);
const REGS_OUT = LOW.map((i) => `R[${i}] = q${i};`).join(' ');
const REGS_IN = LOW.map((i) => `q${i} = R[${i}];`).join(' ');
const OUT = `${REGS_OUT}\n${FLAGS_OUT}`;
const IN = `${REGS_IN}\n${FLAGS_IN}`;

/** The end of the expression that starts at `from`: the first ';' or '}' outside brackets. */
function expressionEnd(text, from) {
  let depth = 0;
  for (let i = from; i < text.length; i++) {
    const ch = text[i];
    if (ch === '(' || ch === '[' || ch === '{') depth++;
    else if (ch === ')' || ch === ']' || (ch === '}' && depth > 0)) depth--;
    else if ((ch === ';' || ch === '}') && depth === 0) return i;
  }
  return text.length;
}

/**
 * An instruction's `js` on the register locals. The register file is a
 * Uint32Array, so a store there wraps the value to 32 bits unsigned: a
 * store into a local does the same with `>>> 0`.
 */
export function localRegisters(js) {
  // BICS's `(R[d] &= X)`: the only compound assignment to a low register.
  js = js.replace(/\(R\[(\d+)\] &= ([^)]*)\)/g, (m, i, x) => (Number(i) < 15 ? `(q${i} = (q${i} & ${x}) >>> 0)` : m));
  let out = '';
  const store = /R\[(\d+)\] = /g;
  let at = 0;
  for (let m = store.exec(js); m !== null; m = store.exec(js)) {
    if (Number(m[1]) >= 15) continue;
    const from = m.index + m[0].length, end = expressionEnd(js, from);
    out += `${js.slice(at, m.index)}q${m[1]} = (${js.slice(from, end)}) >>> 0`;
    at = end;
    store.lastIndex = end;
  }
  out += js.slice(at);
  return out.replace(/R\[(\d+)\]/g, (m, i) => (Number(i) < 15 ? `q${i}` : m));
}

// How a block is left, as the exit table holds it: each exit is a kind,
// the PC to write first (0: the register is up to date), the instructions
// counted at the block's start that did not run, and the instructions run
// before the last one (the steps left are then n minus that).
const LEAVE = 0, STEP = 1, MISS = 2;
const NOTHING_RAN = -1;

/**
 * The body of one block: what the translator's `source` makes of it, with
 * the run loop's charge of each instruction (its `step`) inline (the same
 * floating-point operations in the same order) and every way out through
 * the exit table, so that the code per instruction stays small (the JIT's
 * optimising time grows with it).
 */
function blockJs(insns, exits) {
  const count = insns.length;
  const exit = (kind, pc, done, left) => { exits.push([kind, pc, count - done, left]); return `{ x = ${exits.length - 1}; break run; }`; };
  const parts = [`if (n < ${count - 1}) { rv = first ? -2 : n + 1; break out; }\nB.translatedInstructions += ${count};\n`];
  let pcSet = true;
  let afterAlu = false;
  insns.forEach((insn, k) => {
    const { address, wide, opcode, opcode2 } = insn;
    let js = `// ${hex(address)}: ${opcode.toString(16).padStart(4, '0')}${wide ? ' ' + opcode2.toString(16).padStart(4, '0') : ''}\n`;
    const sameLine = afterAlu && (address >>> 3) === ((address - 2) >>> 3);
    if (k === 0) js += fetchJs(address, exit(MISS, 0, 0, NOTHING_RAN));
    else if (sameLine) js += 'CN[0]++; CN[1]++;\n';
    else js += fetchJs(address, exit(MISS, pcSet ? 0 : insn.pc, k, k - 1));
    if (wide) js += 'CN[0]++; CN[1]++;\n';
    const needsPc = insn.kind !== 'alu' || insn.js.includes('R[15]');
    if (needsPc) js += `R[15] = ${insn.pc + 2};\n`;
    // The flags live in locals (fN, fZ, fC, fV) as the registers do, and
    // both go back to the core around a PC write (an exception return
    // reads the stack pointer and restores registers and flags) and BL's
    // hook (a profiler's, a debugger's may look at them).
    if (insn.kind === 'end') js += `c = 1;\n${OUT}\n${insn.js}\n${IN}\n`;
    else {
      const body = localRegisters(localFlags(inlineFlags(insn.js)))
        .replace('core.blTaken(core, false);', `${OUT} core.blTaken(core, false); ${IN}`);
      js += `c = 1;\n${body}\n`;
    }
    const after = (insn.pc + (wide ? 4 : 2)) >>> 0;
    // Calls out of the block (memory, a PC write that may be an exception
    // return, BL's hook) may charge cycles, change the clock's speed or its
    // alarms; so may whatever ran before the block was entered.
    const calls = insn.kind === 'mem' || insn.kind === 'end' || insn.js.includes('core.blTaken');
    js += 'core.cycles += c;\n';
    if (k === 0 || calls) js += 'if (B.extraCycles) { c += B.extraCycles; B.extraCycles = 0; }\n';
    js += 'B.activeCycles += c;\n';
    if (k === 0 || calls) js += 'ns = B.nsPerCycle; al = CL.nextAlarm; lim = al && al.nanos < until ? al.nanos : until;\n';
    js += `dt = c * ns;\nt = CL.nanosCounter + dt;\nif (t >= lim) ${exit(STEP, needsPc ? 0 : after, k + 1, k)}\nCL.nanosCounter = t;\n`;
    pcSet = needsPc;
    if (insn.kind === 'mem') js += `if (B.stopFlag || core.interruptsUpdated) ${exit(LEAVE, 0, k + 1, k)}\n`;
    if (insn.kind === 'branch') js += `if (tk) ${exit(LEAVE, 0, k + 1, k)}\n`;
    parts.push(js);
    afterAlu = insn.kind === 'alu';
  });
  const last = insns[count - 1];
  parts.push(`${exit(LEAVE, pcSet ? 0 : (last.pc + 2) >>> 0, count, count - 1)}\n`);
  return parts.join('');
}

/**
 * One region for the blocks starting at `pcs` (each a PC as the core has
 * it, bit 0 included): a function of the same contract as a block (the
 * steps left, REACHED_END, or USE_INTERPRETER where nothing ran).
 */
export function compileRegion(tr, pcs) {
  const cases = [];
  const exits = [];
  let instructions = 0;
  for (const pc of pcs) {
    const insns = tr.walk(pc);
    if (!insns.length) continue;
    instructions += insns.length;
    cases.push(`case ${pc}: {\n${blockJs(insns, exits)}}\n`);
  }
  if (!cases.length) return null;
  const [kinds, pcsOut, untaken, left] = [0, 1, 2, 3].map((f) => Int32Array.from(exits, (e) => e[f]));
  const src = `let fN = core.N, fZ = core.Z, fC = core.C, fV = core.V;\n` +
    `let ${LOW.map((i) => `q${i} = R[${i}]`).join(', ')};\n` +
    'let fa = 0, fb = 0, fr = 0, first = true, c = 0, tk = false, dt = 0, t = 0, x = 0, r = 0, rv = 0, ns = B.nsPerCycle, lim = 0, al = null;\n' +
    'out: for (;;) {\n' +
    'run: switch (R[15]) {\n' +
    `${cases.join('')}` +
    'default: rv = first ? -2 : n + 1; break out;\n' +
    '}\n' +
    'if (XP[x] !== 0) R[15] = XP[x];\n' +
    'B.translatedInstructions -= XU[x];\n' +
    `if (XK[x] === ${STEP}) {\n` +
    // The step that reached the region's limit: an alarm falls due (its
    // callback sees the core as it is), or the run's end.
    '  al = CL.nextAlarm;\n' +
    `  if (al && al.nanos <= t) { ${OUT}\n CL.tick(dt); if (t >= until) { rv = -1; break out; } }\n` +
    '  else { CL.nanosCounter = t; if (t >= until) { rv = -1; break out; } }\n' +
    `} else if (XL[x] === ${NOTHING_RAN}) { rv = first ? -2 : n + 1; break out; }\n` +
    'r = n - XL[x];\n' +
    // Where the translator's `enter` would go on to the next block.
    'if (r <= 0 || B.stopFlag || core.interruptsUpdated || B.preempt != null || TR.slots === 0) { rv = r; break out; }\n' +
    'first = false;\n' +
    'n = r - 1;\n' +
    '}\n' +
    `${OUT}\n` +
    'return rv;\n';
  const { r32, r16, r8, w32, w16, w8, cio } = tr.access;
  const { fetch } = tr.helpers;
  const cache = tr.cache;
  const clock = tr.rp2040.clock;
  const factory = new Function('B', 'core', 'R', 'cio', 'r32', 'r16', 'r8', 'w32', 'w16', 'w8', 'fetch', 'D', 'L',
    'CL', 'CN', 'TR', 'XK', 'XP', 'XU', 'XL',
    `return function region_${(pcs[0] >>> 0).toString(16)}(n, until) {\n${src}};`);
  const fn = factory(tr.host, tr.core, tr.core.registers, cio, r32, r16, r8, w32, w16, w8, fetch, cache.data, cache.last,
    clock, cache.counts, tr, kinds, pcsOut, untaken, left);
  return { fn, instructions, blocks: cases.length };
}
