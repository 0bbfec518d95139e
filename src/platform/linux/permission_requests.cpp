/*
 * Carries a page's permission request from the engine's signal to a single allow or deny. The
 * signal handler wraps the request in a shared Pending, the core's hook judges its kinds one by
 * one, and the kinds it leaves open go to the user in one question. Each step runs on the UI
 * thread and holds the Pending, so the request lives on after the signal has returned. A window
 * that goes away in between means denial.
 */
#include "platform/linux/permission_requests.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/linux/glib/glib_ptr.hpp"
#include "platform/linux/linux_window.hpp"
#include "platform/linux/ui_thread.hpp"

namespace plimo::linux_backend {
namespace {

using platform::PermissionKind;
using platform::PermissionRoute;

// The window is held weakly, so a connected signal doesn't keep it alive.
struct Watch {
  std::weak_ptr<LinuxWindow> window;
  PermissionPrompts* prompts;
};

// One request on its way through the hook, one kind after the other, then maybe to the user.
struct Pending {
  // Own reference, kept until the answer is given; empty afterwards, which marks the request as
  // settled.
  GObjectPtr<WebKitPermissionRequest> request;
  std::vector<PermissionKind> kinds;
  std::size_t judged = 0;
  std::vector<PermissionKind> for_the_user;
  std::string loaded_from;
  std::string address_now;
  std::weak_ptr<LinuxWindow> window;
  PermissionPrompts* prompts;
};

std::vector<PermissionKind> kinds_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Tested before camera and microphone, so that screen capture is never judged as either of
    // them.
    if (webkit_user_media_permission_is_for_display_device(media)) return {PermissionKind::Other};
    std::vector<PermissionKind> kinds;
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
    if (kinds.empty()) kinds.push_back(PermissionKind::Other);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::Geolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::Notifications};
  return {PermissionKind::Other};
}

// Only the first answer counts; later calls find no request and do nothing.
void settle(const std::shared_ptr<Pending>& pending, bool allow) {
  if (!pending->request) return;
  if (allow) webkit_permission_request_allow(pending->request.get());
  else webkit_permission_request_deny(pending->request.get());
  pending->request.reset();
}

// Judges one kind per call and is called again from the hook's answer. With camera allowed and
// microphone left to the user, the third call finds judged at 2 and asks about the microphone
// alone; that answer then decides the whole request.
void judge_next(const std::shared_ptr<Pending>& pending) {
  auto window = pending->window.lock();
  // Checked anew at each step, since the window may have closed while the hook was deciding.
  if (!window || window->gtk_window() == nullptr) return settle(pending, false);
  if (pending->judged == pending->kinds.size()) {
    if (pending->for_the_user.empty()) return settle(pending, true);
    pending->prompts->ask(window->gtk_window(), pending->for_the_user,
                          [pending](bool allowed) { settle(pending, allowed); });
    return;
  }
  // Advanced before the hook is called, so the next round takes the following kind.
  const PermissionKind kind = pending->kinds[pending->judged++];
  try {
    window->hooks().permission(pending->loaded_from, pending->address_now, kind, [pending, kind](PermissionRoute route) {
      // The hook may answer from another thread; the engine's objects are the UI thread's.
      UiThread::post([pending, kind, route] {
        // One refusal settles the whole request; the remaining kinds are not judged.
        if (route == PermissionRoute::Deny) return settle(pending, false);
        if (route == PermissionRoute::AskUser) pending->for_the_user.push_back(kind);
        judge_next(pending);
      });
    });
  } catch (...) {
    // Core code called from a GLib signal: nothing may cross the C frames.
    settle(pending, false);
  }
}

// Always handled here: left to the engine, a request would be denied anyway, but a prompt of its
// own must never appear.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  const auto* watch = static_cast<const Watch*>(data);
  auto window = watch->window.lock();
  auto loaded_from = window ? window->page_url() : nullptr;
  const char* address_now = webkit_web_view_get_uri(view);
  // Without a window, a hook or both addresses there is nothing to judge by, so the request is
  // denied at once.
  if (!window || !window->hooks().permission || !loaded_from || address_now == nullptr) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto pending = std::make_shared<Pending>(Pending{
      .request = GObjectPtr<WebKitPermissionRequest>(WEBKIT_PERMISSION_REQUEST(g_object_ref(request))),
      .kinds = kinds_of(request),
      .loaded_from = *loaded_from,
      .address_now = address_now,
      .window = watch->window,
      .prompts = watch->prompts,
  });
  judge_next(pending);
  return TRUE;
}

}  // namespace

void watch_permission_requests(LinuxWindow& window, PermissionPrompts& prompts) {
  WebKitWebView* view = window.web_view();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  // The Watch belongs to the signal connection and is deleted with it.
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request),
                        new Watch{window.weak_from_this(), &prompts},
                        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

}  // namespace plimo::linux_backend
