// WebDriver automation of the shell: only a build made for it (PLIMO_AUTOMATION) lets
// WebKitWebDriver start a session; every other build leaves the engine's refusal in place.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace plimo::linux_backend {

// Whether this build lets WebDriver drive it. Every web view of such a build is made
// controlled by automation: the engine shows a driver only those.
bool automation_allowed();

// Lets a driver close `window` through its view (WebDriver's "close window" and the end of a
// session), as its user could; the shell otherwise leaves the engine's close requests unanswered.
// Does nothing in a build without automation.
void close_on_driver_request(WebKitWebView* view, GtkWidget* window);

struct AutomationSessions {
  std::string product_name;
  // The version for the driver's capabilities, "major.minor.micro".
  std::string version;
  // UI thread: the view a session's first browsing context gets, or null when none is open.
  std::function<WebKitWebView*()> main_view;
  std::function<void(std::string)> note;
};

// Answers WebDriver sessions on `context` when this build allows automation; does nothing
// otherwise. Before any web view of the context exists.
void serve_automation(WebKitWebContext* context, AutomationSessions sessions);

}  // namespace plimo::linux_backend
