#include "files/save_as.hpp"

#include <string_view>
#include <utility>

#include "base/answer_once.hpp"
#include "base/path_text.hpp"
#include "bridge/protocol.hpp"
#include "cache/cache_rules.hpp"
#include "files/file_names.hpp"

namespace plimo::files {
namespace {

Outcome failure_outcome(std::string message) { return Outcome::failure(error_code::kFailed, std::move(message)); }
Outcome completed(bool written) { return Outcome::success({{"completed", written}}); }

// "ns" and "key" follow the cache's own rules; missing, not a string and breaking the rule fail
// alike.
}  // namespace

bool save_copy(const ReadOnlyFile& source, const std::filesystem::path& target, platform::Desktop& desktop) {
  auto file = ReplacingFile::create(target);
  if (!file || !file->file().append_from(source) || !file->commit()) return false;
  desktop.zone_mark(utf8_from_path(target));
  return true;
}

// What the dialog is asked, and the body it will be answered with.
struct SaveAs::Question {
  std::shared_ptr<const ReadOnlyFile> source;
  std::shared_ptr<platform::Window> owner;
  std::string suggested_name;
};

SaveAs::SaveAs(cache::CacheStore& cache, platform::WebViewHost& web, platform::SaveDialog& dialog,
               platform::Desktop& desktop, ThreadPool& blocking)
    : cache_(cache), web_(web), dialog_(dialog), desktop_(desktop), blocking_(blocking) {}

void SaveAs::register_methods(Dispatcher& dispatcher) {
  dispatcher.add_async_method("files.save", [this](MethodCall call, Complete complete) {
    save(std::move(call), std::move(complete));
  });
}

void SaveAs::save(MethodCall call, Complete complete) {
  // A dialog backend or a pool that drops the request without answering (the program quitting
  // under an open dialog) ends it like any other cancelled task.
  Complete once = answer_once<Outcome>(std::move(complete), [] { return failure_outcome("failed"); });
  // The lookup reads the disk and may rewrite the entry's record: not work for a thread that
  // answers calls.
  Status queued = blocking_.submit([this, call = std::move(call), once] {
    try {
      Question question = prepare(call);
      platform::SaveDialogRequest request{std::string(kSaveDialogTitle), std::move(question.suggested_name)};
      dialog_.ask(std::move(question.owner), std::move(request),
                  [this, source = std::move(question.source), once](std::optional<std::string> path) {
                    answered(source, std::move(path), once);
                  });
    } catch (const BridgeFailure& error) {
      once(Outcome::failure(error.code(), error.message()));
    } catch (...) {
      once(failure_outcome("failed"));
    }
  });
  if (!queued) once(failure_outcome("failed"));
}

SaveAs::Question SaveAs::prepare(const MethodCall& call) {
  const Args args(call.args);
  const std::string ns = args.required_text("ns", contract::kNamespace);
  const std::string key = args.required_text("key", contract::kEntryKey);
  auto source = open_body(ns, key);
  // Finding a window may wait for the user-interface thread.
  auto owner = web_.find_window(call.caller.label);
  if (!owner) throw failed(std::string(contract::kWindowClosed));
  const Json* name = args.find("name");
  const std::string_view proposed =
      name != nullptr && name->is_string() ? std::string_view(name->get_ref<const std::string&>()) : kDefaultSaveName;
  return {std::move(source), std::move(owner), clean_save_name(proposed)};
}

std::shared_ptr<const ReadOnlyFile> SaveAs::open_body(const std::string& ns, const std::string& key) {
  // Once open, the body stays readable whatever happens to the entry.
  auto opened = cache_.open_body(ns, key);
  if (!opened.meta) throw failed("missing");
  if (!opened.body) throw failed("disk");
  return std::make_shared<const ReadOnlyFile>(std::move(*opened.body));
}

void SaveAs::answered(std::shared_ptr<const ReadOnlyFile> source, std::optional<std::string> path,
                      Complete complete) {
  if (!path) {
    complete(completed(false));
    return;
  }
  // The answer may arrive on the user-interface thread, which must not wait for the disk.
  Status queued = blocking_.submit([this, source = std::move(source), target = std::move(*path), complete] {
    try {
      complete(save_copy(*source, path_from_utf8(target), desktop_) ? completed(true) : failure_outcome("disk"));
    } catch (...) {
      complete(failure_outcome("failed"));
    }
  });
  if (!queued) complete(failure_outcome("failed"));
}

}  // namespace plimo::files
