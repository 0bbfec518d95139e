#include "base/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "base/text.hpp"

namespace plimo {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

std::optional<std::string> get_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme as the URL standard reads it: a letter, then letters, digits, "+", "-", ".".
std::optional<std::string> leading_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme(text.substr(0, colon));
  scheme = lower_ascii(std::move(scheme));
  return scheme;
}

std::optional<int> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  auto scheme = leading_scheme(text);
  if (!scheme) return std::nullopt;
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20) return std::nullopt;

  Url url;
  url.text_ = std::string(text);
  url.scheme_ = *scheme;
  std::string_view rest = text.substr(scheme->size() + 1);
  if (rest.substr(0, 2) != "//") {
    url.opaque_ = true;
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
      url.fragment_ = std::string(rest.substr(hash + 1));
      rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    if (question != std::string_view::npos) {
      url.query_ = std::string(rest.substr(question + 1));
      rest = rest.substr(0, question);
    }
    url.path_ = std::string(rest);
    return url;
  }

  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, url.text_.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  auto host = get_part(u.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  url.host_ = std::move(*host);
  url.host_ = lower_ascii(std::move(url.host_));
  if (auto port = get_part(u.get(), CURLUPART_PORT)) {
    int value = std::stoi(*port);
    if (value != default_port(url.scheme_)) url.port_ = value;
  }
  url.has_credentials_ = get_part(u.get(), CURLUPART_USER).has_value() ||
                         get_part(u.get(), CURLUPART_PASSWORD).has_value();
  url.path_ = get_part(u.get(), CURLUPART_PATH).value_or("/");
  if (url.path_.empty()) url.path_ = "/";
  url.query_ = get_part(u.get(), CURLUPART_QUERY);
  url.fragment_ = get_part(u.get(), CURLUPART_FRAGMENT);
  // curl drops an empty "#" or "?"; the URL standard keeps them as empty strings.
  auto hash = url.text_.find('#');
  if (!url.fragment_ && hash != std::string::npos) url.fragment_ = std::string();
  auto question = url.text_.find('?');
  if (!url.query_ && question != std::string::npos && question < hash) url.query_ = std::string();
  return url;
}

std::string Url::origin() const {
  if (opaque_) return {};
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

bool Url::same_origin(const Url& other) const {
  return !opaque_ && !other.opaque_ && scheme_ == other.scheme_ && host_ == other.host_ &&
         port_ == other.port_;
}

std::string Url::with_fragment(std::string_view fragment) const {
  // The fragment percent-encode set of the URL standard: C0 controls, space, ", <, >, `, and
  // everything above ASCII.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char ch : fragment) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`') {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 0xF];
    } else {
      encoded += ch;
    }
  }
  return without_fragment() + "#" + encoded;
}

std::string Url::without_query() const {
  auto end = text_.find_first_of("?#");
  return text_.substr(0, end);
}

}  // namespace plimo
