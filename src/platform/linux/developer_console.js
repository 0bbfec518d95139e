// Developer builds only: the page's console goes to the shell's standard error as well. Runs in
// the page's own world before any script of the page, so the console it wraps is the engine's.
// The handler it posts to only prints; it reaches nothing of the bridge.
(function () {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.plimoDeveloperConsole;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);

  function shown(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    try {
      const text = JSON.stringify(value);
      if (text !== undefined) return text;
    } catch (e) {
      // Cycles and BigInts: their plain text below.
    }
    return String(value);
  }
  function send(level, values) {
    try {
      post({ level, text: Array.prototype.map.call(values, shown).join(" ") });
    } catch (e) {
      // A console call must never throw into the page because of us.
    }
  }

  for (const level of ["log", "info", "warn", "error", "debug"]) {
    const original = console[level];
    if (typeof original !== "function") continue;
    console[level] = function (...values) {
      send(level, values);
      return original.apply(this, values);
    };
  }
  window.addEventListener("error", (event) => {
    const where = event.filename ? ` (${event.filename}:${event.lineno}:${event.colno})` : "";
    send("error", [`uncaught ${event.message}${where}`]);
  });
  window.addEventListener("unhandledrejection", (event) => {
    send("error", ["unhandled rejection:", event.reason]);
  });
})();
