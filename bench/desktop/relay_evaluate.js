// A relay shaped like the shell's (isolated world, top document only, events carrying JSON text)
// but over the other WebKit mechanism: a plain script message, answered by the native side
// evaluating __benchRelayAnswer in this world. It measures what that relay would cost.
(function () {
  var handler = window.webkit.messageHandlers.benchEval;
  var doc = document;
  var Custom = CustomEvent;
  var waiting = Object.create(null);
  var last = 0;
  window.__benchRelayAnswer = function (key, ok, text) {
    if (!(key in waiting)) return;
    var id = waiting[key];
    delete waiting[key];
    doc.dispatchEvent(new Custom("bench-eval-invoke-answer", { detail: id + (ok ? " ok " : " no ") + text }));
  };
  doc.addEventListener("bench-eval-invoke", function (event) {
    var request = event.detail;
    if (typeof request !== "string") return;
    var space = request.indexOf(" ");
    if (space < 1) return;
    var id = request.slice(0, space);
    event.preventDefault();
    var key = ++last;
    waiting[key] = id;
    handler.postMessage(key + " " + request);
  });
})();
