// Runs in the shell's isolated script world of the top-level document only: the one place that
// can post to the native message handler. It takes requests from the page's world as event
// strings, hands them over unchanged and sends the native answer back the same way.
(function () {
  var handler = window.webkit.messageHandlers.plimoInvoke;
  var doc = document;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var Custom = CustomEvent;
  function answer(id, body) {
    body.id = id;
    doc.dispatchEvent(new Custom("plimo-invoke-answer", { detail: stringify(body) }));
  }
  doc.addEventListener("plimo-invoke", function (event) {
    var request = event.detail;
    if (typeof request !== "string") return;
    var id;
    try {
      id = parse(request).id;
    } catch (e) {
      return;
    }
    event.preventDefault();
    handler.postMessage(request).then(
      function (reply) {
        if (typeof reply === "string") {
          answer(id, { ok: true, reply: reply });
        } else {
          answer(id, { ok: false, error: "the shell gave no answer" });
        }
      },
      function (error) {
        var message = error !== null && typeof error === "object" && "message" in error
            ? error.message : error;
        answer(id, { ok: false, error: String(message) });
      });
  });
})();
