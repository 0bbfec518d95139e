// Runs in the shell's isolated script world of the top-level document only: the one place that
// can post to the native message handler. It takes requests from the page's world as event
// strings, hands them over unchanged and sends the native answer back the same way, reading
// nothing of either but the id in front (see invoke_page.js for the shapes). It carries the
// shell's events into the page the same way.
//
// The page's own scripts cannot reach this world, so what it reads of its document here is the
// document's own word: the address it was loaded from is taken now, at the document's start,
// before any script of the page has run. A document loaded from anywhere but an app address never
// gets the channel, even when it rewrites its address into the app's with the history API.
(function () {
  var admits = __BRIDGE_ADMISSION__;
  var here = location;
  if (!admits(here)) return;
  var loadedFrom = here.href;
  var handler = window.webkit.messageHandlers.plimoInvoke;
  var doc = document;
  var Custom = CustomEvent;
  // The core refuses messages longer than this many bytes (message_bounds::kMaxBytes); a text of
  // more UTF-16 units than that has more UTF-8 bytes still, so it is refused here, before it is
  // copied to the shell's user-interface thread at all.
  var MAX_REQUEST_UNITS = 24 * 1024 * 1024;
  function answer(id, verdict, text) {
    doc.dispatchEvent(new Custom("plimo-invoke-answer", { detail: id + verdict + text }));
  }
  doc.addEventListener("plimo-invoke", function (event) {
    var request = event.detail;
    if (typeof request !== "string") return;
    var space = request.indexOf(" ");
    if (space < 1) return;
    var id = request.slice(0, space);
    event.preventDefault();
    if (request.length > MAX_REQUEST_UNITS) {
      answer(id, " no ", "the message is too large");
      return;
    }
    // Where the document was loaded from, where it is now, and the request as the page wrote it.
    handler.postMessage([loadedFrom, here.href, request]).then(
      function (reply) {
        if (typeof reply === "string") {
          answer(id, " ok ", reply);
        } else {
          answer(id, " no ", "the shell gave no answer");
        }
      },
      function (error) {
        var message = error !== null && typeof error === "object" && "message" in error
            ? error.message : error;
        answer(id, " no ", String(message));
      });
  });
  // The shell evaluates calls of this in this world to hand the page an event. The address is
  // judged again at that moment: the page may have moved it out of the app since.
  window.plimoRelayEvent = function (text) {
    if (typeof text !== "string" || !admits(here)) return;
    doc.dispatchEvent(new Custom("plimo-invoke-event", { detail: text }));
  };
})();
