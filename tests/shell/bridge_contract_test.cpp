// The bridge contract against the program that serves it: what the subsystems register, what each
// kind of window is told in `caps` and what it is then answered.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge/capabilities.hpp"
#include "bridge/contract.hpp"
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

}  // namespace
}  // namespace plimo
