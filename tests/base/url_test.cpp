#include "base/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace plimo {
namespace {

// What the parser keeps of one URL, in one line, so a table row reads as the parts it expects.
// host|port|path|?query|#fragment, "-" for an absent part, "@" at the end when the URL carries a
// user name or password.
std::string parts(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return "rejected";
  std::string out = url->host() + "|" + (url->port() ? std::to_string(*url->port()) : "-") + "|" + url->path() + "|" +
                    (url->query() ? "?" + *url->query() : "-") + "|" + (url->fragment() ? "#" + *url->fragment() : "-");
  if (url->has_credentials()) out += "@";
  return out;
}

TEST(Url, HierarchicalUrlsTable) {
  struct Case {
    std::string_view text;
    std::string_view parts;
  } cases[] = {
      // Parts, default ports, letter case.
      {"https://Example.COM/a/b?x=1#f", "example.com|-|/a/b|?x=1|#f"},
      {"HTTPS://example.com", "example.com|-|/|-|-"},
      {"https://example.com:443/", "example.com|-|/|-|-"},
      {"http://example.com:443/", "example.com|443|/|-|-"},
      {"ws://example.com:80/", "example.com|-|/|-|-"},
      {"foo://example.com:80/", "example.com|80|/|-|-"},
      {"https://example.com:8443?q#f", "example.com|8443|/|?q|#f"},
      {"https://example.com/p?q=1?2#f#g", "example.com|-|/p|?q=1?2|#f#g"},
      {"https://example.com/p#f?q", "example.com|-|/p|-|#f?q"},
      {"https://example.com/?#", "example.com|-|/|?|#"},
      {"https://example.com/a\\b/%zz/\xc3\xa9", "example.com|-|/a\\b/%zz/\xc3\xa9|-|-"},
      // Ports: digits only, leading zeros allowed, up to 65535; an empty port is no port.
      {"https://example.com:/p", "example.com|-|/p|-|-"},
      {"https://example.com:0080/p", "example.com|80|/p|-|-"},
      {"https://example.com:0/", "example.com|0|/|-|-"},
      {"https://example.com:65535/", "example.com|65535|/|-|-"},
      {"https://example.com:65536/", "rejected"},
      {"https://example.com:+80/", "rejected"},
      {"https://example.com:8a/", "rejected"},
      {"https://example.com:80:80/", "rejected"},
      {"https://example.com:99999999999999999999/", "rejected"},
      // User information: any "@" in the authority, the first one ending it.
      {"https://user:pw@example.com:81/", "example.com|81|/|-|-@"},
      {"https://@example.com/", "example.com|-|/|-|-@"},
      {"https://a:b:c@example.com/", "example.com|-|/|-|-@"},
      {"https://[::1]@example.com/", "example.com|-|/|-|-@"},
      {"https://a@b@example.com/", "rejected"},
      {"https://user@:80/", "rejected"},
      // Slashes before the authority; no host at all.
      {"http:///example.com/", "example.com|-|/|-|-"},
      {"http:////example.com/", "rejected"},
      {"https://:80/", "rejected"},
      {"https://?q", "rejected"},
      {"file:///etc/passwd", "rejected"},
      // Numeric IPv4 hosts in every form a resolver would take, written out.
      {"https://127.1/", "127.0.0.1|-|/|-|-"},
      {"https://0x7F.0.0.1/", "127.0.0.1|-|/|-|-"},
      {"https://2130706433/", "127.0.0.1|-|/|-|-"},
      {"https://017700000001/", "127.0.0.1|-|/|-|-"},
      {"https://1.2.65535/", "1.2.255.255|-|/|-|-"},
      {"https://0/", "0.0.0.0|-|/|-|-"},
      {"https://1.2.65536/", "1.2.65536|-|/|-|-"},
      {"https://4294967296/", "4294967296|-|/|-|-"},
      {"https://1.2.3.4.5/", "1.2.3.4.5|-|/|-|-"},
      {"https://08.1/", "08.1|-|/|-|-"},
      {"https://0x/", "0x|-|/|-|-"},
      // IPv6: checked, written shorter when it can be, the zone dropped.
      {"https://[::1]:8080/x", "[::1]|8080|/x|-|-"},
      {"https://[0:0:0:0:0:0:0:1]/", "[::1]|-|/|-|-"},
      {"https://[ABCD:0:0:0:0:0:0:0]/", "[abcd::]|-|/|-|-"},
      {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]|-|/|-|-"},
      {"https://[0:0:0:0:0:ffff:102:304]/", "[::ffff:1.2.3.4]|-|/|-|-"},
      {"https://[::0.0.0.1]/", "[::1]|-|/|-|-"},
      {"https://[::ffff:0:1.2.3.4]/", "[::ffff:0:1.2.3.4]|-|/|-|-"},
      {"https://[fe80::1%25eth0]/", "[fe80::1]|-|/|-|-"},
      {"https://[::1/x", "rejected"},
      {"https://[::1]x/", "rejected"},
      {"https://[1::2::3]/", "rejected"},
      {"https://[12345::]/", "rejected"},
      {"https://[::1.2.3.04]/", "rejected"},
      {"https://[0:0::0:0:0:0:0:0]/", "rejected"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "rejected"},
      {"https://[v1.x]/", "rejected"},
      {"https://[::1%25]/", "[::1]|-|/|-|-"},
      {"https://[::1%251234567890123456]/", "rejected"},
      // Host names: percent-decoded, then refused when they hold a character no name may.
      {"https://ex%41mple.com/", "example.com|-|/|-|-"},
      {"https://a%2Eb/", "a.b|-|/|-|-"},
      {"https://%/", "%|-|/|-|-"},
      {"https://b\xc3\xbc" "cher.de/", "b\xc3\xbc" "cher.de|-|/|-|-"},
      {"https://ex_am-ple~|.com./", "ex_am-ple~|.com.|-|/|-|-"},
      {"https://ex%2fmple.com/", "rejected"},
      {"https://a%3ab/", "rejected"},
      {"https://a%01b/", "rejected"},
      {"https://ex\\ample.com/", "rejected"},
      {"https://example.com\\path", "rejected"},
      {"https://ex!ample.com/", "rejected"},
      {"https://ex=ample.com/", "rejected"},
      {"https://ex<ample.com/", "rejected"},
      {"https://ex{ample.com/", "rejected"},
      {"https://ex^ample.com/", "rejected"},
      {"https://ex]ample.com/", "rejected"},
      // Dot segments of the path (not of the query or fragment; "%2e" is not a dot).
      {"https://h/a/../b/./c", "h|-|/b/c|-|-"},
      {"https://h/a/b/c/./../../g", "h|-|/a/g|-|-"},
      {"https://h/a/b/../../../../c", "h|-|/c|-|-"},
      {"https://h/a/b/.", "h|-|/a/b/|-|-"},
      {"https://h/a/b/..", "h|-|/a/|-|-"},
      {"https://h/..", "h|-|/|-|-"},
      {"https://h//../a", "h|-|/a|-|-"},
      {"https://h/a/.b/..c/...", "h|-|/a/.b/..c/...|-|-"},
      {"https://h/a/%2e%2e/b", "h|-|/a/%2e%2e/b|-|-"},
      {"https://h/a?b/../c#/../d", "h|-|/a|?b/../c|#/../d"},
      // Characters no URL may hold.
      {"https://exa mple.com/", "rejected"},
      {"https://example.com/\x7f", "rejected"},
      {"https://example.com/\t", "rejected"},
  };
  for (const auto& c : cases) EXPECT_EQ(parts(c.text), c.parts) << c.text;
}

TEST(Url, SchemesAndOpaqueUrls) {
  EXPECT_EQ(Url::parse("HtTpS://h/")->scheme(), "https");
  auto blank = Url::parse("about:blank#top");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->opaque());
  EXPECT_EQ(blank->path(), "blank");
  EXPECT_EQ(blank->fragment(), "top");
  EXPECT_EQ(blank->origin(), "");
  // A single slash is no authority: the rest is opaque.
  EXPECT_TRUE(Url::parse("https:/example.com/")->opaque());
  for (std::string_view text : {"", "example.com/", "1http://h/", "ht tp://h/", "://h/", "https:example.com/\x01"})
    EXPECT_FALSE(Url::parse(text)) << text;
  const std::string scheme(40, 'a');
  EXPECT_TRUE(Url::parse(scheme + "://h/"));
  EXPECT_FALSE(Url::parse(scheme + "a://h/"));
}

TEST(Url, LengthLimit) {
  const std::string prefix = "https://h/";
  EXPECT_TRUE(Url::parse(prefix + std::string(8'000'000 - prefix.size(), 'a')));
  EXPECT_FALSE(Url::parse(prefix + std::string(8'000'001 - prefix.size(), 'a')));
}

}  // namespace
}  // namespace plimo
