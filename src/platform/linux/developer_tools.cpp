#include "platform/linux/developer_tools.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "base/embedded_bytes.hpp"
#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/window_keys.hpp"

namespace plimo::embedded {
extern const unsigned char developer_console_js[];
extern const std::size_t developer_console_js_size;
}  // namespace plimo::embedded

namespace plimo::linux_backend {
namespace {

// A handler of the page's own world: WebKitGTK 4.1 has no signal for console messages, and a
// script of an isolated world sees another console than the page's. The page can post here too,
// which gets it nothing but a line on standard error.
constexpr const char* kConsoleHandler = "plimoDeveloperConsole";
// A page logging in a loop must not fill the terminal with megabytes per call.
constexpr std::size_t kMaxConsoleText = 16 * 1024;

struct ConsoleSink {
  std::ostream* out;
  std::string label;
};

std::string string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "";
}

// The 4.1 API hands a plain handler's message over as a JavaScript result.
void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  const auto* sink = static_cast<const ConsoleSink*>(data);
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  std::string level = string_property(message, "level");
  std::string text = string_property(message, "text");
  if (text.size() > kMaxConsoleText) {
    text.resize(kMaxConsoleText);
    text += "…";
  }
  *sink->out << "console " << sink->label << " " << (level.empty() ? "log" : level) << ": " << text << std::endl;
}

void show_console_of_page(WebKitWebView* view, std::ostream& out, const std::string& label) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  g_signal_connect_data(manager, (std::string("script-message-received::") + kConsoleHandler).c_str(),
                        G_CALLBACK(on_console_message), new ConsoleSink{&out, label},
                        [](gpointer data, GClosure*) { delete static_cast<ConsoleSink*>(data); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(manager, kConsoleHandler);
  const std::string source(embedded::view(embedded::developer_console_js, embedded::developer_console_js_size));
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// On the toplevel rather than the view: keys reach the window first, also while the page has
// not taken the focus.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer view) {
  if (window_key(event->keyval, static_cast<GdkModifierType>(event->state)) != WindowKey::Inspect) return FALSE;
  webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(view)));
  return TRUE;
}

}  // namespace

ViewPreparation developer_tools(std::ostream& console_out) {
  return [&console_out](GtkWindow* window, WebKitWebView* view, const std::string& label) {
    // Also what puts "Inspect Element" into the context menu.
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
    show_console_of_page(view, console_out, label);
  };
}

}  // namespace plimo::linux_backend
