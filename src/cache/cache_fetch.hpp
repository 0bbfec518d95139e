// Background fetches into the cache: the arguments, one download thread per (namespace, key), joining, cancelling, and the progress / done / failed events.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "base/job_threads.hpp"
#include "bridge/events.hpp"
#include "bridge/protocol.hpp"
#include "cache/cache_store.hpp"
#include "net/http_client.hpp"

namespace plimo::cache {

class CacheFetch {
 public:
  using WindowExists = std::function<bool(const std::string& label)>;
  CacheFetch(CacheStore& store, Bridge& bridge, HttpClient& http, WindowExists window_exists);
  // Cancels every download and waits for the download threads, which use this object.
  ~CacheFetch();
  CacheFetch(const CacheFetch&) = delete;
  CacheFetch& operator=(const CacheFetch&) = delete;

  // The bridge methods; they throw BridgeFailure for their errors.
  Json fetch(const std::string& label, const Json& args);
  Json cancel_method(const std::string& label, const Json& args);

  // Withdraws one request; the subscriber is told "canceled".
  void cancel(const std::string& label, const std::string& id);
  // The window's page changed or it was destroyed: its pins and requests end.
  void release_window(const std::string& label);

 private:
  struct Job;
  void run(Job job);
  void deliver(const EntryId& entry, const std::optional<Meta>& stored, const std::string& reason);

  CacheStore& store_;
  Bridge& bridge_;
  HttpClient& http_;
  WindowExists window_exists_;
  std::atomic<bool> shutting_down_{false};
  // Last: the download threads use everything above and are joined first.
  JobThreads threads_;
};

}  // namespace plimo::cache
