#include "shell/page_keeper.hpp"

#include "base/text.hpp"
#include "bridge/capabilities.hpp"

namespace plimo {
namespace {

// Failures as a diagnostic word; the engine's own text follows.
const char* failure_word(platform::LoadFailure failure) {
  switch (failure) {
    case platform::LoadFailure::Stopped:
      return "被停下";
    case platform::LoadFailure::NotAPage:
      return "不是页面";
    case platform::LoadFailure::Unreachable:
      return "连不上";
  }
  return "?";
}

// Why a page's process ended, as a diagnostic word: a crash reads as a fault of the page, which
// a window that lost its page to another window's new process must not be blamed for.
const char* process_end_word(platform::PageProcessEnd end) {
  switch (end) {
    case platform::PageProcessEnd::Crashed:
      return "崩溃";
    case platform::PageProcessEnd::OutOfMemory:
      return "内存超限";
    case platform::PageProcessEnd::ReplacedForAnotherWindow:
      return "别的窗口换了进程";
  }
  return "?";
}

// An address for a diagnostic line: no query string, no fragment, nothing after a "?" in the
// engine's text either.
std::string for_diagnostics(const std::string& url) {
  auto parsed = Url::parse(url);
  return parsed ? parsed->without_query() : url.substr(0, url.find_first_of("?#"));
}

}  // namespace

PageKeeper::PageKeeper(const Addresses& addresses, Bridge& bridge, Diagnostics& diagnostics,
                       std::function<void(const std::string&)> open_external,
                       std::function<void(const std::string&)> release_window, Clock clock)
    : addresses_(addresses),
      bridge_(bridge),
      diagnostics_(diagnostics),
      open_external_(std::move(open_external)),
      release_window_(std::move(release_window)),
      clock_(std::move(clock)) {}

void PageKeeper::add_hooks(platform::WebViewHooks& hooks, const std::string& label,
                           const platform::Location& first) {
  {
    std::lock_guard lock(mutex_);
    windows_[label] = WindowState{.first = first};
  }
  hooks.page_load = [this](platform::Window& window, const std::string& url, platform::LoadPhase phase) {
    on_page_load(window, url, phase);
  };
  hooks.load_failed = [this](platform::Window& window, const std::string& url, platform::LoadFailure failure,
                             const std::string& why) { on_load_failed(window, url, failure, why); };
  hooks.page_process_ended = [this](platform::Window& window, platform::PageProcessEnd end) {
    on_page_process_ended(window, end);
  };
}

void PageKeeper::forget(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

PageKeeper::WindowState& PageKeeper::state_of(const std::string& label) { return windows_[label]; }

void PageKeeper::note_event(WindowState& state) {
  const auto now = clock_();
  const bool quiet = now - state.last_trouble > kQuietSpell;
  const bool settled = state.shown == Shown::App && now - state.app_since >= kSettledApp;
  if (quiet || settled) {
    state.troubles = 0;
    state.handed_out.clear();
  }
}

int PageKeeper::count_trouble(WindowState& state) {
  state.last_trouble = clock_();
  return ++state.troubles;
}

std::string PageKeeper::start_page_fragment(const std::string& address, int failures) {
  return "return=" + percent_encode_component(address) + "&failures=" + std::to_string(failures);
}

std::string PageKeeper::way_back(const std::string& label, const WindowState& state) const {
  // A content window goes back to the route it was opened on; the main window to where it was.
  if (label != kMainLabel)
    if (const auto* first = std::get_if<std::string>(&state.first)) return *first;
  return state.app_url.empty() ? addresses_.home_url().without_fragment() : state.app_url;
}

void PageKeeper::on_page_load(platform::Window& window, const std::string& url, platform::LoadPhase phase) {
  if (phase != platform::LoadPhase::Committed) return;
  release_window_(window.label());
  bridge_.mark_not_ready(window.label());
  auto parsed = Url::parse(url);
  const bool app = parsed && addresses_.is_app_address(*parsed);
  const bool local = parsed && addresses_.is_on_local_asset_origin(*parsed);
  diagnostics_.line(std::string("shell: 页面换了 ") + (app ? "home" : local ? "起步页" : "别处"));
  {
    std::lock_guard lock(mutex_);
    WindowState& state = state_of(window.label());
    note_event(state);
    if (app) state.app_since = clock_();
    state.shown = app ? Shown::App : local ? Shown::StartPage : Shown::Elsewhere;
    state.shown_url = url;
    if (app) state.app_url = url;
    if (app || local) state.returning = WindowState::Return::No;
  }
  if (!app && !local && parsed && addresses_.is_on_home_origin(*parsed)) leave_public_page(window, *parsed);
}

// The service's public pages are shown in the browser and the window goes back to the app. When
// the way back lands outside the app again (the home URL redirects to a sign-in page, say), or
// public pages keep coming, the start page takes over: it shows its status and tries again with
// its back-off, and each public page goes to the browser once, not once per round.
void PageKeeper::leave_public_page(platform::Window& window, const Url& page) {
  bool hand_out = false;
  bool wait = false;
  int troubles = 0;
  {
    std::lock_guard lock(mutex_);
    WindowState& state = state_of(window.label());
    troubles = count_trouble(state);
    hand_out = state.handed_out.insert(page.text()).second;
    wait = state.returning != WindowState::Return::No || troubles > kDirectReturns;
    state.returning = wait ? WindowState::Return::No : WindowState::Return::Sent;
  }
  if (hand_out) open_external_(page.text());
  else diagnostics_.line("shell: 已交给系统浏览器，不再重复");
  const std::string home = addresses_.home_url().without_fragment();
  if (!wait) {
    window.navigate(home);
    return;
  }
  diagnostics_.line("shell: 回不到 home，起步页等待");
  wait_on_start_page(window, home, troubles - 1);
}

void PageKeeper::wait_on_start_page(platform::Window& window, const std::string& address, int failures) {
  window.navigate_to_start_page(start_page_fragment(address, failures));
}

void PageKeeper::on_load_failed(platform::Window& window, const std::string& url, platform::LoadFailure failure,
                                const std::string& why) {
  diagnostics_.line("shell: 页面没载入 " + for_diagnostics(url) + " " + failure_word(failure) + " " +
                    for_diagnostics(why));
  const bool app_target = addresses_.is_app_address(url);
  enum class Then { Nothing, NewProcess, StartPage } then = Then::Nothing;
  std::string address;
  int troubles = 0;
  {
    std::lock_guard lock(mutex_);
    WindowState& state = state_of(window.label());
    note_event(state);
    const bool showing_app = state.shown == Shown::App;
    if (state.returning != WindowState::Return::No && url == state.shown_url) {
      // The page being left stopped or lost its own load: the way back's load, still under way,
      // decides.
    } else if (state.returning == WindowState::Return::Sent && failure != platform::LoadFailure::Unreachable) {
      // The page outside the app stopped the way back (window.stop()): the shell's load wins. The
      // engine reports a stop that lands while it waits on a policy decision as a policy change,
      // which reads as NotAPage; a load that truly is no page fails again in the new process and
      // waits on the start page then.
      then = Then::NewProcess;
      state.returning = WindowState::Return::InNewProcess;
    } else if (failure == platform::LoadFailure::Unreachable ? (app_target || !showing_app) : !showing_app) {
      // A page of the app stays where a load merely did not become a page; anything that leaves
      // the window without the app waits on the start page for the address to answer.
      then = Then::StartPage;
      address = app_target ? url : way_back(window.label(), state);
      troubles = count_trouble(state);
      state.returning = WindowState::Return::No;
    }
  }
  if (then == Then::NewProcess) {
    diagnostics_.line("shell: 回程被页面拦下，换进程");
    window.replace_page_process(addresses_.home_url().without_fragment());
  } else if (then == Then::StartPage) {
    wait_on_start_page(window, address, troubles);
  }
}

// The page is gone with its process: the bridge state of the window starts afresh as for a new
// page (events that were to be queued wait for the new page's shell.ready), and the window loads
// again what it showed. A process that keeps dying is given the start page's back-off.
void PageKeeper::on_page_process_ended(platform::Window& window, platform::PageProcessEnd end) {
  release_window_(window.label());
  bridge_.mark_not_ready(window.label());
  diagnostics_.line(std::string("shell: 页面进程没了 ") + process_end_word(end));
  bool start_page = false;
  std::string address;
  int troubles = 0;
  {
    std::lock_guard lock(mutex_);
    WindowState& state = state_of(window.label());
    note_event(state);
    troubles = count_trouble(state);
    start_page = state.shown == Shown::StartPage || state.shown == Shown::Nothing;
    address = start_page && window.label() == kMainLabel ? addresses_.home_url().without_fragment()
                                                         : way_back(window.label(), state);
    state.returning = WindowState::Return::No;
    // Nothing live is shown until the reload commits: a reload that fails is a failure to mend.
    state.shown = Shown::Nothing;
  }
  if (troubles <= kDirectReturns) {
    if (start_page) window.navigate_to_start_page({});
    else window.navigate(address);
    return;
  }
  wait_on_start_page(window, address, troubles - 1);
}

}  // namespace plimo
