#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/http_client_contract.hpp"
#include "net/winhttp_client.hpp"

namespace plimo {
namespace {

// The shared cases' servers run as a native process beside Wine (tests/windows/https-origin),
// started by a CTest fixture that names its folder in PLIMO_HTTPS_ORIGIN; another fixture has put
// their certificates into the user's Root store. Host names, not addresses: Wine matches only
// DNS names against a certificate.
class WinHttpRig : public HttpClientRig {
 public:
  WinHttpRig() {
    const char* folder = std::getenv("PLIMO_HTTPS_ORIGIN");
    if (folder == nullptr) throw std::runtime_error("PLIMO_HTTPS_ORIGIN names no folder: run these through CTest");
    std::ifstream origin(std::string(folder) + "/origin.txt");
    std::string role;
    int port = 0;
    while (origin >> role >> port) ports_[role] = port;
    for (const char* needed : {"trusted", "untrusted", "slow", "refused"}) {
      if (!ports_.contains(needed)) throw std::runtime_error(std::string("no ") + needed + " server in " + folder);
    }
  }
  std::unique_ptr<HttpClient> client(const HttpTimeouts& timeouts) override {
    return std::make_unique<WinHttpClient>(timeouts);
  }
  std::string url(const std::string& path) const override { return at("trusted", path); }
  std::string untrusted_url(const std::string& path) const override { return at("untrusted", path); }
  std::string slow_handshake_url(const std::string& path) const override { return at("slow", path); }
  std::string refused_url() const override { return at("refused", "/ok"); }

 private:
  std::string at(const char* role, const std::string& path) const {
    return "https://localhost:" + std::to_string(ports_.at(role)) + path;
  }
  std::map<std::string, int> ports_;
};

INSTANTIATE_TEST_SUITE_P(WinHttp, HttpClientContract,
                         ::testing::Values(HttpClientRigMaker{"winhttp", []() -> std::unique_ptr<HttpClientRig> {
                           return std::make_unique<WinHttpRig>();
                         }}));

}  // namespace
}  // namespace plimo
