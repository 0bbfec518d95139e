// The web-process end of the invoke channel, loaded by WebKit into every web process the program
// starts. Each new document of a page's main frame gets, in the page's own script world, a native
// post(text, id, receive) that sends the text to the program as a user message of that page and
// hands the program's reply to receive(id, resolved, text). Frames never get it: their documents are not the window's.
//
// What the message says about its sender is taken here, in the web process, where the page cannot
// reach it: the address the document was loaded from, fixed when its window object is made, and
// the page's current address at the moment it sends. The program judges the caller by those.
// Whether the document may keep the function at all is decided by the page's end of the channel,
// which takes it (or throws it away) before the page's own scripts run.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "platform/linux/invoke_protocol.hpp"

namespace {

namespace protocol = plimo::linux_backend::invoke_protocol;

// One document's post function: the page it belongs to, found again by id at each call since the
// function may outlive the page, and where the document was loaded from.
struct Document {
  WebKitWebExtension* extension;
  guint64 page_id;
  std::string loaded_from;
};

// One request on its way: the page end's receiver, held until the answer is handed to it, and the
// page end's number for the request.
struct Pending {
  JSCValue* receive;
  double id;
};

// The answer goes to the page end's receiver as (id, resolved, text), which settles a promise of
// the page end's own. One made through the engine's object API (its resolve and reject wrapped as
// objects, its executor called back from the engine) cost the web process's main thread, the
// thread that bounds calls in flight, a few microseconds more per call.
void answer(Pending* pending, bool resolved, const char* text) {
  JSCValue* result = jsc_value_function_call(pending->receive, G_TYPE_DOUBLE, pending->id, G_TYPE_BOOLEAN,
                                             resolved ? TRUE : FALSE, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(pending->receive);
  delete pending;
}

void on_answer(GObject* page, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr);
  GVariant* parameters = reply != nullptr ? webkit_user_message_get_parameters(reply) : nullptr;
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(protocol::kAnswerType))) {
    gboolean resolved = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &resolved, &text);
    answer(pending, resolved != FALSE, text);
  } else {
    // The view took no message (it is going away) or answered something else.
    answer(pending, false, "the shell gave no answer");
  }
  if (reply != nullptr) g_object_unref(reply);
}

// post(text, id, receive): sends the text; the answer comes later, or at once when it cannot go.
void post(JSCValue* text, double id, JSCValue* receive, gpointer data) {
  auto* document = static_cast<Document*>(data);
  // Only the page's end calls this, always with a receiver; without one nobody could be told.
  if (!jsc_value_is_function(receive)) return;
  auto* pending = new Pending{JSC_VALUE(g_object_ref(receive)), id};
  if (!jsc_value_is_string(text)) {
    answer(pending, false, "the invoke message cannot be read");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(document->extension, document->page_id);
  if (page == nullptr) {
    answer(pending, false, "the shell gave no answer");
    return;
  }
  // Taken as it is, not copied again: a request may be megabytes long.
  char* bytes = jsc_value_to_string(text);
  const char* now = webkit_web_page_get_uri(page);
  GVariant* parameters =
      g_variant_new("(ss@ay)", document->loaded_from.c_str(), now != nullptr ? now : "",
                    g_variant_new_from_data(G_VARIANT_TYPE_BYTESTRING, bytes, std::strlen(bytes), TRUE, g_free, bytes));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(protocol::kRequestName, parameters), nullptr,
                                       on_answer, pending);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  auto* document = new Document{WEBKIT_WEB_EXTENSION(data), webkit_web_page_get_id(page), uri != nullptr ? uri : ""};
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(
      context, protocol::kPostGlobal, G_CALLBACK(post), document, [](gpointer d) { delete static_cast<Document*>(d); },
      G_TYPE_NONE, 3, JSC_TYPE_VALUE, G_TYPE_DOUBLE, JSC_TYPE_VALUE);
  jsc_context_set_value(context, protocol::kPostGlobal, function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

// The page's own world only: the shell's isolated world and every other never see the function.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   extension);
}
