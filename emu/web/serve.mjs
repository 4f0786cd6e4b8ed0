#!/usr/bin/env node
// Serves the live page on the loopback address only. The server holds the
// files of one folder, read once at start: a request names one of them or
// gets 404, so no path can reach anything outside that folder.
//
//   node emu/web/serve.mjs DIR [--port 8040]      (0: any free port; build DIR with build.mjs)
import { createServer } from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { extname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const LOOPBACK = '127.0.0.1';
// The Host a request may name: localhost or 127.0.0.1, with any port or none.
const LOOPBACK_HOST = /^(localhost|127\.0\.0\.1)(:\d{1,5})?$/i;

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.css': 'text/css; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json', '.map': 'application/json',
};

/** The regular files directly in `dir`: Map('/name' -> {body, type}). */
function readFolder(dir) {
  const files = new Map();
  for (const name of readdirSync(dir)) {
    const path = resolve(dir, name);
    if (!statSync(path).isFile()) continue;
    files.set(`/${name}`, { body: readFileSync(path), type: TYPES[extname(name)] || 'application/octet-stream' });
  }
  if (files.has('/index.html')) files.set('/', files.get('/index.html'));
  return files;
}

/**
 * Serves the files of `dir` on 127.0.0.1:`port` (0: any free port).
 * Resolves to {server, url, close()}.
 */
export function servePage(dir, { port = 0 } = {}) {
  const files = readFolder(dir);
  const server = createServer((req, res) => {
    const refuse = (code, text) => {
      res.writeHead(code, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end(`${text}\n`);
    };
    // A page elsewhere must not reach this one through a name of its own that
    // resolves to loopback (DNS rebinding). Any port: an SSH tunnel's local
    // port is not the one this server listens on.
    if (!LOOPBACK_HOST.test(req.headers.host ?? '')) return refuse(421, 'this server answers only to localhost and 127.0.0.1');
    if (req.method !== 'GET' && req.method !== 'HEAD') return refuse(405, 'only GET and HEAD');
    const path = req.url.split('?')[0];
    const file = files.get(path);
    if (!file) return refuse(404, 'not found');
    res.writeHead(200, {
      'Content-Type': file.type, 'Content-Length': file.body.length,
      'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff',
    });
    res.end(req.method === 'HEAD' ? undefined : file.body);
  });
  return new Promise((resolveServer, reject) => {
    server.once('error', reject);
    server.listen(port, LOOPBACK, () => {
      const { port: bound } = server.address();
      resolveServer({
        server, url: `http://${LOOPBACK}:${bound}/`,
        close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }),
      });
    });
  });
}

async function main(argv) {
  const [dir, ...rest] = argv;
  if (!dir || dir.startsWith('-')) throw new Error('usage: node emu/web/serve.mjs DIR [--port N]');
  let port = 8040;
  if (rest.length) {
    if (rest[0] !== '--port' || rest.length !== 2) throw new Error(`unexpected arguments: ${rest.join(' ')} (only --port N)`);
    port = Number(rest[1]);
    if (!/^\d+$/.test(rest[1]) || port > 65535) throw new Error(`--port: ${rest[1]} is not a port number`);
  }
  if (!statSync(dir).isDirectory()) throw new Error(`${dir} is not a folder`);
  let served;
  try {
    served = await servePage(resolve(dir), { port });
  } catch (err) {
    if (err.code === 'EADDRINUSE') throw new Error(`port ${port} is in use: pick another with --port N`);
    throw err;
  }
  console.log(`clock view: ${served.url}  (Ctrl-C stops it)`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((err) => { console.error(`clock view: ${err.message}`); process.exit(1); });
}
