// Builds the bridge script of one window from the embedded template.
#pragma once

#include <string>

#include "config/addresses.hpp"
#include "bridge/capabilities.hpp"
#include "platform/window.hpp"

namespace plimo {

struct BridgeScriptInputs {
  const Addresses& addresses;
  std::string label;
  platform::Location first_location;
  std::string version;
  // What the backend contributes: its name, its invoke function and its local asset origin.
  std::string platform_name;
  std::string invoke_function_source;
  LocalAssetOrigin local_asset_origin;
};

std::string build_bridge_script(const BridgeScriptInputs& inputs);

// The app address rule as a JavaScript function expression taking a Location: what the bridge
// script and the backend's channel judge a document by.
std::string app_address_test_source(const Addresses& addresses);

}  // namespace plimo
