#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "support/done.hpp"
#include "support/eventually.hpp"
#include "support/program_rig.hpp"
#include "support/test_https_server.hpp"

namespace plimo {
namespace {

// Built without an extra CA, as a production build is, the program trusts the system's CAs alone:
// the fetches and downloads a page asks for end as network failures against a server whose
// certificate none of them signed, and the server never sees a request.
TEST(SystemTrust, FetchesAndDownloadsRefuseAServerNoSystemCaSigned) {
  if (!config::extra_ca_file().empty()) GTEST_SKIP() << "this build also trusts " << config::extra_ca_file();
  testing::TestHttpsServer server;
  server.reply("/file", {.body = "never sent"});
  testing::ProgramRig rig("system-trust");
  ASSERT_TRUE(testing::done(rig.program.set_up()));
  std::filesystem::create_directories(rig.dir / "Downloads");
  auto main = rig.web.window("main");
  main->set_url(testing::kRigHome);
  ASSERT_EQ(rig.call("shell.ready", {})["ok"], true);

  EXPECT_EQ(rig.call("cache.fetch", {{"ns", "docs"}, {"key", "k"}, {"id", "f"}, {"url", server.url("/file")}})["value"],
            Json::object());
  EXPECT_EQ(rig.call("files.download", {{"id", "d"}, {"url", server.url("/file")}, {"name", "f.bin"}})["value"],
            Json::object());
  auto failure = [&](const std::string& type) -> Json {
    for (const auto& event : main->events())
      if (event["type"] == type) return event["data"];
    return nullptr;
  };
  ASSERT_TRUE(testing::eventually([&] { return !failure("cache.fetch.failed").is_null() && !failure("files.download.failed").is_null(); }))
      << Json(main->events()).dump();
  EXPECT_EQ(failure("cache.fetch.failed"), (Json{{"id", "f"}, {"reason", "network"}}));
  EXPECT_EQ(failure("files.download.failed")["reason"], "network");
  EXPECT_EQ(server.hits("/file"), 0);
}

}  // namespace
}  // namespace plimo
