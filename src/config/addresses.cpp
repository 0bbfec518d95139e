/*
 * Decides whether a URL belongs to the home application or to the shell's local assets. The home
 * URL is parsed once and its path kept without trailing slashes, ready for prefix comparison. The
 * text overloads parse first and answer false when that fails.
 */
#include "config/addresses.hpp"

namespace plimo {

std::optional<Addresses> Addresses::create(std::string_view home_url, LocalAssetOrigin local) {
  auto home = Url::parse(home_url);
  if (!home || home->opaque()) return std::nullopt;
  return Addresses(std::move(*home), std::move(local));
}

Addresses::Addresses(Url home, LocalAssetOrigin local)
    : home_(std::move(home)), local_(std::move(local)), home_origin_(home_.origin()) {
  // "/app/" is kept as "/app", and "/" as empty, which makes the whole origin count as the
  // application.
  home_path_ = home_.path();
  while (!home_path_.empty() && home_path_.back() == '/') home_path_.pop_back();
}

bool Addresses::is_app_address(const Url& url) const {
  if (!url.same_origin(home_)) return false;
  if (home_path_.empty()) return true;
  const std::string& path = url.path();
  if (path == home_path_) return true;
  // The next character must be a slash: with home path "/app", "/app/x" passes but "/apple" does
  // not.
  return path.size() > home_path_.size() && path.compare(0, home_path_.size(), home_path_) == 0 &&
         path[home_path_.size()] == '/';
}

bool Addresses::is_app_address(std::string_view url) const {
  auto parsed = Url::parse(url);
  return parsed && is_app_address(*parsed);
}

bool Addresses::is_on_local_asset_origin(const Url& url) const {
  if (url.opaque()) return false;
  if (url.scheme() == "http" || url.scheme() == "https") return url.host() == local_.host;
  return url.scheme() == local_.scheme && url.host() == "localhost";
}

bool Addresses::is_on_local_asset_origin(std::string_view url) const {
  auto parsed = Url::parse(url);
  return parsed && is_on_local_asset_origin(*parsed);
}

}  // namespace plimo
