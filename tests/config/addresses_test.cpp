/*
 * Checks how addresses are taken apart and how the program decides which of them are its own. The
 * first tests pin down Url: which texts parse, what is normalised, and how a fragment is replaced.
 * The later ones build on those parts: Addresses reduces a home address to an origin and a path,
 * then judges other addresses against that pair or against the local asset origin. The judgements
 * are tables of address and expected answer, so a new rule is best added as a row.
 */
#include <gtest/gtest.h>

#include "config/addresses.hpp"

namespace plimo {
namespace {

// The first value is matched as a scheme of its own, the second as a host under http or https.
const LocalAssetOrigin kLocal{"plimo-app", "plimo-app.localhost"};

// For home addresses that must be accepted; refused ones are tested through create() directly.
Addresses make(std::string_view home) {
  auto addresses = Addresses::create(home, kLocal);
  EXPECT_TRUE(addresses.has_value()) << home;
  return *addresses;
}

// Scheme and host come back in lower case, 443 is dropped as the default for https, and
// "/a/../b/c" resolves to "/b/c". without_query() is different: it returns the text as it was
// written, cut before the "?", with none of this applied.
TEST(Url, ReadsTheParts) {
  auto url = Url::parse("HTTPS://Example.COM:443/a/../b/c?x=1&y#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_FALSE(url->port()) << "the default port is not part of the origin";
  EXPECT_EQ(url->path(), "/b/c");
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "frag");
  EXPECT_EQ(url->origin(), "https://example.com");
  EXPECT_EQ(url->without_query(), "HTTPS://Example.COM:443/a/../b/c");
}

TEST(Url, KeepsOpaqueSchemesAndRefusesNonUrls) {
  struct Case {
    const char* text;
    std::optional<std::string> scheme;
  } cases[] = {
      {"about:blank", "about"},
      {"mailto:someone@example.com", "mailto"},
      {"blob:https://example.com/1234", "blob"},
      {"DATA:text/plain,hi", "data"},
      {"https://example.com:8443", "https"},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
      {"https://", std::nullopt},
      {"1http://x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = Url::parse(c.text);
    // Stops before the scheme is read when one side has a value and the other has none.
    ASSERT_EQ(url.has_value(), c.scheme.has_value()) << c.text;
    if (url) {
      EXPECT_EQ(url->scheme(), *c.scheme) << c.text;
    }
  }
  // 8443 is not the default for https, so it stays part of the origin.
  EXPECT_EQ(Url::parse("https://example.com:8443/x")->origin(), "https://example.com:8443");
}

TEST(Url, FragmentReplacementEncodesWhatAFragmentCannotHold) {
  auto url = Url::parse("https://example.com/app?q=1#old");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->with_fragment("/doc/7"), "https://example.com/app?q=1#/doc/7");
  // Slashes stay as they are. The space, quote, angle brackets and backtick become percent codes,
  // and the last character is written as its three UTF-8 bytes, E6 96 87.
  EXPECT_EQ(url->with_fragment("/a b\"<>`/文"), "https://example.com/app?q=1#/a%20b%22%3C%3E%60/%E6%96%87");
}

// Trailing slashes are cut from the path, however many there are, so a home at the root has an
// empty path. The origin is normalised as Url does it: lower case, and no default port.
TEST(Addresses, DerivesOriginAndPath) {
  struct Case {
    const char* home;
    const char* origin;
    const char* path;
  } cases[] = {
      {"https://plimo.example/app", "https://plimo.example", "/app"},
      {"https://plimo.example/app///", "https://plimo.example", "/app"},
      {"https://plimo.example/", "https://plimo.example", ""},
      {"https://plimo.example", "https://plimo.example", ""},
      {"https://PLIMO.example:8443/app", "https://plimo.example:8443", "/app"},
      {"https://plimo.example:443/app", "https://plimo.example", "/app"},
  };
  for (const auto& c : cases) {
    Addresses a = make(c.home);
    EXPECT_EQ(a.home_origin(), c.origin) << c.home;
    EXPECT_EQ(a.home_path(), c.path) << c.home;
  }
  EXPECT_FALSE(Addresses::create("not a url", kLocal));
  // This parses as a URL, but it has no host and so cannot be a home.
  EXPECT_FALSE(Addresses::create("about:blank", kLocal));
}

// An address is the app's when its origin equals the home's and its path is the home path or goes
// on from it with a slash. "/app/x" passes, while "/apple" shares the first four characters but
// continues with "l". Paths are compared with case, hosts as a whole, so a longer host that merely
// begins with the home's is refused. A home at the root takes every path on its origin, and text
// that does not parse is simply not the app's.
TEST(Addresses, AppAddressRule) {
  struct Case {
    const char* home;
    const char* url;
    bool app;
  } cases[] = {
      {"https://plimo.example/app", "https://plimo.example/app", true},
      {"https://plimo.example/app", "https://plimo.example/app/", true},
      {"https://plimo.example/app", "https://plimo.example/app/x?y=1#z", true},
      {"https://plimo.example/app", "https://plimo.example/apple", false},
      {"https://plimo.example/app", "https://plimo.example/", false},
      {"https://plimo.example/app", "https://plimo.example/about", false},
      {"https://plimo.example/app", "https://plimo.example/App", false},
      {"https://plimo.example/app", "http://plimo.example/app", false},
      {"https://plimo.example/app", "https://plimo.example:8443/app", false},
      {"https://plimo.example/app", "https://evil.example/app", false},
      {"https://plimo.example/app", "https://plimo.example.evil.example/app", false},
      {"https://plimo.example/app", "plimo-app://localhost/index.html", false},
      {"https://plimo.example/app", "about:blank", false},
      {"https://plimo.example/app", "garbage", false},
      {"https://plimo.example/", "https://plimo.example/anything/at/all", true},
      {"https://plimo.example/", "https://plimo.example", true},
      {"https://plimo.example:8443/app", "https://plimo.example:8443/app/x", true},
      {"https://plimo.example:8443/app", "https://plimo.example/app/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(make(c.home).is_app_address(c.url), c.app) << c.home << " " << c.url;
}

TEST(Addresses, LocalAssetOrigin) {
  Addresses a = make("https://plimo.example/app");
  struct Case {
    const char* url;
    bool local;
  } cases[] = {
      {"plimo-app://localhost/index.html", true},
      {"plimo-app://elsewhere/index.html", false},
      {"https://plimo-app.localhost/index.html", true},
      {"http://plimo-app.localhost/index.html", true},
      {"ftp://plimo-app.localhost/index.html", false},
      {"https://localhost/index.html", false},
      {"https://plimo.example/app", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.is_on_local_asset_origin(c.url), c.local) << c.url;

  // A backend that serves its assets on its own scheme alone names no http(s) host.
  Addresses own_scheme_only = *Addresses::create("https://plimo.example/app", {"plimo-app", ""});
  // The own scheme keeps working without a configured host, while the two web addresses accepted
  // above are now refused.
  EXPECT_TRUE(own_scheme_only.is_on_local_asset_origin("plimo-app://localhost/index.html"));
  EXPECT_FALSE(own_scheme_only.is_on_local_asset_origin("https://plimo-app.localhost/index.html"));
  EXPECT_FALSE(own_scheme_only.is_on_local_asset_origin("http://plimo-app.localhost/index.html"));
}

}  // namespace
}  // namespace plimo
