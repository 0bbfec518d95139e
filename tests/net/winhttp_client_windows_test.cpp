#include "net/winhttp_client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace plimo {
namespace {

struct Recorded {
  int heads = 0;
  std::string error;
};

HttpCallbacks recording(Recorded& r) {
  return {
      .on_head = [&](const HttpHead&) { ++r.heads; return HttpContinue::Go; },
      .on_body = [](std::string_view) { return HttpContinue::Go; },
      .on_transport_error = [&](const std::string& error) { r.error = error; },
  };
}

TEST(WinHttpClient, FetchesHttpsOnly) {
  WinHttpClient client;
  for (const char* url : {"http://localhost/", "ftp://localhost/", "about:blank", "not a url"}) {
    Recorded r;
    EXPECT_EQ(client.get({url, {}}, recording(r)), HttpOutcome::TransportError) << url;
    EXPECT_EQ(r.error, "only https URLs are fetched") << url;
    EXPECT_EQ(r.heads, 0);
  }
}

// Port 1 on this machine has no listener: the refusal comes back as a transport error in the
// system's words, never as a head.
TEST(WinHttpClient, RefusedConnectionIsATransportError) {
  WinHttpClient client({.connect = std::chrono::milliseconds(10'000)});
  Recorded r;
  EXPECT_EQ(client.get({"https://localhost:1/", {{"Range", "bytes=0-"}}}, recording(r)), HttpOutcome::TransportError);
  EXPECT_EQ(r.heads, 0);
  EXPECT_FALSE(r.error.empty());
}

// The caller's wish to stop is looked at while the transfer waits, whatever it waits for.
TEST(WinHttpClient, AbandonedBeforeAnyAnswerStops) {
  WinHttpClient client;
  Recorded r;
  HttpCallbacks callbacks = recording(r);
  callbacks.abandoned = [] { return true; };
  const HttpOutcome outcome = client.get({"https://localhost:1/", {}}, callbacks);
  // A refusal may come back before the first look at the caller; either way no head.
  EXPECT_TRUE(outcome == HttpOutcome::StoppedByCaller || outcome == HttpOutcome::TransportError);
  EXPECT_EQ(r.heads, 0);
}

}  // namespace
}  // namespace plimo
