// The cache's router: every bridge method whose name begins with "cache." arrives here, on the
// blocking pool. The two fetch methods belong to the fetch worker; the six others (list, read,
// pin, remove, clear, usage) are answered here from the store.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cache/cache_fetch.hpp"
#include "cache/cache_store.hpp"
#include "bridge/protocol.hpp"
#include "bridge/dispatcher.hpp"

namespace plimo::cache {

class CacheMethods {
 public:
  // Asked with the state lock held (a window that closes drops its pins under the same lock, so
  // a pin cannot outlive its window). It must not wait for the user-interface thread, which may
  // be waiting for that lock to release a window.
  using WindowExists = std::function<bool(const std::string& label)>;
  // (label, args) -> result; throws BridgeFailure.
  using FetchMethod = std::function<Json(const std::string& label, const Json& args)>;

  CacheMethods(CacheStore& store, CacheFetch& fetch, WindowExists window_exists)
      : CacheMethods(
            store,
            [&fetch](const std::string& label, const Json& args) { return fetch.fetch(label, args); },
            [&fetch](const std::string& label, const Json& args) {
              return fetch.cancel_method(label, args);
            },
            std::move(window_exists)) {}
  // The fetch methods as plain functions, so that the router does not drag the fetch worker
  // into programs that only need the store.
  CacheMethods(CacheStore& store, FetchMethod fetch, FetchMethod cancel, WindowExists window_exists);

  // SyncMethod-compatible: returns the result or throws BridgeFailure; an unknown name fails
  // "UNSUPPORTED" with the name.
  Json route(const MethodCall& call);
  // Every "cache." name goes to route(), on the blocking pool.
  void register_methods(Dispatcher& dispatcher);

 private:
  Json list(const Json& args);
  Json read(const Json& args);
  Json pin(const std::string& label, const Json& args);
  Json remove(const Json& args);
  Json clear(const Json& args);
  Json usage();

  CacheStore& store_;
  FetchMethod fetch_;
  FetchMethod cancel_;
  WindowExists window_exists_;
};

}  // namespace plimo::cache
