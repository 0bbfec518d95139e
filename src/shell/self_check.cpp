/*
 * Builds the home address, loads the packaged start page and generates bridge scripts for two
 * window labels. A bad home URL or a missing page ends the run with 1 before any setting is
 * printed, so the report on `out` begins after both have passed. The script sizes and method
 * counts follow, then "ok" and 0.
 */
#include "shell/self_check.hpp"

#include <ostream>

#include "bridge/capabilities.hpp"
#include "bridge/script.hpp"
#include "config/addresses.hpp"
#include "config/app_config.hpp"
#include "shell/start_messages.hpp"

namespace plimo {

int run_self_check(std::ostream& out, std::ostream& err) {
  const LocalAssetOrigin local{"plimo-app", ""};
  auto addresses = Addresses::create(config::home_url(), local);
  if (!addresses) {
    err << kBadHomeUrl << std::endl;
    return 1;
  }
  auto page = config::packaged_asset(config::kStartPagePath);
  if (!page) {
    err << "the start page does not decompress" << std::endl;
    return 1;
  }
  out << config::kProductName << " " << config::kVersion.text() << "\n"
      << "app identifier: " << config::app_identifier() << "\n"
      << "home URL: " << config::home_url() << "\n"
      << "storage link suffix: " << config::storage_link_suffix() << "\n"
      << "extra CA file: " << (config::extra_ca_file().empty() ? "none" : config::extra_ca_file()) << "\n"
      << "start page: " << page->size() << " bytes\n";
  // The second label has the shape content_window_label produces, so both the main and the content
  // kind of window are covered.
  for (const char* label : {"main", "content-646f632e37"}) {
    auto script = build_bridge_script(
        {*addresses, label, platform::StartPage{}, config::kVersion.text(), "linux", "function(){}", local});
    out << label << " window: bridge script " << script.size() << " bytes, "
        << capabilities(role_of_label(label)).size() << " methods\n";
  }
  out << "ok" << std::endl;
  return 0;
}

}  // namespace plimo
