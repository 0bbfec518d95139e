// The demo server's word, which scripts/run.sh goes by: a "listening" line once it serves, and an
// exit that names the port and PLIMO_DEMO_PORT when another program holds the port (that port
// still answers, so answering proves nothing).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import https from "node:https";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const repo = (path) => fileURLToPath(new URL(`../../${path}`, import.meta.url));
let certs;

before(() => {
  certs = mkdtempSync(join(tmpdir(), "plimo-demo-certs-"));
  execFileSync(repo("scripts/make-certs.sh"), [certs], { stdio: "ignore" });
});
after(() => rmSync(certs, { recursive: true, force: true }));

// A listener of another program's on a loopback port of the system's choosing.
async function holdPort() {
  const other = createServer((socket) => socket.end());
  other.listen(0, "127.0.0.1");
  await once(other, "listening");
  return other;
}

// Starts the server and resolves once it has said that it listens or has ended, whichever first.
function startServer(port) {
  const child = spawn(process.execPath, [repo("demo/server.mjs"), "--port", String(port), "--certs", certs],
    { stdio: ["ignore", "pipe", "pipe"] });
  const out = { stdout: "", stderr: "" };
  child.stdout.on("data", (d) => (out.stdout += d));
  child.stderr.on("data", (d) => (out.stderr += d));
  const exited = once(child, "close").then(([code]) => ({ exit: code }));
  const listening = new Promise((resolve) => {
    child.stdout.on("data", () => out.stdout.includes("\n") && resolve({ listening: true }));
  });
  return { child, out, exited, first: Promise.race([exited, listening]) };
}

function get(port, path) {
  return new Promise((resolve, reject) => {
    https.get({ host: "127.0.0.1", port, path, ca: readFileSync(join(certs, "ca.pem")) }, (res) => {
      res.resume();
      res.on("end", () => resolve(res.statusCode));
    }).on("error", reject);
  });
}

test("a port that another program holds ends the server with a message naming the port and PLIMO_DEMO_PORT", { timeout: 30000 }, async () => {
  const other = await holdPort();
  try {
    const { port } = other.address();
    const server = startServer(port);
    assert.deepEqual(await server.first, { exit: 2 });
    assert.doesNotMatch(server.out.stdout, /listening/);
    assert.match(server.out.stderr, new RegExp(`port ${port}\\b.*in use.*PLIMO_DEMO_PORT`));
  } finally {
    other.close();
  }
});

test("the server says that it listens once it serves the app on its port", { timeout: 30000 }, async () => {
  const probe = await holdPort();
  const { port } = probe.address();
  probe.close();
  await once(probe, "close");
  const server = startServer(port);
  try {
    assert.deepEqual(await server.first, { listening: true }, server.out.stderr);
    assert.match(server.out.stdout, new RegExp(`^demo server: listening on https://localhost:${port}/app`));
    assert.equal(await get(port, "/app"), 200);
  } finally {
    server.child.kill("SIGTERM");
    await server.exited;
  }
});
