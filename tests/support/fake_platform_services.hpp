// Fakes of the Save-As dialog and the clipboard program: they record what they were asked and
// answer as the test says.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/save_dialog.hpp"

namespace plimo::testing {

struct AskedSave {
  std::string owner_label;
  platform::SaveDialogRequest request;
};

class FakeSaveDialog : public platform::SaveDialog {
 public:
  // What the dialog answers: a path, or nothing for a dismissed dialog.
  void answer_with(std::optional<std::string> path);
  // From now on questions stay open until release() answers them.
  void hold();
  void release(std::optional<std::string> path);
  // Waits (generously) until `count` questions have been asked.
  bool wait_for_questions(std::size_t count);

  void ask(std::shared_ptr<platform::Window> owner, platform::SaveDialogRequest request, Answer answer) override;
  std::vector<AskedSave> asked() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> answer_;
  bool holding_ = false;
  std::vector<Answer> held_;
  std::vector<AskedSave> asked_;
};

class FakeClipboard : public platform::Clipboard {
 public:
  // Keeps the bytes of the file it is given, then exits with this code (or fails to start).
  int exit_code = 0;
  std::string start_error;
  // Runs with the path while the program would be running, when set.
  std::function<void(const std::string& png_path)> while_running;

  platform::ProgramExit put_png_file(const std::string& png_path) override;
  std::vector<std::string> paths() const;
  std::vector<std::string> contents() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::string> contents_;
};

}  // namespace plimo::testing
