// Prints the bridge script the shell builds, so the script tests run the real builder's output.
// Usage: print-bridge-script HOME_URL LABEL LOCATION INVOKE_SOURCE [LOCAL_HOST]
//   LOCATION is "start" for the start page or an absolute URL; LOCAL_HOST is the host name of the
//   local asset origin over http(s), "plimo-app.localhost" unless given (empty: none, as on Linux).
#include <iostream>

#include "config/app_config.hpp"
#include "bridge/script.hpp"

int main(int argc, char** argv) {
  using namespace plimo;
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: print-bridge-script HOME_URL LABEL LOCATION INVOKE_SOURCE [LOCAL_HOST]\n";
    return 2;
  }
  LocalAssetOrigin local{"plimo-app", argc == 6 ? argv[5] : "plimo-app.localhost"};
  auto addresses = Addresses::create(argv[1], local);
  if (!addresses) {
    std::cerr << "bad home URL\n";
    return 1;
  }
  std::string location = argv[3];
  platform::Location first = location == "start" ? platform::Location{platform::StartPage{}}
                                                 : platform::Location{location};
  std::cout << build_bridge_script(
      {*addresses, argv[2], first, config::kVersion.text(), "linux", argv[4], local});
  return 0;
}
