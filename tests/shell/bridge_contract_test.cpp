// The bridge contract against the program that serves it: what the subsystems register, what each
// kind of window is told in `caps` and what it is then answered, and how each event reaches the
// page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "bridge/capabilities.hpp"
#include "bridge/contract.hpp"
#include "bridge/events.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/program_rig.hpp"

namespace plimo {
namespace {

bool registered(const std::vector<std::string>& names, std::string_view method) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return name == method || (name.ends_with('.') && method.starts_with(name));
  });
}

TEST(BridgeContract, TheProgramRegistersExactlyTheContractsMethods) {
  testing::ProgramRig rig("contract");
  const auto names = rig.program.dispatcher.registered_names();
  for (const auto& method : bridge_methods()) {
    EXPECT_TRUE(registered(names, method.name)) << method.name;
    EXPECT_TRUE(method.name.starts_with(std::string(method.family) + ".")) << method.name;
  }
  for (const auto& name : names) {
    bool known = name.ends_with('.')
                     ? std::any_of(bridge_methods().begin(), bridge_methods().end(),
                                   [&](const MethodSpec& m) { return std::string(m.family) + "." == name; })
                     : find_method(name) != nullptr;
    EXPECT_TRUE(known) << name << " is registered but not in the contract";
  }
}

TEST(BridgeContract, CapabilityListsKeepTheirOrder) {
  const std::vector<std::string> main = {
      "secure.get", "secure.set", "secure.delete", "files.download", "files.download.cancel", "files.save",
      "clipboard.image", "window.open", "window.close", "window.reset", "cache.fetch", "cache.fetch.cancel",
      "cache.list", "cache.remove", "cache.clear", "cache.usage", "cache.read", "cache.pin",
      "notification.permission", "notification.request", "notification.show"};
  const std::vector<std::string> content = {
      "secure.get", "secure.set", "secure.delete", "files.save", "clipboard.image", "window.open",
      "window.close", "window.reset", "cache.fetch", "cache.fetch.cancel", "cache.list", "cache.remove",
      "cache.clear", "cache.usage", "cache.read", "cache.pin"};
  EXPECT_EQ(capabilities(WindowRole::Main), main);
  EXPECT_EQ(capabilities(WindowRole::Content), content);
}

// Every method is answered by its own subsystem from the windows the contract allows, and
// refused with "UNSUPPORTED" and its name from the others. An argument that is not an object
// makes every argument missing, so nothing is carried out beyond the argument checks.
TEST(BridgeContract, EachWindowIsAnsweredAsItsCapabilitiesSay) {
  testing::ProgramRig rig("contract-calls");
  for (const auto& method : bridge_methods()) {
    const std::string name(method.name);
    for (const char* label : {"main", "content-61"}) {
      Json reply = rig.call(name, 5, label);
      bool allowed = std::string_view(label) == "main" || !method.main_only;
      bool refused = !reply.value("ok", true) && reply["error"]["code"] == "UNSUPPORTED";
      EXPECT_EQ(refused, !allowed) << name << " from " << label << ": " << reply.dump();
      if (refused) {
        EXPECT_EQ(reply["error"]["message"], name);
      }
    }
  }
}

// The first argument error a method answers is the first one its contract lists.
TEST(BridgeContract, TheFirstArgumentErrorIsTheContractsFirst) {
  testing::ProgramRig rig("contract-errors");
  for (const auto& method : bridge_methods()) {
    if (method.args.empty() || !method.args.front().required) continue;
    Json reply = rig.call(std::string(method.name), Json::object());
    ASSERT_FALSE(method.errors.empty()) << method.name;
    const auto& first = method.errors.front();
    EXPECT_EQ(reply["error"], (Json{{"code", first.code}, {"message", first.message}})) << method.name;
  }
}

// Every event handle there is, each emitted through the one operation its type admits, to the
// window `label`.
struct EmittedEvent {
  std::string_view name;
  Delivery delivery;
  std::function<void(Bridge&, const std::string& label)> emit;
};

template <Delivery mode>
EmittedEvent emitted(EventHandle<mode> event) {
  return {event.name(), mode, [event](Bridge& bridge, const std::string& label) {
            if constexpr (mode == Delivery::Queued) {
              bridge.queued_emit(label, event, Json{{"probe", label}});
            } else if constexpr (mode == Delivery::WhenReady) {
              bridge.emit_when_ready(event, Json{{"probe", label}});
            } else {
              bridge.emit_direct(event, Json{{"probe", label}});
            }
          }};
}

const std::vector<EmittedEvent>& emitted_events() {
  static const std::vector<EmittedEvent> events = {
      emitted(Events::kCacheFetchProgress), emitted(Events::kCacheFetchDone),  emitted(Events::kCacheFetchFailed),
      emitted(Events::kDownloadProgress),   emitted(Events::kDownloadDone),    emitted(Events::kDownloadFailed),
      emitted(Events::kNotificationOpen),   emitted(Events::kSessionChanged),
  };
  return events;
}

const EmittedEvent* find_emitted(std::string_view name) {
  for (const auto& event : emitted_events())
    if (event.name == name) return &event;
  return nullptr;
}

TEST(BridgeContract, EveryEventIsInTheContractOnceWithItsDeliveryMode) {
  std::set<std::string_view> described;
  for (const auto& spec : bridge_events()) {
    EXPECT_TRUE(described.insert(spec.name).second) << spec.name << " is described twice";
    const EmittedEvent* event = find_emitted(spec.name);
    ASSERT_TRUE(event) << spec.name << " is described but has no handle";
    EXPECT_EQ(event->delivery, spec.delivery) << spec.name;
    // An event belongs to the area of the methods whose work it reports.
    std::string_view family = spec.name.substr(0, spec.name.find('.'));
    EXPECT_TRUE(std::any_of(bridge_methods().begin(), bridge_methods().end(),
                            [&](const MethodSpec& m) { return m.family == family; }))
        << spec.name;
    EXPECT_TRUE(spec.target == "main" || spec.target == "asker") << spec.name;
    // Only queued events take a window; the other two operations reach the main window alone.
    if (spec.delivery != Delivery::Queued) {
      EXPECT_EQ(spec.target, "main") << spec.name;
    }
  }
  for (const auto& event : emitted_events())
    EXPECT_TRUE(described.contains(event.name)) << event.name << " can be emitted but the page is never told of it";
}

// What the page is promised for each delivery mode, seen at the page: an event emitted while the
// page has not said ready yet arrives then, or only once it has, or never; once the page is ready
// every mode hands an event over at once.
TEST(BridgeContract, EachEventReachesThePageAsItsDeliveryModeSays) {
  struct Promise {
    Delivery delivery;
    std::size_t before_ready;
    std::size_t after_ready;
  } promises[] = {
      {Delivery::Queued, 0, 1},
      {Delivery::WhenReady, 0, 0},
      {Delivery::Direct, 1, 1},
  };
  const std::string kPage = "https://plimo.example/app/doc";
  for (const auto& spec : bridge_events()) {
    const EmittedEvent* event = find_emitted(spec.name);
    ASSERT_TRUE(event) << spec.name;
    const auto promise = std::find_if(std::begin(promises), std::end(promises),
                                      [&](const Promise& p) { return p.delivery == spec.delivery; });
    ASSERT_NE(promise, std::end(promises)) << spec.name;

    Addresses addresses = *Addresses::create("https://plimo.example/app", {"plimo-app", "plimo-app.localhost"});
    testing::FakeWebViewHost web;
    Bridge bridge{addresses, web};
    std::map<std::string, std::shared_ptr<testing::FakeWindow>> windows;
    for (const char* label : {"main", "content-61"}) {
      platform::WindowSpec window_spec;
      window_spec.label = label;
      windows[label] =
          std::static_pointer_cast<testing::FakeWindow>(web.create_window(std::move(window_spec)).window);
      windows[label]->set_url(kPage);
    }
    const std::string to = spec.target == "main" ? "main" : "content-61";
    auto& page = *windows[to];
    auto& other = *windows[to == "main" ? "content-61" : "main"];

    // As when a page has just loaded in the window and not said ready yet.
    bridge.mark_not_ready(to);
    event->emit(bridge, to);
    EXPECT_EQ(page.events().size(), promise->before_ready) << spec.name << " before shell.ready";
    bridge.mark_ready(to);
    EXPECT_EQ(page.events().size(), promise->after_ready) << spec.name << " at shell.ready";
    event->emit(bridge, to);
    ASSERT_EQ(page.events().size(), promise->after_ready + 1) << spec.name << " once ready";
    EXPECT_EQ(page.events().back(),
              (Json{{"kind", "event"}, {"type", spec.name}, {"data", {{"probe", to}}}}))
        << spec.name;
    EXPECT_TRUE(other.events().empty()) << spec.name << " reached a window it is not for";
  }
}

}  // namespace
}  // namespace plimo
