// What every fuzz target shares: a broken property is a crash, so that libFuzzer keeps the input
// and reports it like any fault the sanitizers find.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace plimo::fuzz {

[[noreturn]] inline void fail(const char* property, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
  std::abort();
}

// The input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace plimo::fuzz

#define FUZZ_REQUIRE(condition) \
  ((condition) ? void(0) : ::plimo::fuzz::fail(#condition, __FILE__, __LINE__))
