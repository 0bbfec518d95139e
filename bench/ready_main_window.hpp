// A fake host whose main window shows an app page that has said `shell.ready`: what a benchmark
// needs to receive bridge events without a web view.
#pragma once

#include <string>
#include <vector>

#include "bridge/events.hpp"
#include "config/addresses.hpp"
#include "support/fake_web_view_host.hpp"

namespace plimo::bench {

class ReadyMainWindow {
 public:
  ReadyMainWindow() {
    platform::WindowSpec spec;
    spec.label = "main";
    web.create_window(std::move(spec));
    web.window("main")->set_url(std::string(kApp));
    bridge.mark_ready("main");
  }

  std::vector<Json> events() { return web.window("main")->events(); }

  static constexpr const char* kApp = "https://plimo.example/app";
  testing::FakeWebViewHost web;
  Addresses addresses = *Addresses::create(kApp, {"plimo-app", "plimo-app.localhost"});
  Bridge bridge{addresses, web};
};

}  // namespace plimo::bench
