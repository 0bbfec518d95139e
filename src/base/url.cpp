/*
 * Splits URL text into scheme, host, port, path, query and fragment, and compares or rebuilds URLs
 * from those parts. Parsing first takes the scheme, then chooses between an opaque form, with no
 * host, and one with an authority after the slashes. Scheme and host are lower-cased and default
 * ports dropped, so origins can be compared field by field. The text itself is kept as given, and
 * cutting off the query works on that text.
 */
#include "base/url.hpp"

#include "base/text.hpp"
#include "base/url_host.hpp"

namespace plimo {
namespace {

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

// Longer texts are not taken for URLs at all.
constexpr std::size_t kMaxLength = 8'000'000;
constexpr std::size_t kMaxSchemeLength = 40;

// Decimal digits only (leading zeros allowed), at most 65535.
std::optional<int> port_number(std::string_view text) {
  int value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so a long run of digits cannot overflow the int: "65536" stops at
    // its last digit.
    if (value > 65535) return std::nullopt;
  }
  return value;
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
  // Lower-casing keeps the length, so the scheme's size still locates the colon in the original
  // text.
  std::string_view rest = text.substr(scheme->size() + 1);
  // Without "//" there is no authority: "mailto:a@b?x#y" gets path "a@b", query "x" and fragment
  // "y", and returns before the length and scheme limits below.
  if (rest.substr(0, 2) != "//") {
    url.opaque_ = true;
    // The fragment is cut off before the query is looked for, since a "?" after the "#" belongs to
    // the fragment.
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

  if (text.size() > kMaxLength || text.find('\x7F') != std::string_view::npos) return std::nullopt;
  if (url.scheme_.size() > kMaxSchemeLength || url.scheme_ == "file") return std::nullopt;
  // Two or three slashes may lead into the authority.
  const std::size_t slashes = rest.find_first_not_of('/');
  if (slashes == std::string_view::npos || slashes > 3) return std::nullopt;
  rest.remove_prefix(slashes);

  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);

  // The first "@" ends the user information, whose first ":" would start a password.
  const std::size_t at = authority.find('@');
  url.has_credentials_ = at != std::string_view::npos;
  std::string_view host_port = url.has_credentials_ ? authority.substr(at + 1) : authority;
  std::string_view host = host_port;
  std::optional<std::string_view> port;
  // An address in brackets contains colons itself, so its end is the "]": "[::1]:8080" gives host
  // "[::1]" and port "8080". Anything but a colon after the bracket is refused.
  const std::size_t host_end = host_port.starts_with('[') ? host_port.find(']') : host_port.find(':');
  if (host_port.starts_with('[')) {
    if (host_end == std::string_view::npos) return std::nullopt;
    host = host_port.substr(0, host_end + 1);
    if (host.size() < host_port.size()) {
      if (host_port[host.size()] != ':') return std::nullopt;
      port = host_port.substr(host.size() + 1);
    }
  } else if (host_end != std::string_view::npos) {
    host = host_port.substr(0, host_end);
    port = host_port.substr(host_end + 1);
  }
  if (port && !port->empty()) {
    auto value = port_number(*port);
    if (!value) return std::nullopt;
    if (*value != default_port(url.scheme_)) url.port_ = *value;
  }
  auto normalized_host = url_host::normalize(host);
  if (!normalized_host) return std::nullopt;
  url.host_ = lower_ascii(std::move(*normalized_host));

  const std::size_t hash = after.find('#');
  if (hash != std::string_view::npos) {
    url.fragment_ = std::string(after.substr(hash + 1));
    after = after.substr(0, hash);
  }
  const std::size_t question = after.find('?');
  if (question != std::string_view::npos) {
    url.query_ = std::string(after.substr(question + 1));
    after = after.substr(0, question);
  }
  // With query and fragment gone, `after` is either empty or starts with "/".
  url.path_ = after.empty() ? "/" : url_host::remove_dot_segments(after);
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
    // "%" is not in the set, so sequences already encoded pass unchanged; "a b" becomes "a%20b".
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
  // With neither mark present, `end` is npos and substr() returns the whole text.
  auto end = text_.find_first_of("?#");
  return text_.substr(0, end);
}

}  // namespace plimo
