// Checks what the program carries before any desktop backend exists: the home URL parses, the
// start page decompresses, and every kind of window gets a bridge script.
#include <iostream>

#include "config/app_config.hpp"
#include "config/addresses.hpp"
#include "bridge/script.hpp"

int main() {
  using namespace plimo;
  auto addresses = Addresses::create(config::home_url(), {"plimo-app", "plimo-app.localhost"});
  if (!addresses) {
    std::cerr << "首页地址不合法" << std::endl;
    return 1;
  }
  auto page = config::packaged_asset(config::kStartPagePath);
  if (!page) {
    std::cerr << "the start page does not decompress" << std::endl;
    return 1;
  }
  std::cout << "home origin " << addresses->home_origin() << ", home path " << addresses->home_path()
            << "\nstart page " << page->size() << " bytes\n";
  for (const char* label : {"main", "content-646f632e37"}) {
    auto script = build_bridge_script({*addresses, label, platform::StartPage{},
                                       config::kVersion.text(), "linux", "function(){}",
                                       {"plimo-app", "plimo-app.localhost"}});
    std::cout << label << ": bridge script " << script.size() << " bytes, "
              << capabilities(role_of_label(label)).size() << " capabilities\n";
  }
  std::cout << config::kProductName << " " << config::kVersion.text() << " ("
            << config::app_identifier() << ") ok" << std::endl;
  return 0;
}
