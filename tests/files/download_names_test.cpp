// Downloads named in any script: the page's UTF-8 name becomes the file's name on disk, in a
// Downloads folder whose own path is not ASCII either, and the desktop is told the same path. An
// HTTP client that serves one body stands in for the network, which is not what is tested here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/path_text.hpp"
#include "files/downloads.hpp"
#include "support/eventually.hpp"
#include "support/fake_web_view_host.hpp"
#include "support/temp_dir.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApp = "https://plimo.example/app";

class OneBodyHttpClient : public HttpClient {
 public:
  explicit OneBodyHttpClient(std::string body) : body_(std::move(body)) {}
  HttpOutcome get(const HttpRequest&, const HttpCallbacks& callbacks) override {
    if (callbacks.on_head({200, std::to_string(body_.size()), "application/pdf"}) == HttpContinue::Stop)
      return HttpOutcome::StoppedByCaller;
    if (callbacks.on_body(body_) == HttpContinue::Stop) return HttpOutcome::StoppedByCaller;
    return HttpOutcome::Finished;
  }

 private:
  std::string body_;
};

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadNames, NamesInAnyScriptLandAsTheyWereGiven) {
  testing::TempDir dir{"download-names"};
  const fs::path folder = dir / path_from_utf8("下载 Загрузки");
  fs::create_directories(folder);
  testing::FakeWebViewHost web;
  platform::WindowSpec spec;
  spec.label = "main";
  web.create_window(std::move(spec));
  web.window("main")->set_url(kApp);
  const Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
  bridge.mark_ready("main");
  testing::FakeKnownFolders folders(utf8_from_path(dir.path()), utf8_from_path(folder));
  testing::FakeDesktop desktop;
  Diagnostics diagnostics;
  const std::string body = "%PDF-1.7 季度报告\n";
  Downloads downloads(bridge, folders, desktop, diagnostics, std::make_unique<OneBodyHttpClient>(body));

  const std::string name = "季度报告 №3 – ünïcödé.pdf";
  const std::string second_name = "季度报告 №3 – ünïcödé (1).pdf";
  auto done = [&](const std::string& id) {
    Json found;
    testing::eventually([&] {
      for (auto& event : web.window("main")->events())
        if (event["type"] == "files.download.done" && event["data"]["id"] == id) found = event["data"];
      return !found.is_null();
    });
    return found;
  };
  // The second download of the same name finds the first in place and takes the next name.
  for (const auto& [id, expected] : {std::pair{"d1", name}, std::pair{"d2", second_name}}) {
    EXPECT_EQ(downloads.start({{"id", id}, {"url", "https://files.example/report"}, {"name", name}}), Json::object());
    EXPECT_EQ(done(id), (Json{{"id", id}, {"name", expected}}));
  }
  downloads.wait_for_workers();

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8_from_path(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{second_name, name})) << "no part file or placeholder stays";
  const fs::path first = folder / path_from_utf8(name);
  const fs::path second = folder / path_from_utf8(second_name);
  EXPECT_EQ(read_bytes(first), body);
  EXPECT_EQ(read_bytes(second), body);
  EXPECT_EQ(desktop.marked(), (std::vector<std::string>{utf8_from_path(first), utf8_from_path(second)}));
}

}  // namespace
}  // namespace plimo::files
