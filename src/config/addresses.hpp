// The home URL and the address classes derived from it: the one test of whether a page is the
// web application itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.hpp"

namespace plimo {

struct LocalAssetOrigin {
  std::string scheme;  // the shell's own asset scheme, served on host "localhost"
  std::string host;    // the host name used when the assets are served over http or https
};

class Addresses {
 public:
  // Nothing when the home URL does not parse.
  static std::optional<Addresses> create(std::string_view home_url, LocalAssetOrigin local);

  const Url& home_url() const { return home_; }
  const std::string& home_origin() const { return home_origin_; }
  const std::string& home_path() const { return home_path_; }

  bool is_app_address(const Url& url) const;
  bool is_app_address(std::string_view url) const;
  bool is_on_local_asset_origin(const Url& url) const;
  bool is_on_local_asset_origin(std::string_view url) const;
  bool is_on_home_origin(const Url& url) const { return url.same_origin(home_); }

 private:
  Addresses(Url home, LocalAssetOrigin local);

  Url home_;
  LocalAssetOrigin local_;
  std::string home_origin_;
  std::string home_path_;
};

}  // namespace plimo
