// Runs the two halves of the invoke channel as the shell injects them: the page's function in one
// script world and the relay in another, joined only by the events of one shared document, with a
// fake message handler standing in for the native side.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const here = new URL(".", import.meta.url);
const pageSource = readFileSync(new URL("../../../src/platform/linux/invoke_page.js", here), "utf8");
const relaySource = readFileSync(new URL("../../../src/platform/linux/invoke_relay.js", here), "utf8");

// The page's CustomEvent: an Event that carries the `detail` it was made with. Node.js has none
// before version 19, and the worlds get this one on every version alike.
class CustomEvent extends Event {
  #detail;
  constructor(type, options = {}) {
    super(type, options);
    this.#detail = options.detail ?? null;
  }
  get detail() {
    return this.#detail;
  }
}

const APP = "https://plimo.example/app";
// The window's bridge admission as the shell hands it to the backend: the app's addresses.
const ADMISSION = 'function (l) { var p = l.pathname; return l.origin === "https://plimo.example" && ' +
  '(p === "/app" || p.indexOf("/app/") === 0); }';

// The document's address, shared by both worlds; `moveTo` is what history.replaceState does.
function documentAt(href) {
  const location = {
    moveTo(to) { const u = new URL(to); this.href = u.href; this.origin = u.origin; this.pathname = u.pathname; },
  };
  location.moveTo(href);
  return location;
}

// `answer(message)` is what the native handler does with each message ([loaded from, now, text]):
// return a reply string, throw to reject, or return a promise of either.
function channel({ relay = true, answer = () => "null", at = APP } = {}) {
  const document = new EventTarget();
  const location = documentAt(at);
  const posted = [];
  let world = null;
  if (relay) {
    const handler = {
      postMessage(message) {
        posted.push(message);
        return new Promise((resolve) => resolve(answer(message[2], message)));
      },
    };
    world = vm.createContext({ document, location, CustomEvent, window: { webkit: { messageHandlers: { plimoInvoke: handler } } } });
    world.window.location = location;
    vm.runInContext(relaySource.replace("__BRIDGE_ADMISSION__", ADMISSION), world);
  }
  const page = vm.createContext({ document, location, CustomEvent });
  // The bridge script uses the source exactly like this: as the right-hand side of a statement.
  vm.runInContext(`var invoke = ${pageSource};`, page);
  const events = [];
  page.invoke.listen((m) => events.push(m));
  // What the shell evaluates in the relay's world to hand the page an event.
  const deliver = (text) => vm.runInContext(`window.plimoRelayEvent && window.plimoRelayEvent(${JSON.stringify(text)})`, world);
  return { invoke: page.invoke, posted, document, location, events, deliver, world };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The native side reads a request as "<id> <command> <arguments>"; this splits it the same way.
function request(message) {
  const text = typeof message === "string" ? message : message[2];
  const [, id, command, args] = /^([^ ]+) ([^ ]+) (.*)$/s.exec(text);
  return { id, command, args };
}

test("a call carries the command and the arguments as JSON text and resolves with the parsed reply", { timeout: 5000 }, async () => {
  const { invoke, posted } = channel({ answer: () => '{"id":1,"kind":"reply","ok":true,"value":["中文 ok ",2]}' });
  const reply = await invoke("shell_call", { msg: { id: 1, method: "shell.ready", text: "中文\u2028 no " } });
  assert.equal(JSON.stringify(reply), '{"id":1,"kind":"reply","ok":true,"value":["中文 ok ",2]}');
  assert.equal(posted.length, 1);
  assert.equal(request(posted[0]).command, "shell_call");
  assert.equal(request(posted[0]).args, '{"msg":{"id":1,"method":"shell.ready","text":"中文\u2028 no "}}');
});

test("answers that come back out of order reach their own calls", { timeout: 5000 }, async () => {
  const waiting = [];
  const { invoke } = channel({
    answer: (text) => new Promise((resolve) => waiting.push({ text, resolve })),
  });
  const calls = [1, 2, 3].map((n) => invoke("shell_call", { msg: { id: n } }));
  await settle();
  assert.equal(waiting.length, 3);
  for (const w of [...waiting].reverse()) {
    const n = JSON.parse(request(w.text).args).msg.id;
    w.resolve(JSON.stringify({ n }));
  }
  assert.deepEqual((await Promise.all(calls)).map((r) => r.n), [1, 2, 3]);
});

test("failures reject the page's promise with a plain message", { timeout: 5000 }, async () => {
  const cases = [
    ["native refusal", { answer: () => { throw new Error("shell_call not allowed on this page"); } }, { msg: {} }, /^shell_call not allowed on this page$/],
    ["reply that is not text", { answer: () => 42 }, { msg: {} }, /^the shell gave no answer$/],
    ["reply that is not JSON", { answer: () => "{oops" }, { msg: {} }, /^the reply cannot be read$/],
    ["refusal with spaces", { answer: () => { throw new Error(" no  ok "); } }, { msg: {} }, /^ no  ok $/],
    ["no relay in this document", { relay: false }, { msg: {} }, /^the shell channel is not available$/],
  ];
  for (const [name, setup, args, expected] of cases) {
    const { invoke } = channel(setup);
    await assert.rejects(invoke("shell_call", args), (e) => typeof e === "string" && expected.test(e), name);
  }
});

test("a message too long for the shell is refused without crossing to it", { timeout: 20000 }, async () => {
  const { invoke, posted } = channel();
  // The request adds its id and command to the arguments' text: this one ends just past the bound.
  const past = 24 * 1024 * 1024 - '1 shell_call {"s":""}'.length + 1;
  await assert.rejects(invoke("shell_call", { s: "x".repeat(past) }), (e) => e === "the message is too large");
  assert.equal(posted.length, 0);
  await invoke("shell_call", { s: "x".repeat(past - 1) });
  assert.equal(posted.length, 1, "one unit less crosses");
});

test("arguments that JSON cannot carry are refused before anything is posted", { timeout: 5000 }, async () => {
  const cyclic = {};
  cyclic.self = cyclic;
  for (const [name, args] of [["cyclic", cyclic], ["BigInt", { n: 1n }], ["undefined", undefined]]) {
    const { invoke, posted } = channel();
    await assert.rejects(invoke("shell_call", args), name);
    assert.equal(posted.length, 0, name);
  }
});

test("stray events on the document neither reach the handler nor settle a call", { timeout: 5000 }, async () => {
  let release;
  const { invoke, posted, document } = channel({ answer: () => new Promise((r) => { release = r; }) });
  const call = invoke("shell_call", { msg: { id: 7 } });
  await settle();
  const id = Number(request(posted[0]).id);
  // Objects never cross script worlds, so the relay takes strings only; answers need a known id.
  document.dispatchEvent(new CustomEvent("plimo-invoke", { detail: { id: 99, command: "shell_call", args: "{}" } }));
  document.dispatchEvent(new CustomEvent("plimo-invoke", { detail: "no-space-at-all" }));
  document.dispatchEvent(new CustomEvent("plimo-invoke", { detail: " shell_call {}" }));
  document.dispatchEvent(new CustomEvent("plimo-invoke-answer", { detail: `${id + 1} ok 1` }));
  document.dispatchEvent(new CustomEvent("plimo-invoke-answer", { detail: `${id}0 ok 1` }));
  document.dispatchEvent(new CustomEvent("plimo-invoke-answer", { detail: { id, ok: true, reply: "1" } }));
  document.dispatchEvent(new CustomEvent("plimo-invoke-answer", { detail: `${id}` }));
  let settled = false;
  call.then(() => { settled = true; }, () => { settled = true; });
  await settle();
  assert.equal(posted.length, 1);
  assert.equal(settled, false);
  release('"done"');
  assert.equal(await call, "done");
});

test("only a document loaded from an app address gets the channel, whatever address it gives itself later", { timeout: 5000 }, async () => {
  for (const at of ["https://plimo.example/pricing", "https://plimo.example/apple", "https://plimo.example:8443/app",
    "plimo-app://localhost/index.html"]) {
    const { invoke, posted, location, events, deliver } = channel({ at });
    location.moveTo(`${APP}/x`);
    await assert.rejects(invoke("shell_call", { msg: {} }), (e) => e === "the shell channel is not available", at);
    deliver('{"kind":"event","type":"t","data":1}');
    assert.deepEqual([posted.length, events.length], [0, 0], at);
  }
});

test("every message says where its document was loaded from and where it is now", { timeout: 5000 }, async () => {
  const { invoke, posted, location } = channel({ at: `${APP}/doc?q=1` });
  await invoke("shell_call", { msg: {} });
  location.moveTo(`${APP}/other#/r`);
  await invoke("shell_call", { msg: {} });
  location.moveTo("https://plimo.example/pricing");
  await invoke("shell_call", { msg: {} });
  assert.deepEqual(posted.map((m) => [m[0], m[1]]), [
    [`${APP}/doc?q=1`, `${APP}/doc?q=1`],
    [`${APP}/doc?q=1`, `${APP}/other#/r`],
    [`${APP}/doc?q=1`, "https://plimo.example/pricing"],
  ]);
});

test("events reach the page's receiver while its address is the app's", { timeout: 5000 }, async () => {
  const { events, deliver, location, document, world } = channel();
  deliver('{"data":{"n":"中文\u2028"},"kind":"event","type":"a"}');
  deliver("not json");
  // Objects never cross script worlds: only text is taken.
  vm.runInContext("window.plimoRelayEvent({ kind: 'event', type: 'object' })", world);
  document.dispatchEvent(new CustomEvent("plimo-invoke-event", { detail: { kind: "event" } }));
  location.moveTo("https://plimo.example/pricing");
  deliver('{"data":2,"kind":"event","type":"b"}');
  location.moveTo(`${APP}/back`);
  deliver('{"data":3,"kind":"event","type":"c"}');
  assert.deepEqual(events.map((e) => e.type), ["a", "c"]);
  assert.equal(events[0].data.n, "中文\u2028");
});
