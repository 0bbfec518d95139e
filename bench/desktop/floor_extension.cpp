// The floor program's web-process extension: a channel with no relay. When the window object of
// the main frame's page world is cleared for a new document, it gives that document a native
// `__benchExtensionPost(text) -> Promise`, which sends the text to the web view as a user message
// together with the addresses of the document, both taken here in the web process (where it was
// loaded from, where it is now), and settles the promise with the view's reply. Frames never get
// the function, and no script world of the page sees a relay or an event.
//
// Message "bench-post", parameters (loaded from, current address, text); the reply's parameters
// are (true, answer) or (false, why).
#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

struct Document {
  WebKitWebExtension* extension;
  guint64 page_id;
  std::string loaded_from;
};

struct Pending {
  JSCValue* resolve;
  JSCValue* reject;
};

void settle(Pending* pending, bool ok, const char* text) {
  JSCValue* result = jsc_value_function_call(ok ? pending->resolve : pending->reject, G_TYPE_STRING, text, G_TYPE_NONE);
  if (result != nullptr) g_object_unref(result);
  g_object_unref(pending->resolve);
  g_object_unref(pending->reject);
  delete pending;
}

void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  if (reply == nullptr) {
    settle(pending, false, error->message);
    g_error_free(error);
    return;
  }
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    settle(pending, ok, text);
  } else {
    settle(pending, false, "the view gave no answer");
  }
  g_object_unref(reply);
}

struct Call {
  Document* document;
  JSCValue* text;
};

void send(JSCValue* resolve, JSCValue* reject, gpointer data) {
  auto* call = static_cast<Call*>(data);
  auto* pending = new Pending{JSC_VALUE(g_object_ref(resolve)), JSC_VALUE(g_object_ref(reject))};
  WebKitWebPage* page = webkit_web_extension_get_page(call->document->extension, call->document->page_id);
  if (page == nullptr || !jsc_value_is_string(call->text)) {
    settle(pending, false, page == nullptr ? "the page is gone" : "the message is not text");
    return;
  }
  char* text = jsc_value_to_string(call->text);
  const char* now = webkit_web_page_get_uri(page);
  GVariant* parameters = g_variant_new("(ss@s)", call->document->loaded_from.c_str(), now != nullptr ? now : "",
                                       g_variant_new_take_string(text));
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("bench-post", parameters), nullptr, on_reply,
                                       pending);
}

JSCValue* post(JSCValue* text, gpointer data) {
  Call call{static_cast<Document*>(data), text};
  return jsc_value_new_promise(jsc_context_get_current(), send, &call);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const char* uri = webkit_frame_get_uri(frame);
  auto* document = new Document{WEBKIT_WEB_EXTENSION(data), webkit_web_page_get_id(page), uri != nullptr ? uri : ""};
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, webkit_script_world_get_default());
  JSCValue* function = jsc_value_new_function(context, "__benchExtensionPost", G_CALLBACK(post), document,
                                              [](gpointer d) { delete static_cast<Document*>(d); }, JSC_TYPE_VALUE, 1,
                                              JSC_TYPE_VALUE);
  jsc_context_set_value(context, "__benchExtensionPost", function);
  g_object_unref(function);
  g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   extension);
}
