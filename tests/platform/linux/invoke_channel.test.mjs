// Runs the page's end of the invoke channel as the shell injects it, with a fake of the native post
// function the web-process extension gives the top-level document, and the event relay in a script
// world of its own, joined to the page's only by the events of one shared document.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const here = new URL(".", import.meta.url);
const pageSource = readFileSync(new URL("../../../src/platform/linux/invoke_page.js", here), "utf8");
const relaySource = readFileSync(new URL("../../../src/platform/linux/event_relay.js", here), "utf8");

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

// `answer(text)` is what the native side does with each request: return a reply string, throw
// to reject, or return a promise of either.
function channel({ native = true, answer = () => "null", at = APP } = {}) {
  const document = new EventTarget();
  const location = documentAt(at);
  const posted = [];
  const page = vm.createContext({ document, location, CustomEvent });
  page.window = page;
  if (native) {
    // Answers later, as the extension does, through the receiver the request names; it takes
    // the page's own `then` first, as nothing the page changes reaches the extension.
    page.__plimoInvokePost = vm.runInContext("(function (send) { var then = Function.prototype.call.bind(Promise.prototype.then); " +
      "return function (text, id, receive) { then(new Promise(function (resolve) { resolve(send(text)); }), " +
      "function (reply) { receive(id, true, reply); }, function (why) { receive(id, false, String(why)); }); }; })", page)((text) => {
      posted.push(text);
      return answer(text);
    });
  }
  // The bridge script uses the source exactly like this: as the right-hand side of a statement.
  vm.runInContext(`var invoke = ${pageSource};`, page);
  const events = [];
  page.invoke.listen((m) => events.push(m));
  const relay = vm.createContext({ document, location, CustomEvent });
  relay.window = relay;
  vm.runInContext(relaySource.replace("__BRIDGE_ADMISSION__", ADMISSION), relay);
  // What the shell evaluates in the relay's world to hand the page an event.
  const deliver = (text) => vm.runInContext(`window.plimoRelayEvent && window.plimoRelayEvent(${JSON.stringify(text)})`, relay);
  return { invoke: page.invoke, posted, document, location, events, deliver, page, relay };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

// The native side reads a request as "<command> <arguments>"; this splits it the same way.
function request(text) {
  const [, command, args] = /^([^ ]+) (.*)$/s.exec(text);
  return { command, args };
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
    ["native refusal", { answer: () => { throw "shell_call not allowed on this page"; } }, /^shell_call not allowed on this page$/],
    ["reply that is not JSON", { answer: () => "{oops" }, /^the reply cannot be read$/],
    ["no post function in this document", { native: false }, /^the shell channel is not available$/],
  ];
  for (const [name, setup, expected] of cases) {
    const { invoke } = channel(setup);
    await assert.rejects(invoke("shell_call", { msg: {} }), (e) => typeof e === "string" && expected.test(e), name);
  }
});

test("a message too long for the shell is refused without crossing to it", { timeout: 20000 }, async () => {
  const { invoke, posted } = channel();
  // The request adds its command to the arguments' text: this one ends just past the bound.
  const past = 24 * 1024 * 1024 - 'shell_call {"s":""}'.length + 1;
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

test("the post function leaves the window, and what the page changes later does not reach the channel", { timeout: 5000 }, async () => {
  const { invoke, page, posted } = channel({ answer: () => '{"n":1}' });
  assert.equal("__plimoInvokePost" in page, false, "the window no longer holds the post function");
  // Taken before the page spoils it, to read the outcomes from here.
  const then = vm.runInContext("Promise.prototype.then", page);
  const outcome = (promise) => new Promise((resolve) => then.call(promise, (v) => resolve({ v }), (e) => resolve({ e })));
  vm.runInContext("Promise.prototype.then = function () { throw new Error('hijacked then'); };" +
    "Promise.reject = function () { throw new Error('hijacked reject'); };" +
    "JSON.parse = function () { return 'hijacked parse'; }; JSON.stringify = function () { return 'hijacked'; };" +
    // Where a table of the requests on their way could look up its entries.
    "for (var n = 0; n < 8; n++) Object.defineProperty(Object.prototype, n, { configurable: true, set: function () {}, " +
    "get: function () { return { resolve: function () {}, reject: function () {} }; } });", page);
  const answered = await outcome(invoke("shell_call", { a: 1 }));
  assert.deepEqual(JSON.parse(JSON.stringify(answered)), { v: { n: 1 } });
  assert.deepEqual(posted, ['shell_call {"a":1}']);
  const refused = await outcome(invoke("shell_call", { n: 1n }));
  assert.equal(refused.e?.name, "TypeError", String(refused.e));
});

test("events reach the page's receiver while its address is the app's", { timeout: 5000 }, async () => {
  const { events, deliver, location, document, relay } = channel();
  deliver('{"data":{"n":"中文\u2028"},"kind":"event","type":"a"}');
  deliver("not json");
  // Objects never cross script worlds: only text is taken.
  vm.runInContext("window.plimoRelayEvent({ kind: 'event', type: 'object' })", relay);
  document.dispatchEvent(new CustomEvent("plimo-invoke-event", { detail: { kind: "event" } }));
  location.moveTo("https://plimo.example/pricing");
  deliver('{"data":2,"kind":"event","type":"b"}');
  location.moveTo(`${APP}/back`);
  deliver('{"data":3,"kind":"event","type":"c"}');
  assert.deepEqual(events.map((e) => e.type), ["a", "c"]);
  assert.equal(events[0].data.n, "中文\u2028");
});

test("a document loaded from anywhere but an app address gets no events, whatever address it gives itself later", { timeout: 5000 }, async () => {
  for (const at of ["https://plimo.example/pricing", "https://plimo.example/apple", "https://plimo.example:8443/app",
    "plimo-app://localhost/index.html"]) {
    const { events, deliver, location } = channel({ at });
    location.moveTo(`${APP}/x`);
    deliver('{"kind":"event","type":"t","data":1}');
    assert.equal(events.length, 0, at);
  }
});
