#!/usr/bin/env node
// The demo web application's server: HTTPS on loopback, built-in modules only.
//
//   node demo/server.mjs --port 47180 --certs build-demo/certs
//
// --port and --certs may also come from PLIMO_DEMO_PORT and PLIMO_DEMO_CERTS. The certificate
// directory is the one scripts/make-certs.sh fills. The server listens on 127.0.0.1 only and
// answers for both names its certificate carries, localhost and 127.0.0.1, so the demo can show
// the same page on the app's own origin and on a foreign one.
//
// /app, /app/ and everything below it: the web application (one page; routes live in the hash)
// /assets/...                       : its static files, and the kit's client plimo-client.js
// /files/report.bin                 : 32 MiB sent at about 8 MiB/s, so a download shows its progress
// /pricing, /                       : public pages of the service, outside the application
import https from "node:https";
import { readFileSync, readdirSync } from "node:fs";
import { join, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";

const here = fileURLToPath(new URL(".", import.meta.url));

const { values: options } = parseArgs({
  options: {
    port: { type: "string" },
    certs: { type: "string" },
    host: { type: "string" },
  },
});
const port = Number(options.port ?? process.env.PLIMO_DEMO_PORT ?? 47180);
const certs = options.certs ?? process.env.PLIMO_DEMO_CERTS;
const host = options.host ?? "127.0.0.1";
if (!Number.isInteger(port) || port < 1 || port > 65535) fail(`bad port: ${options.port ?? process.env.PLIMO_DEMO_PORT}`);
if (!certs) fail("missing --certs DIR (made by scripts/make-certs.sh)");

function fail(message) {
  process.stderr.write(`demo server: ${message}\n`);
  process.exit(2);
}

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".webm": "video/webm",
  ".txt": "text/plain; charset=utf-8",
  ".json": "application/json",
};

// Every file is read once at start into a fixed table: a request path can only ever pick one of
// these, so no path from the network touches the file system.
function file(path, cache = "no-store") {
  return { body: readFileSync(path), type: TYPES[extname(path)] ?? "application/octet-stream", cache };
}
const appPage = file(join(here, "app", "index.html"));
const pages = new Map([
  ["/", file(join(here, "public", "index.html"))],
  ["/pricing", file(join(here, "public", "pricing.html"))],
]);
for (const name of readdirSync(join(here, "app", "assets"))) {
  pages.set(`/assets/${name}`, file(join(here, "app", "assets", name), "no-cache"));
}
// The kit's client, which the demo uses for every call.
pages.set("/assets/plimo-client.js", file(join(here, "..", "kit", "plimo-client.js"), "no-cache"));
const notFound = file(join(here, "public", "404.html"));

function isAppPath(path) {
  return path === "/app" || path.startsWith("/app/");
}

function route(path) {
  if (isAppPath(path)) return { status: 200, ...appPage };
  const page = pages.get(path);
  if (page) return { status: 200, ...page };
  return { status: 404, ...notFound };
}

let tls;
try {
  tls = {
    key: readFileSync(join(certs, "server-key.pem")),
    cert: readFileSync(join(certs, "server.pem")),
  };
} catch (e) {
  fail(`cannot read the certificate in ${certs}: ${e.message} (run scripts/make-certs.sh ${certs})`);
}

// A generated file sent in paced pieces: a download that lasts a few seconds.
const SLOW_FILE = { path: "/files/report.bin", size: 32 * 1024 * 1024, piece: 256 * 1024, everyMs: 30 };
function sendSlowFile(req, res) {
  res.writeHead(200, {
    "Content-Type": "application/octet-stream",
    "Content-Length": SLOW_FILE.size,
    "Cache-Control": "no-store",
  });
  if (req.method === "HEAD") return res.end();
  const piece = Buffer.alloc(SLOW_FILE.piece, 0x2a);
  let sent = 0;
  let timer = null;
  res.on("close", () => clearTimeout(timer));
  const next = () => {
    const size = Math.min(piece.length, SLOW_FILE.size - sent);
    sent += size;
    if (sent >= SLOW_FILE.size) return res.end(piece.subarray(0, size));
    res.write(piece.subarray(0, size));
    timer = setTimeout(next, SLOW_FILE.everyMs);
  };
  next();
}

const server = https.createServer(tls, (req, res) => {
  let path;
  try {
    path = new URL(req.url, "https://localhost").pathname;
  } catch {
    path = "";
  }
  if (path === SLOW_FILE.path && (req.method === "GET" || req.method === "HEAD")) {
    process.stdout.write(`${new Date().toISOString()} ${req.method} ${req.headers.host ?? "-"}${req.url} 200\n`);
    return sendSlowFile(req, res);
  }
  let answer;
  if (req.method !== "GET" && req.method !== "HEAD") {
    answer = { status: 405, body: Buffer.from("method not allowed\n"), type: TYPES[".txt"], cache: "no-store" };
    res.setHeader("Allow", "GET, HEAD");
  } else {
    answer = route(path);
  }
  res.writeHead(answer.status, {
    "Content-Type": answer.type,
    "Content-Length": answer.body.length,
    "Cache-Control": answer.cache,
    "X-Content-Type-Options": "nosniff",
  });
  res.end(req.method === "HEAD" ? undefined : answer.body);
  process.stdout.write(`${new Date().toISOString()} ${req.method} ${req.headers.host ?? "-"}${req.url} ${answer.status}\n`);
});

server.on("tlsClientError", () => {
  // A client that refuses the certificate is the client's business; it says so on its side.
});
// The line that says the server listens is the sign scripts/run.sh waits for: a port that answers
// may be another program's.
server.listen(port, host, () => {
  process.stdout.write(`demo server: listening on https://localhost:${port}/app (also https://127.0.0.1:${port}/app)\n`);
});
server.on("error", (e) => {
  if (e.code === "EADDRINUSE") {
    fail(`port ${port} of ${host} is in use by another program; choose another with --port or PLIMO_DEMO_PORT`);
  }
  fail(e.message);
});

// Nothing is held that needs an orderly close; open keep-alive connections must not delay the end.
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(0));
