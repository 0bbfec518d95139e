#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <type_traits>

#include "support/fake_web_view_host.hpp"
#include "bridge/events.hpp"

namespace plimo {
namespace {

using testing::FakeWebViewHost;
using testing::FakeWindow;

const char* kApp = "https://plimo.example/app/doc";

// Three queued events, told apart by the page.
constexpr QueuedEvent kA = Events::kCacheFetchProgress;
constexpr QueuedEvent kB = Events::kCacheFetchDone;
constexpr QueuedEvent kC = Events::kCacheFetchFailed;

std::string name(auto event) { return std::string(event.name()); }

// Each operation takes the events of its own delivery mode and nothing else, and no text becomes
// an event: only the contract's handles can be emitted.
template <class E>
concept QueuedAccepts = requires(Bridge& bridge, E event) { bridge.queued_emit("main", event, Json()); };
template <class E>
concept WhenReadyAccepts = requires(Bridge& bridge, E event) { bridge.emit_when_ready(event, Json()); };
template <class E>
concept DirectAccepts = requires(Bridge& bridge, E event) { bridge.emit_direct(event, Json()); };
static_assert(QueuedAccepts<QueuedEvent> && !QueuedAccepts<WhenReadyEvent> && !QueuedAccepts<DirectEvent>);
static_assert(WhenReadyAccepts<WhenReadyEvent> && !WhenReadyAccepts<QueuedEvent> && !WhenReadyAccepts<DirectEvent>);
static_assert(DirectAccepts<DirectEvent> && !DirectAccepts<QueuedEvent> && !DirectAccepts<WhenReadyEvent>);
static_assert(!QueuedAccepts<const char*> && !QueuedAccepts<std::string_view> && !QueuedAccepts<std::string>);
static_assert(!std::is_constructible_v<QueuedEvent, std::string_view>);

// The event as the page gets it.
Json delivered(const std::string& text) { return Json::parse(text); }

std::vector<std::string> types(const FakeWindow& window) {
  std::vector<std::string> out;
  for (const auto& script : window.delivered()) out.push_back(delivered(script)["type"]);
  return out;
}

class BridgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeWindow> open(const std::string& label, const std::string& url = kApp) {
    platform::WindowSpec spec;
    spec.label = label;
    // The cast relies on this host creating FakeWindow objects.
    auto window = std::static_pointer_cast<FakeWindow>(web.create_window(std::move(spec)).window);
    window->set_url(url);
    return window;
  }

  // The bridge is built from the two members before it, so it must stay declared after them; it is
  // then also destroyed first.
  Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
  FakeWebViewHost web;
  Bridge bridge{addresses, web};
};

TEST_F(BridgeTest, QueuesUntilReadyThenFlushesInOrder) {
  auto main = open("main");
  bridge.queued_emit("main", kA, 1);
  bridge.queued_emit("main", kB, 2);
  EXPECT_TRUE(main->delivered().empty());
  bridge.mark_ready("main");
  EXPECT_EQ(types(*main), (std::vector<std::string>{name(kA), name(kB)}));
  EXPECT_EQ(delivered(main->delivered()[1]), Json::parse(R"({"data":2,"kind":"event","type":"cache.fetch.done"})"));
  bridge.queued_emit("main", kC, 3);
  EXPECT_EQ(types(*main), (std::vector<std::string>{name(kA), name(kB), name(kC)}));
  // Nothing is delivered twice by a second mark ready.
  bridge.mark_ready("main");
  EXPECT_EQ(main->delivered().size(), 3u);
}

TEST_F(BridgeTest, NotReadyKeepsTheQueueForTheNextPage) {
  auto main = open("main");
  bridge.mark_ready("main");
  bridge.mark_not_ready("main");
  bridge.queued_emit("main", kA, nullptr);
  EXPECT_TRUE(main->delivered().empty());
  bridge.mark_ready("main");
  EXPECT_EQ(types(*main), std::vector<std::string>{name(kA)});
}

TEST_F(BridgeTest, EmitWhenReadyDropsUnlessMainIsReady) {
  auto main = open("main");
  constexpr WhenReadyEvent kProgress = Events::kDownloadProgress;
  bridge.emit_when_ready(kProgress, 1);  // no entry yet
  bridge.mark_not_ready("main");
  bridge.emit_when_ready(kProgress, 2);  // entry, not ready
  bridge.queued_emit("main", kA, 3);
  bridge.mark_ready("main");
  bridge.emit_when_ready(kProgress, 4);
  EXPECT_EQ(types(*main), (std::vector<std::string>{name(kA), name(kProgress)}));
  EXPECT_EQ(delivered(main->delivered()[1])["data"], 4);
}

TEST_F(BridgeTest, ForgetDiscardsQueuedEvents) {
  auto content = open("content-61");
  bridge.queued_emit("content-61", kA, nullptr);
  bridge.forget("content-61");
  bridge.mark_ready("content-61");
  EXPECT_TRUE(content->delivered().empty());
}

// Direct events reach the main window at once, although its page never said ready, but only
// while it shows an app address.
TEST_F(BridgeTest, DirectDeliveryOnlyToAppAddresses) {
  // No main window yet: nothing happens.
  bridge.emit_direct(Events::kSessionChanged, nullptr);
  struct Case {
    std::optional<std::string> url;
    bool delivered;
  } cases[] = {
      {"https://plimo.example/app", true},
      {"https://plimo.example/app/x#/y", true},
      {"https://plimo.example/apple", false},
      {"https://plimo.example/pricing", false},
      {"plimo-app://localhost/index.html", false},
      {"https://elsewhere.example/app", false},
      {std::nullopt, false},
  };
  auto main = open("main");
  for (const auto& c : cases) {
    main->set_url(c.url);
    auto before = main->delivered().size();
    bridge.emit_direct(Events::kSessionChanged, nullptr);
    EXPECT_EQ(main->delivered().size() - before, c.delivered ? 1u : 0u) << c.url.value_or("(none)");
  }
}

TEST_F(BridgeTest, ManyThreadsEmittingWhileTheWindowBecomesReady) {
  auto main = open("main");
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) bridge.queued_emit("main", kA, Json{{"t", t}, {"i", i}});
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      bridge.mark_ready("main");
      bridge.mark_not_ready("main");
    }
    bridge.mark_ready("main");
  });
  for (auto& thread : threads) thread.join();
  bridge.mark_ready("main");

  // Every event arrives exactly once, and each thread's events keep their order.
  std::vector<int> next(kThreads, 0);
  auto scripts = main->delivered();
  ASSERT_EQ(scripts.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& script : scripts) {
    Json data = delivered(script)["data"];
    int t = data["t"];
    EXPECT_EQ(data["i"], next[t]);
    next[t] = data["i"].get<int>() + 1;
  }
}

}  // namespace
}  // namespace plimo

namespace plimo {
namespace {

// A page that says ready while another thread is still handing it events: the ready call returns
// only after the events queued before it, so the reply that follows it never overtakes them.
TEST_F(BridgeTest, MarkReadyWaitsForTheEventsAnotherThreadIsDelivering) {
  auto main = open("main");
  std::mutex gate_mutex;
  std::condition_variable gate_changed;
  bool first_inside = false;
  bool release_first = false;
  main->before_delivery = [&](const std::string& script) {
    if (delivered(script)["type"] != name(kA)) return;
    std::unique_lock lock(gate_mutex);
    first_inside = true;
    gate_changed.notify_all();
    gate_changed.wait(lock, [&] { return release_first; });
  };
  bridge.mark_ready("main");
  std::thread deliverer([&] { bridge.queued_emit("main", kA, 1); });
  {
    std::unique_lock lock(gate_mutex);
    ASSERT_TRUE(gate_changed.wait_for(lock, std::chrono::seconds(30), [&] { return first_inside; }));
  }
  // A new page starts while the first event is on its way; its event waits for the page's ready
  // call.
  bridge.mark_not_ready("main");
  bridge.queued_emit("main", kB, 2);

  std::atomic<bool> ready_returned = false;
  std::vector<std::string> seen_when_ready_returned;
  std::thread ready([&] {
    bridge.mark_ready("main");
    seen_when_ready_returned = types(*main);
    std::lock_guard lock(gate_mutex);
    ready_returned = true;
    gate_changed.notify_all();
  });
  {
    // A ready call that does not wait returns within this window; one that waits must not.
    std::unique_lock lock(gate_mutex);
    gate_changed.wait_for(lock, std::chrono::seconds(1), [&] { return ready_returned.load(); });
    release_first = true;
  }
  gate_changed.notify_all();
  deliverer.join();
  ready.join();
  EXPECT_TRUE(ready_returned);
  EXPECT_EQ(seen_when_ready_returned, (std::vector<std::string>{name(kA), name(kB)}));
}

}  // namespace
}  // namespace plimo
