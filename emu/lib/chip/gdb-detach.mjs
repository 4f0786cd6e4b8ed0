// rp2040js's GDB server answers gdb's detach packet (D) with an empty reply,
// which gdb reads as "Remote doesn't know how to detach": `detach`, and gdb
// leaving at the end of a batch session, fail. Here D is answered OK; the
// socket closes after it as after any goodbye.

/** A GDB remote protocol packet: $text#checksum. */
function packet(text) {
  let sum = 0;
  for (let i = 0; i < text.length; i++) sum = (sum + text.charCodeAt(i)) & 0xff;
  return `$${text}#${sum.toString(16).padStart(2, '0')}`;
}

/** Makes `server` (a GDBServer) answer D and D;pid; `onDetach()` runs first. */
export function answerDetach(server, onDetach = () => {}) {
  const process = server.processGDBMessage.bind(server);
  server.processGDBMessage = (cmd) => {
    if (cmd === 'D' || cmd.startsWith('D;')) {
      onDetach();
      return packet('OK');
    }
    return process(cmd);
  };
  return server;
}
