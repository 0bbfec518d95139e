// Secure storage in the real program: a page stores, reads, replaces and deletes secrets in the
// session's real keyring (GNOME Keyring through the Secret Service), and what it stored outlives
// the program.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";

import { config, useHarness } from "./support/harness.mjs";

const run = promisify(execFile);

let main;
const h = useHarness("secure", { before, after }, async (h) => {
  await h.server.start();
  h.launch();
  main = await h.mainPage({ timeout: 30000 });
  await ready(main);
});

async function ready(page) {
  await page.run(async (E2E) => {
    E2E.install();
    await E2E.call("shell.ready", {});
  });
}

// The replies to `calls` ([method, args] pairs), made one after the other from `page`.
function callAll(page, calls) {
  return page.run(async (E2E, calls) => {
    const replies = [];
    for (const [method, args] of calls) {
      const reply = await E2E.call(method, args, 30000);
      replies.push(reply.ok ? { value: reply.value } : { error: reply.error });
    }
    return replies;
  }, calls, { timeout: 60000 });
}

// The labels of the keyring's items whose attribute "target" is `target`, asked on the program's
// own session bus as any other program of the session could.
async function keyringLabels(target) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: h.programEnvironment().DBUS_SESSION_BUS_ADDRESS };
  const dbus = (...args) => run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.secrets", ...args], { env });
  const { stdout } = await dbus("/org/freedesktop/secrets", "org.freedesktop.Secret.Service.SearchItems",
    `dict:string:string:target,${target}`);
  const paths = [...stdout.matchAll(/object path "([^"]+)"/g)].map((m) => m[1]);
  const labels = [];
  for (const path of paths) {
    const { stdout: label } = await dbus(path, "org.freedesktop.DBus.Properties.Get",
      "string:org.freedesktop.Secret.Item", "string:Label");
    labels.push(label.match(/string "([^"]*)"/)[1]);
  }
  return labels;
}

const VALUE = "s3cret 密码 \u{1F511}";

h.scenario("a page stores, reads, replaces and deletes a secret in the session's keyring", async () => {
  const target = `api.token.${config.appId}`;
  const replies = await callAll(main, [
    ["secure.get", { key: "api.token" }],
    ["secure.set", { key: "api.token", value: "first" }],
    ["secure.set", { key: "api.token", value: VALUE }],
    ["secure.get", { key: "api.token" }],
    ["secure.set", { key: "empty", value: "" }],
    ["secure.get", { key: "empty" }],
  ]);
  assert.deepEqual(replies, [
    { value: null }, { value: null }, { value: null }, { value: VALUE }, { value: null }, { value: "" },
  ]);
  assert.deepEqual(await keyringLabels(target), [target], "one item, labelled with the target name");

  assert.deepEqual(await callAll(main, [
    ["secure.delete", { key: "api.token" }],
    ["secure.delete", { key: "api.token" }],
    ["secure.get", { key: "api.token" }],
  ]), [{ value: null }, { value: null }, { value: null }]);
  assert.deepEqual(await keyringLabels(target), []);
});

h.scenario("arguments and values beyond the store's bound are refused with their reasons", async () => {
  assert.deepEqual(await callAll(main, [
    ["secure.set", { key: "a/b", value: "v" }],
    ["secure.set", { key: "ok", value: 5 }],
    ["secure.set", { key: "ok", value: "a".repeat(1500) }],
    ["secure.get", { key: "ok" }],
  ]), [
    { error: { code: "BAD_INPUT", message: "key" } },
    { error: { code: "BAD_INPUT", message: "value" } },
    { error: { code: "FAILED", message: "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars" } },
    { value: null },
  ]);
  const lines = h.diagTexts();
  assert.ok(lines.includes("bridge: secure.set → BAD_INPUT"), JSON.stringify(lines));
  assert.ok(!lines.some((line) => line.includes("aaaa")), "no value in the diagnostics");
});

// The program's session bus, asked as any program of the session could.
function programBus(...args) {
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: h.programEnvironment().DBUS_SESSION_BUS_ADDRESS };
  return run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    ...args], { env });
}

async function keyringPid() {
  try {
    const { stdout } = await programBus("org.freedesktop.DBus.GetConnectionUnixProcessID",
      "string:org.freedesktop.secrets");
    return Number(stdout.match(/uint32 (\d+)/)[1]);
  } catch {
    return 0;
  }
}

h.scenario("the running program reaches the keyring again after its daemon restarts", async () => {
  assert.deepEqual(await callAll(main, [["secure.set", { key: "across", value: VALUE }]]), [{ value: null }]);
  const daemon = await keyringPid();
  assert.ok(daemon > 0, "the keyring daemon owns its name");
  process.kill(daemon, "SIGTERM");
  const until = Date.now() + 30000;
  while ((await keyringPid()) !== 0) {
    assert.ok(Date.now() < until, "the keyring daemon did not leave the bus");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const startKeyring = new URL("../support/start-keyring.sh", import.meta.url).pathname;
  await run(startKeyring, [], { env: h.programEnvironment() });

  assert.deepEqual(await callAll(main, [
    ["secure.get", { key: "across" }],
    ["secure.delete", { key: "across" }],
    ["secure.get", { key: "across" }],
  ]), [{ value: VALUE }, { value: null }, { value: null }]);
});

h.scenario("a stored secret is there again after the program and its keyring restart", async () => {
  assert.deepEqual(await callAll(main, [["secure.set", { key: "kept", value: VALUE }]]), [{ value: null }]);
  await h.stopProgram();
  const since = h.server.pages.length;
  h.launch();
  main = await h.mainPage({ since, timeout: 30000, what: "the main page after the restart" });
  await ready(main);
  assert.deepEqual(await callAll(main, [["secure.get", { key: "kept" }]]), [{ value: VALUE }]);
});
