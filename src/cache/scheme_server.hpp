// Serves cache entries to pages under https://plimo-cache.localhost/<entry token>: whole bodies,
// byte ranges, HEAD and CORS preflight, with headers that let the home origin read the answer. A
// preflight is answered only for a path that names an entry.
//
// Every decision is taken by plan(), which never reads the body: it yields the status, the header
// list and, for GET answers with bytes, the slice of the body file to send. respond() reads that
// slice into memory for the web view's scheme handler; a streaming listener can plan with
// `stream` set and send the slice straight from the file instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/thread_pool.hpp"
#include "cache/cache_store.hpp"
#include "platform/scheme.hpp"

namespace plimo::cache {

struct FileSlice {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SchemePlan {
  int status = 0;
  // The seven fixed headers first, then Content-Range and Content-Length where they apply.
  std::vector<std::pair<std::string, std::string>> headers;
  // Present for GET answers that carry bytes; Content-Length already equals its length.
  std::optional<FileSlice> body;

  // The answer to give instead when the slice cannot be served (404 when the file will not open,
  // 500 when it cannot be read whole): the fixed headers only, no body.
  platform::SchemeResponse failed(int failure_status) const;

  static constexpr std::size_t kFixedHeaders = 7;
};

class SchemeServer {
 public:
  // `allowed_origin` is the home origin, the only page origin that may read the answers.
  SchemeServer(CacheStore& store, std::string allowed_origin);

  // Resolves the token and touches the entry. With `stream` the caller sends the body from the
  // file as it reads it, so the caps that bound an in-memory answer (8 MiB per range, 64 MiB for
  // a whole body) are lifted; every other rule stays the same.
  SchemePlan plan(const platform::SchemeRequest& request, bool stream = false);
  // Reads the plan's slice, if any, into the response body.
  static platform::SchemeResponse execute(SchemePlan plan);
  platform::SchemeResponse respond(const platform::SchemeRequest& request);

  // For the web view: each request is served on `pool`, so a slow disk never holds up the thread
  // that calls the handler. The pool is drained before the server goes away.
  platform::SchemeHandler handler(ThreadPool& pool);

  static constexpr std::uint64_t kMaxRangeAnswer = std::uint64_t{8} << 20;
  static constexpr std::uint64_t kMaxWholeAnswer = std::uint64_t{64} << 20;

 private:
  platform::SchemeResponse internal_error() const;

  CacheStore& store_;
  std::string allowed_origin_;
};

}  // namespace plimo::cache
