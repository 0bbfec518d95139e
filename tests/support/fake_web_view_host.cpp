/*
 * Plays the web view without a real page or event loop. A navigation is recorded and then passes
 * through load(), which sets the current URL and runs the page-load hook; a close request asks the
 * window's event handler first, then goes through the host, which drops the window by label and
 * reports it destroyed. Hooks and handlers run on the calling thread with no mutex held, so they
 * may call back into the window or host. Window creation can be held until run() marks the loop as
 * ended, which lets a test quit in the middle of one.
 */
#include "support/fake_web_view_host.hpp"

namespace plimo::testing {

std::optional<std::string> FakeWindow::current_url() {
  std::lock_guard lock(mutex_);
  return url_;
}

void FakeWindow::deliver_to_page(std::string message_json) {
  // Runs before the lock is taken, so the hook may call delivered(), which does not yet hold this
  // message.
  if (before_delivery) before_delivery(message_json);
  std::lock_guard lock(mutex_);
  delivered_.push_back(std::move(message_json));
}

bool FakeWindow::navigate(const std::string& url) {
  {
    // Released before load(), which takes the same mutex again in set_url().
    std::lock_guard lock(mutex_);
    navigations_.push_back(url);
  }
  if (!loads_commit) return true;
  // One step only: with a to b and b to c in the table, navigating to a loads b, while
  // navigations() still lists a.
  auto redirect = redirects.find(url);
  load(redirect == redirects.end() ? url : redirect->second);
  return true;
}

bool FakeWindow::navigate_to_start_page(const std::string& fragment) {
  // The fragment is part of the address looked up in `redirects`; an empty one adds no "#".
  return navigate(std::string(kStartPage) + (fragment.empty() ? "" : "#" + fragment));
}

bool FakeWindow::replace_page_process(const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    ++replaced_processes_;
  }
  // Also counts as an ordinary navigation, so the address shows up in navigations() too.
  return navigate(url);
}

int FakeWindow::replaced_processes() const {
  std::lock_guard lock(mutex_);
  return replaced_processes_;
}

bool FakeWindow::unminimize() { return true; }

bool FakeWindow::set_focus() {
  std::lock_guard lock(mutex_);
  // Counted even when `fail_focus` makes the call report failure.
  ++focused_;
  return !fail_focus;
}

int FakeWindow::focused() const {
  std::lock_guard lock(mutex_);
  return focused_;
}

std::vector<std::string> FakeWindow::navigations() const {
  std::lock_guard lock(mutex_);
  return navigations_;
}

bool FakeWindow::set_inner_size(platform::LogicalSize size) {
  std::lock_guard lock(mutex_);
  resized_to_ = size;
  return true;
}

bool FakeWindow::set_min_inner_size(platform::LogicalSize size) {
  std::lock_guard lock(mutex_);
  minimum_set_ = size;
  return true;
}

bool FakeWindow::center() {
  std::lock_guard lock(mutex_);
  ++centred_;
  return true;
}

bool FakeWindow::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  return true;
}

bool FakeWindow::hide() {
  std::lock_guard lock(mutex_);
  visible_ = false;
  return true;
}

bool FakeWindow::request_close() {
  // Without a handler, or when it returns false, the window is destroyed; the request itself
  // succeeds either way.
  bool kept = spec_.on_event && spec_.on_event(*this, platform::WindowEvent::CloseRequested);
  if (!kept) destroy_(label());
  return true;
}

void FakeWindow::set_url(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  url_ = std::move(url);
}

void FakeWindow::load(const std::string& url) {
  // Set first, so a hook that reads current_url() sees the new address.
  set_url(url);
  if (spec_.hooks.page_load) spec_.hooks.page_load(*this, url, platform::LoadPhase::Committed);
}

std::vector<std::string> FakeWindow::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

std::vector<nlohmann::json> FakeWindow::events() const {
  std::vector<nlohmann::json> out;
  // Works on a copy, so no lock is held while parsing; text that is not JSON makes parse() throw.
  for (const auto& text : delivered()) out.push_back(nlohmann::json::parse(text));
  return out;
}

std::optional<platform::LogicalSize> FakeWindow::resized_to() const {
  std::lock_guard lock(mutex_);
  return resized_to_;
}

std::optional<platform::LogicalSize> FakeWindow::minimum_set() const {
  std::lock_guard lock(mutex_);
  return minimum_set_;
}

int FakeWindow::centred() const {
  std::lock_guard lock(mutex_);
  return centred_;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void FakeWebViewHost::register_scheme(const std::string& scheme, platform::SchemeHandler handler) {
  schemes[scheme] = std::move(handler);
}

void FakeWebViewHost::register_command(const std::string& name, platform::ChannelHandler handler) {
  commands[name] = std::move(handler);
}

Status FakeWebViewHost::build(const platform::AppDescription& app) {
  if (!build_error.empty()) return Status::failure(build_error);
  built = app;
  return {};
}

int FakeWebViewHost::run() {
  if (setup_ && !setup_()) return 1;
  if (while_running) while_running();
  {
    // Changed under the mutex that the held creation waits with, so the wake-up cannot fall
    // between its check and its sleep.
    std::lock_guard lock(loop_mutex_);
    loop_ended_ = true;
  }
  loop_changed_.notify_all();
  // exit() only stores a status and does not cut `while_running` short: exit(3) makes this return
  // 3, no call makes it 0.
  return exit_status.value_or(0);
}

bool FakeWebViewHost::wait_for_held_creation(std::chrono::seconds limit) {
  std::unique_lock lock(loop_mutex_);
  // The count never goes down, so this also returns true for a creation held earlier and already
  // released.
  return loop_changed_.wait_for(lock, limit, [&] { return held_creations_ > 0; });
}

platform::CreatedWindow FakeWebViewHost::create_window(platform::WindowSpec spec) {
  if (!create_error.empty()) return {nullptr, create_error};
  if (hold_window_creation) {
    // A mutex apart from the one guarding `windows_`, so finding and destroying windows still
    // works while a creation is held.
    std::unique_lock lock(loop_mutex_);
    ++held_creations_;
    loop_changed_.notify_all();
    loop_changed_.wait(lock, [&] { return loop_ended_; });
    return {nullptr, "the event loop has ended"};
  }
  std::lock_guard lock(mutex_);
  // The window copies `monitor` as it is now; later changes reach only windows made afterwards.
  // Its callback points at this host, which must outlive any close request.
  auto window = std::make_shared<FakeWindow>(std::move(spec), monitor,
                                             [this](const std::string& label) { destroy(label); });
  windows_[window->label()] = window;
  return {window, {}};
}

std::shared_ptr<platform::Window> FakeWebViewHost::find_window(std::string_view label) {
  return window(label);
}

std::vector<std::shared_ptr<platform::Window>> FakeWebViewHost::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<platform::Window>> out;
  for (auto& [label, window] : windows_) out.push_back(window);
  return out;
}

Status FakeWebViewHost::create_tray(platform::TraySpec spec) {
  if (!tray_error.empty()) return Status::failure(tray_error);
  tray = std::move(spec);
  return {};
}

std::shared_ptr<FakeWindow> FakeWebViewHost::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void FakeWebViewHost::destroy(std::string_view label) {
  std::shared_ptr<FakeWindow> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Keeps the window alive through its Destroyed handler, and with it the label that
    // request_close() passes by reference. Since the entry is erased first, the handler no longer
    // finds the window, and a repeated destroy() returns early.
    gone = it->second;
    windows_.erase(it);
  }
  if (gone->spec().on_event) gone->spec().on_event(*gone, platform::WindowEvent::Destroyed);
}

void FakeDesktop::open_external(const std::string& url) {
  // Only recorded, in call order; nothing is opened on the real desktop.
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
}

void FakeDesktop::reveal(const std::string& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path);
}

void FakeDesktop::zone_mark(const std::string& path) {
  std::lock_guard lock(mutex_);
  marked_.push_back(path);
}

std::vector<std::string> FakeDesktop::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> FakeDesktop::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::vector<std::string> FakeDesktop::marked() const {
  std::lock_guard lock(mutex_);
  return marked_;
}

}  // namespace plimo::testing
