// Notifications in the real program: shown through the session's notification server (the tests'
// own, which records what it is asked) under the program's identity and icon, replaced under the
// same tag, and a click on one brings the hidden main window back and reaches the page.
import { before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";

import { config, useHarness, until } from "./support/harness.mjs";

const run = promisify(execFile);

let main;
const h = useHarness("notifications", { before, after }, async (h) => {
  main = await h.startWithReadyMain();
});

function call(method, args) {
  return main.run((E2E, { method, args }) => E2E.call(method, args), { method, args });
}

async function mainWindowId() {
  return until(async () => {
    const ids = await h.windowsTitled("Plimo");
    return ids.length === 1 ? ids[0] : undefined;
  }, { what: "one shown window titled Plimo" });
}

// Hides the main window behind the program's back (h.hideWindow: the test display cannot minimize
// it, and closing it ends a program without a tray), clicks the notification shown last
// and returns the page's "notification.open" event numbered `nth` (from 1).
async function clickWhileHidden(nth) {
  const id = await mainWindowId();
  await h.hideWindow(id);
  await until(async () => !(await h.windowsTitled("Plimo")).includes(id), { what: "the main window out of sight" });
  await h.clickNotification();
  const events = await main.run(async (E2E, nth) => {
    const opened = () => E2E.received.filter((m) => m.kind === "event" && m.type === "notification.open");
    await E2E.waitFor(() => opened().length >= nth, 20000, "notification.open");
    return opened();
  }, nth, { timeout: 25000 });
  await until(async () => (await h.windowsTitled("Plimo")).includes(id), { what: "the main window shown again" });
  return events[nth - 1];
}

h.scenario("the page may notify: both permission methods answer granted", async () => {
  for (const method of ["notification.permission", "notification.request"]) {
    const reply = await call(method, {});
    assert.deepEqual([reply.ok, reply.value], [true, "granted"], `${method}: ${JSON.stringify(reply)}`);
  }
});

h.scenario("a notification carries its text as written, the identity and icon, and a click brings its data back", async () => {
  const reply = await call("notification.show", {
    tag: "chat-42", title: "<b>Tom & \"Jerry\"</b>", body: "a < b & c > d", data: { id: 5, 名: "通知" },
  });
  assert.deepEqual([reply.ok, reply.value], [true, null], JSON.stringify(reply));

  const [sent] = h.notifications().filter((c) => c.method === "Notify");
  assert.equal(sent.app_name, "Plimo");
  assert.equal(sent.summary, "<b>Tom & \"Jerry\"</b>");
  assert.equal(sent.body, "a &lt; b &amp; c &gt; d", "the server reads the body as markup");
  assert.equal(sent.replaces_id, 0);
  assert.deepEqual(sent.actions.slice(0, 1), ["default"]);
  const icon = join(h.dirs.data, config.appId, "toast-icon.png");
  assert.deepEqual(sent.hints, { "desktop-entry": config.appId, "image-path": icon, "suppress-sound": true });
  assert.deepEqual([...readFileSync(icon).subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.ok(h.diagTexts().includes("notify: 登记 AUMID，图标 有"), JSON.stringify(h.diagTexts()));

  const event = await clickWhileHidden(1);
  assert.deepEqual(event.data, { data: { id: 5, 名: "通知" } });
});

h.scenario("a second notification under the same tag replaces the first; without data the click brings {}", async () => {
  const first = h.notifications().filter((c) => c.method === "Notify")[0];
  const reply = await call("notification.show", { tag: "chat-42", title: "again", sound: true });
  assert.deepEqual([reply.ok, reply.value], [true, null], JSON.stringify(reply));
  const sent = h.notifications().filter((c) => c.method === "Notify");
  assert.equal(sent.length, 2);
  assert.equal(sent[1].replaces_id, first.id);
  assert.equal(sent[1].body, "");
  assert.equal(sent[1].hints["suppress-sound"], false);

  const event = await clickWhileHidden(2);
  assert.deepEqual(event.data, { data: {} });
});

async function serverPid() {
  try {
    const { stdout } = await run("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus",
      "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
      "string:org.freedesktop.Notifications"], { env: h.programEnvironment() });
    return Number(stdout.match(/uint32 (\d+)/)[1]);
  } catch {
    return 0;
  }
}

// The new server counts from 1 again, so its first id is one the program has already seen; the
// new notification's tag sorts before the old one's, where a click once found the old one's data.
h.scenario("after the notification server restarts, a click brings the new notification's data and the old tag replaces nothing", async () => {
  const old = await serverPid();
  assert.ok(old > 0, "the notification server owns its name");
  process.kill(old, "SIGTERM");
  await until(async () => (await serverPid()) === 0 || undefined, { timeout: 30000, what: "the old server gone from the bus" });
  const server = h.startHelper("PLIMO_E2E_NOTIFICATION_SERVER", {
    onProgramBus: true, args: ["--record", h.notificationsFile, "--caps", "body,body-markup,actions"],
  });
  await server.line((line) => line === "ready", { timeout: 30000, what: "the new server ready" });

  const before = h.notifications().filter((c) => c.method === "Notify");
  let reply = await call("notification.show", { tag: "a-new", title: "new", data: { fresh: true } });
  assert.deepEqual([reply.ok, reply.value], [true, null], JSON.stringify(reply));
  const shown = h.notifications().filter((c) => c.method === "Notify").at(-1);
  assert.equal(shown.id, before.at(-1).id, "the new server gave an id the old one had given");

  const event = await clickWhileHidden(3);
  assert.deepEqual(event.data, { data: { fresh: true } });

  reply = await call("notification.show", { tag: "chat-42", title: "old tag again" });
  assert.deepEqual([reply.ok, reply.value], [true, null], JSON.stringify(reply));
  const again = h.notifications().filter((c) => c.method === "Notify").at(-1);
  assert.equal(again.replaces_id, 0);
  assert.notEqual(again.id, shown.id);
});
