// The replies the HTTP client cases are served, by path. One table for every build: the Linux
// suites serve it from a server in their own process, the Windows suites from a native server
// process they reach over loopback (Wine has no OpenSSL to run one inside).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_reply.hpp"

namespace plimo::testing {

std::vector<std::pair<std::string, TestReply>> http_client_replies();

// How long the slow server waits before each TLS handshake: longer than the head allowance the
// cases give, far shorter than the connect allowance.
inline constexpr std::chrono::milliseconds kSlowHandshake{5000};

// A reply that never comes within any allowance a case gives.
inline constexpr std::chrono::milliseconds kStall{120'000};

// Content-Length values that are no number, served at "/length/<slug>" with a 3000-byte body.
struct OddContentLength {
  const char* slug;
  const char* value;
};
inline constexpr OddContentLength kOddContentLengths[] = {
    {"4k", "4k"}, {"4-bytes", "4 bytes"}, {"hex", "0x10"}, {"fraction", "12.5"}, {"letters", "abc"}, {"negative", "-5"},
};

inline constexpr std::uint64_t kLargeBodySize = 3 * 1024 * 1024 + 17;

}  // namespace plimo::testing
