#include "platform/linux/automation.hpp"

#include <cstdio>
#include <memory>

namespace plimo::linux_backend {
namespace {

#ifdef PLIMO_AUTOMATION
constexpr bool kAllowed = true;
#else
constexpr bool kAllowed = false;
#endif

struct Sessions {
  AutomationSessions spec;
  // A session gets the main window once; the shell opens other windows only when its page asks,
  // so a driver's "new window" is refused rather than given a window the page never opened.
  bool main_given = false;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* sessions = static_cast<Sessions*>(data);
  if (sessions->main_given) {
    sessions->spec.note("shell: 自动化会话要新窗口，未给");
    return nullptr;
  }
  WebKitWebView* view = sessions->spec.main_view ? sessions->spec.main_view() : nullptr;
  if (view != nullptr) sessions->main_given = true;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* sessions = static_cast<Sessions*>(data);
  // A later session (the driver's --replace-on-new-session) starts from the main window again.
  sessions->main_given = false;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, sessions->spec.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  if (std::sscanf(sessions->spec.version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
    webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                        static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), sessions);
  sessions->spec.note(std::string("shell: 自动化会话开始 ") + webkit_automation_session_get_id(session));
}

}  // namespace

bool automation_allowed() { return kAllowed; }

void close_on_driver_request(WebKitWebView* view, GtkWidget* window) {
  // A driver ends its session by closing every window and asking again until none is left: a
  // window that stays open keeps it asking for ever. Tied to the window, so the handler goes
  // with it.
  if constexpr (kAllowed)
    g_signal_connect_object(view, "close", G_CALLBACK(gtk_widget_destroy), window, G_CONNECT_SWAPPED);
}

void serve_automation(WebKitWebContext* context, AutomationSessions sessions) {
  // Discarded, not merely skipped, in a build without automation: the program then does not even
  // import the engine's switch, which is how the package check tells the builds apart.
  if constexpr (kAllowed) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // Lives as long as the context, which lives as long as the process.
    auto* state = new Sessions{std::move(sessions)};
    g_object_set_data_full(G_OBJECT(context), "plimo-automation", state,
                           [](gpointer data) { delete static_cast<Sessions*>(data); });
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), state);
  } else {
    (void)context;
    (void)sessions;
  }
}

}  // namespace plimo::linux_backend
