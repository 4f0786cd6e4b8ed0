// A GDB remote server for the emulated board (node only): rp2040js's
// GDBServer speaks the protocol; the board's own run loop drives the chip
// (honest time, the WFI and exception fixes), in slices between socket
// events. The server listens on 127.0.0.1 only.
//
// The core starts halted. `continue` runs the board until a breakpoint (a
// BKPT that gdb writes into flash), a Ctrl-C from gdb or the end of `untilMs`;
// `stepi` runs one instruction through the same loop, so emulated time moves
// as it would. While the core is halted emulated time stands still, as the
// RP2040's timer does under a debugger (TIMER.DBGPAUSE).
import { createServer } from 'node:net';
import { GDBServer, GDBConnection } from 'rp2040js';
import { answerDetach } from './chip/gdb-detach.mjs';

const SLICE_MS = 2; // emulated time per run between looks at the socket

/**
 * Serves gdb for `board` on 127.0.0.1:`port` (0: any free port). `untilMs`:
 * emulated time at which the run stops for good (gdb is told the target
 * stopped). Resolves to {port, disconnected, close()}: `disconnected`
 * resolves when the first gdb to connect goes away.
 */
export function serveGdb(board, { port = 3333, untilMs = Infinity, log = () => {} } = {}) {
  let onDisconnect;
  const disconnected = new Promise((r) => { onDisconnect = r; });
  const rp = board.rp2040;
  const untilNanos = untilMs * 1e6;
  let timer = null;
  const target = {
    rp2040: rp,
    executing: false,
    execute() {
      this.executing = true;
      if (!timer) timer = setImmediate(run);
    },
    stop() {
      this.executing = false;
      board.stopFlag = true;
    },
  };
  const server = answerDetach(new GDBServer(target), () => log('gdb detached'));
  server.logger = { debug() {}, info: (c, m) => log(m), warn: (c, m) => log(`warning: ${m}`), error: (c, m) => log(`error: ${m}`) };

  const reportStop = () => { for (const c of server.connections) c.onBreakpoint(); };
  function run() {
    timer = null;
    if (!target.executing) return;
    const end = Math.min(rp.clock.nanos + SLICE_MS * 1e6, untilNanos);
    board.runTo(end, () => !target.executing);
    if (!target.executing) return; // a breakpoint: the server has told gdb
    if (board.halted || rp.clock.nanos >= untilNanos) {
      target.executing = false;
      log(board.halted ? `the board stopped: ${JSON.stringify(board.halted)}` : `emulated time reached ${untilMs} ms`);
      reportStop();
      return;
    }
    timer = setImmediate(run);
  }
  // A single step goes through the board's loop: one instruction, its cycles charged.
  rp.step = () => board.runTo(rp.clock.nanos + 1e-3);

  const sockets = new Set();
  const tcp = createServer((socket) => {
    sockets.add(socket);
    socket.setNoDelay(true);
    log(`gdb connected from ${socket.remoteAddress}`);
    const connection = new GDBConnection(server, (data) => socket.write(data));
    socket.on('data', (data) => connection.feedData(data.toString('latin1')));
    const gone = () => {
      if (!sockets.delete(socket)) return;
      server.removeConnection(connection);
      target.stop();
      log('gdb disconnected');
      onDisconnect();
    };
    socket.on('error', gone);
    socket.on('close', gone);
  });
  return new Promise((resolve, reject) => {
    tcp.once('error', reject);
    tcp.listen(port, '127.0.0.1', () => {
      resolve({
        port: tcp.address().port, disconnected,
        close: () => new Promise((r) => {
          target.stop();
          if (timer) clearImmediate(timer);
          for (const s of sockets) s.destroy();
          tcp.close(() => r());
        }),
      });
    });
  });
}
