// A small client over the Plimo desktop shell's bridge (`window.__plimoShell`): calls that return
// promises, event subscriptions, and the page's receiver and pending queue taken care of.
// Types: plimo-client.d.ts and plimo-bridge.d.ts. No dependencies; an ES module.
//
//   import { connect } from "./plimo-client.js";
//   const plimo = connect();            // null outside the shell
//   plimo.on("cache.fetch.done", (entry) => { img.src = entry.src; });
//   await plimo.call("cache.fetch", { ns: "img", key: "a", id: "a", url: "https://…" });

// The one receiver of a page lives on its window under this key, so a second copy of this module
// (a bundle loaded twice, a hot reload of the app's code) joins it instead of replacing it.
const HUB = Symbol.for("plimo.client.hub");
// Events that find no listener wait for the first listener of their type, up to this many.
const BACKLOG_LIMIT = 256;

export class BridgeError extends Error {
  constructor(method, error) {
    super(error && typeof error.message === "string" ? error.message : String(error));
    this.name = "BridgeError";
    this.method = method;
    this.code = error && error.code;
    this.error = error;
  }
}

function makeHub(win) {
  const hub = {
    nextId: 1,
    waiting: new Map(),
    listeners: new Map(),
    backlog: [],
    readyCall: null,
    // A receiver the page had installed before this one: it keeps everything the hub does not own.
    previous: win.__plimoNative || null,
    receive(message) {
      if (message && message.kind === "reply" && hub.waiting.has(message.id)) {
        const settle = hub.waiting.get(message.id);
        hub.waiting.delete(message.id);
        settle(message);
        return;
      }
      if (message && message.kind === "event") hub.emit(message);
      if (hub.previous && typeof hub.previous.receive === "function") hub.previous.receive(message);
    },
    emit(event) {
      const listeners = hub.listeners.get(event.type);
      if (!listeners || listeners.size === 0) {
        hub.backlog.push(event);
        if (hub.backlog.length > BACKLOG_LIMIT) hub.backlog.shift();
        return;
      }
      for (const listener of Array.from(listeners)) {
        try {
          listener(event.data, event);
        } catch (e) {
          // One listener's fault must not keep the event from the others; the page still hears of it.
          if (typeof win.reportError === "function") win.reportError(e); else setTimeout(() => { throw e; });
        }
      }
    },
  };
  return hub;
}

// The hub of `win`, installed as its receiver with whatever waited in the pending queue taken over.
function hubOf(win) {
  if (win[HUB]) return win[HUB];
  const hub = makeHub(win);
  Object.defineProperty(win, HUB, { value: hub });
  const early = Array.isArray(win.__plimoPending) ? win.__plimoPending : [];
  win.__plimoNative = { receive: hub.receive };
  win.__plimoPending = [];
  for (const message of early) hub.receive(message);
  return hub;
}

// The client of the page's window, or null when the page is not in the shell (or not on the web
// app's addresses). With `autoReady` (the default) the first subscription also says `shell.ready`,
// once the subscriptions made in the same turn are in place, so the events the shell held back
// while the page loaded reach them.
export function connect(options = {}) {
  const win = options.window || globalThis.window || globalThis;
  const shell = win.__plimoShell;
  if (!shell || typeof shell.post !== "function") return null;
  const hub = hubOf(win);
  const autoReady = options.autoReady !== false;

  function send(method, args) {
    return new Promise((resolve) => {
      const id = "plimo-" + hub.nextId++;
      hub.waiting.set(id, resolve);
      shell.post({ id, method, args: args === undefined ? {} : args });
    });
  }

  async function call(method, args) {
    const reply = await send(method, args);
    if (reply.ok) return reply.value;
    throw new BridgeError(method, reply.error);
  }

  function ready() {
    if (!hub.readyCall) hub.readyCall = call("shell.ready");
    return hub.readyCall;
  }

  function on(type, listener) {
    let listeners = hub.listeners.get(type);
    if (!listeners) hub.listeners.set(type, (listeners = new Set()));
    listeners.add(listener);
    const waiting = hub.backlog.filter((event) => event.type === type);
    if (waiting.length > 0) {
      hub.backlog = hub.backlog.filter((event) => event.type !== type);
      for (const event of waiting) hub.emit(event);
    }
    if (autoReady) queueMicrotask(() => { ready().catch(() => {}); });
    return () => listeners.delete(listener);
  }

  function can(method) {
    return method === "shell.ready" || shell.caps.includes(method);
  }

  return { shell, call, send, on, ready, can };
}
