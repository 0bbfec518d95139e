/*
 * Plays the dialog and the clipboard program for tests, recording each request under a mutex. A
 * dialog question is either answered at once on the asking thread or, while holding, parked until
 * the test releases it on its own thread.
 */
#include "support/fake_platform_services.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include "platform/window.hpp"

namespace plimo::testing {

void FakeSaveDialog::answer_with(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(path);
}

void FakeSaveDialog::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

void FakeSaveDialog::release(std::optional<std::string> path) {
  std::vector<Answer> held;
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    // Emptying the list under the lock means each parked question is answered once. The callbacks
    // run outside it, so they may ask again.
    held.swap(held_);
  }
  for (auto& answer : held) answer(path);
}

bool FakeSaveDialog::wait_for_questions(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Counts all questions since the fake was made, not just new ones; false after 60 seconds.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return asked_.size() >= count; });
}

void FakeSaveDialog::ask(std::shared_ptr<platform::Window> owner, platform::SaveDialogRequest request,
                         Answer answer) {
  std::optional<std::string> path;
  {
    std::lock_guard lock(mutex_);
    asked_.push_back({owner ? owner->label() : std::string(), std::move(request)});
    // Notified before the hold check, so a parked question also wakes the waiting test.
    changed_.notify_all();
    if (holding_) {
      held_.push_back(std::move(answer));
      return;
    }
    path = answer_;
  }
  answer(std::move(path));
}

std::vector<AskedSave> FakeSaveDialog::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

platform::ProgramExit FakeClipboard::put_png_file(const std::string& png_path) {
  std::ifstream in(png_path, std::ios::binary);
  // Read before the hook runs, so the recorded bytes are those at the start of the call even if
  // the hook changes the file.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (while_running) while_running(png_path);
  std::lock_guard lock(mutex_);
  paths_.push_back(png_path);
  contents_.push_back(std::move(bytes));
  // A start error wins over exit_code, but the call has been recorded by then.
  if (!start_error.empty()) return {start_error, 0};
  return {{}, exit_code};
}

std::vector<std::string> FakeClipboard::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

std::vector<std::string> FakeClipboard::contents() const {
  std::lock_guard lock(mutex_);
  return contents_;
}

}  // namespace plimo::testing
