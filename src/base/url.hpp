// A parsed absolute URL. Hierarchical URLs (scheme://host/...) are read by the rules libcurl's
// URL API applies (the same parser on every platform); opaque ones (about:blank, mailto:, data:,
// blob:) keep only their scheme and the text after it.
// Addresses handed to us by the web view are already normalized by its own URL parser, so the
// parts read here are the ones the browser sees.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimo {

class Url {
 public:
  static std::optional<Url> parse(std::string_view text);

  const std::string& text() const { return text_; }
  // Lower case, without the ":".
  const std::string& scheme() const { return scheme_; }
  // Lower case for hierarchical URLs; empty for opaque ones.
  const std::string& host() const { return host_; }
  // The explicit port, or nothing when absent or equal to the scheme's default.
  const std::optional<int>& port() const { return port_; }
  // "/" at least for hierarchical URLs; the opaque remainder otherwise.
  const std::string& path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool opaque() const { return opaque_; }
  // A user name or a password in the authority.
  bool has_credentials() const { return has_credentials_; }
  // What the shell fetches on the page's behalf: https, and no login of the page's choosing.
  bool is_https_without_credentials() const { return !opaque_ && scheme_ == "https" && !has_credentials_; }

  // scheme://host[:port] with no trailing slash; empty for opaque URLs.
  std::string origin() const;
  bool same_origin(const Url& other) const;
  // The same URL with its fragment set to `fragment` (percent-encoded where a fragment needs it).
  std::string with_fragment(std::string_view fragment) const;
  std::string without_fragment() const { return text_.substr(0, text_.find('#')); }
  // The text without query and fragment: what may appear in a diagnostic line.
  std::string without_query() const;

 private:
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool opaque_ = false;
  bool has_credentials_ = false;
};

}  // namespace plimo
