// "files.save": the page names a cache entry, the user picks a file in the Save-As dialog over the
// calling window, and the entry's body is copied there whole. No bytes cross the bridge.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/thread_pool.hpp"
#include "bridge/dispatcher.hpp"
#include "cache/cache_store.hpp"
#include "platform/desktop.hpp"
#include "platform/save_dialog.hpp"
#include "platform/web_view_host.hpp"

namespace plimo::files {

inline constexpr std::string_view kSaveDialogTitle = "另存为";
inline constexpr std::string_view kDefaultSaveName = "download";

// Copies `source` whole to `target` through a temporary file beside it and marks the result as
// coming from the internet. False, with `target` as it was, when anything before the move fails.
bool save_copy(const ReadOnlyFile& source, const std::filesystem::path& target, platform::Desktop& desktop);

class SaveAs {
 public:
  // `blocking` runs the entry lookup and the copy; every dialog answer must come before the pool
  // and this object go away.
  SaveAs(cache::CacheStore& cache, platform::WebViewHost& web, platform::SaveDialog& dialog,
         platform::Desktop& desktop, ThreadPool& blocking);

  void register_methods(Dispatcher& dispatcher);

 private:
  struct Question;
  void save(MethodCall call, Complete complete);
  // Checks, opens the body and finds the owner; throws BridgeFailure.
  Question prepare(const MethodCall& call);
  // The entry's body, opened for reading as a cache read finds the entry; throws BridgeFailure.
  std::shared_ptr<const ReadOnlyFile> open_body(const std::string& ns, const std::string& key);
  void answered(std::shared_ptr<const ReadOnlyFile> source, std::optional<std::string> path, Complete complete);

  cache::CacheStore& cache_;
  platform::WebViewHost& web_;
  platform::SaveDialog& dialog_;
  platform::Desktop& desktop_;
  ThreadPool& blocking_;
};

}  // namespace plimo::files
