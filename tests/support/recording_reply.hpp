// Stands in for a page's promise: records every answer a bridge call gets, so a test can wait for
// the first and check that no second one followed.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/bridge_channel.hpp"

namespace plimo::testing {

// A page address as a backend hands it with a message.
inline std::shared_ptr<const std::string> page_url(std::optional<std::string> url) {
  return url ? std::make_shared<const std::string>(std::move(*url)) : nullptr;
}

// What the page's promise got. The answer's hold on its window's bytes is let go as it arrives,
// as a backend lets go of it once the engine has the text.
struct PageAnswer {
  bool resolved = false;
  std::string text;
};

class RecordingReply {
 public:
  RecordingReply() : state_(std::make_shared<State>()) {}

  // The function to hand to the core; it may outlive this object.
  platform::ChannelReply reply() const {
    return [state = state_](platform::ChannelAnswer answer) {
      if (state->answers++ == 0) state->first.set_value({answer.resolved, std::move(answer.text)});
    };
  }
  // The first answer, as often as asked; a rejection with the text "timeout" when none came
  // within the limit. The limit allows for a sanitizer build on a busy machine reading a message
  // of the largest size, tens of times slower than a plain build.
  PageAnswer wait(std::chrono::seconds limit = std::chrono::seconds(180)) {
    if (!future_.valid()) future_ = state_->first.get_future().share();
    if (future_.wait_for(limit) != std::future_status::ready) return {false, "timeout"};
    return future_.get();
  }
  int answers() const { return state_->answers; }

 private:
  struct State {
    std::promise<PageAnswer> first;
    std::atomic<int> answers{0};
  };
  std::shared_ptr<State> state_;
  std::shared_future<PageAnswer> future_;
};

}  // namespace plimo::testing
