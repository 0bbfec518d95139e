/*
 * Fills the slots of a script template with one window's values and returns the finished
 * JavaScript. Values go in as JSON text, which doubles as a JavaScript literal, except for the
 * function sources and the protocol number, which go in as code. The test for app addresses is
 * built separately, so it can also be used on its own.
 */
#include "bridge/script.hpp"

#include <map>

#include "config/embedded.hpp"
#include "bridge/protocol.hpp"

namespace plimo {

std::string app_address_test_source(const Addresses& addresses) {
  const std::string origin = to_bridge_text(addresses.home_origin());
  const std::string& path = addresses.home_path();
  if (path.empty()) return "function (l) { return l.origin === " + origin + "; }";
  const std::string exact = to_bridge_text(path);
  // The slash keeps sibling paths out: with a home path of "/app", "/app/x" passes and "/apple"
  // does not.
  const std::string below = to_bridge_text(path + "/");
  return "function (l) { var p = l.pathname; return l.origin === " + origin + " && (p === " + exact +
         " || p.indexOf(" + below + ") === 0); }";
}

std::string build_bridge_script(const BridgeScriptInputs& in) {
  const auto& addresses = in.addresses;
  const WindowRole role = role_of_label(in.label);
  const std::string* first_url = std::get_if<std::string>(&in.first_location);
  const std::map<std::string, std::string, std::less<>> slots = {
      {"IS_APP_ADDRESS", app_address_test_source(addresses)},
      {"HOME", to_bridge_text(first_url ? *first_url : addresses.home_url().text())},
      {"PROTOCOL", "1"},
      {"PLATFORM", to_bridge_text(in.platform_name)},
      {"VERSION", to_bridge_text(in.version)},
      {"WINDOW", to_bridge_text(Json{{"id", in.label}, {"role", role_name(role)}})},
      {"CAPS", to_bridge_text(capabilities(role))},
      {"INVOKE", in.invoke_function_source},
      {"LOCAL_HOST", to_bridge_text(in.local_asset_origin.host)},
      {"LOCAL_SCHEME", to_bridge_text(in.local_asset_origin.scheme)},
  };

  // One pass over the template: a value is never searched for slot names again.
  const std::string_view tmpl = embedded::view(embedded::bridge_script_template,
                                               embedded::bridge_script_template_size);
  std::string out;
  out.reserve(tmpl.size() + 1024);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    std::size_t open = tmpl.find("__", pos);
    if (open == std::string_view::npos) break;
    std::size_t close = tmpl.find("__", open + 2);
    auto slot = close == std::string_view::npos ? slots.end()
                                                : slots.find(tmpl.substr(open + 2, close - open - 2));
    if (slot == slots.end()) {
      // An unknown name gives up only its opening underscores, because the closing pair may open a
      // real slot: in "a__b__HOME__", "a__" is copied first, then the search from "b" finds HOME.
      out.append(tmpl.substr(pos, open + 2 - pos));
      pos = open + 2;
      continue;
    }
    out.append(tmpl.substr(pos, open - pos));
    out.append(slot->second);
    pos = close + 2;
  }
  // Text after the last slot, or nothing when the template ends with one.
  out.append(tmpl.substr(pos));
  return out;
}

}  // namespace plimo
