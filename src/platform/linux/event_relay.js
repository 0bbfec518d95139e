// Runs in the shell's isolated script world of the top-level document only, and carries the
// shell's events into the page as event strings (see invoke_page.js for who takes them). The
// page's own scripts cannot reach this world, so the address it judges here is the document's own
// word: a document loaded from anywhere but an app address gets no events, even when it rewrites
// its address into the app's with the history API, and one that has moved out of the app since
// gets none while it is there.
(function () {
  var admits = __BRIDGE_ADMISSION__;
  var here = location;
  if (!admits(here)) return;
  var doc = document;
  var Custom = CustomEvent;
  // The shell evaluates calls of this in this world to hand the page an event. The address is
  // judged again at that moment: the page may have moved it out of the app since.
  window.plimoRelayEvent = function (text) {
    if (typeof text !== "string" || !admits(here)) return;
    doc.dispatchEvent(new Custom("plimo-invoke-event", { detail: text }));
  };
})();
