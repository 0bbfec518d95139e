// A reply that is given exactly once: the first answer goes through, later ones are ignored, and
// when every holder lets go without answering the fallback goes instead, so nobody waits forever
// on a handler that dropped its request.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

namespace plimo {

template <class Answer>
class AnswerOnce {
 public:
  using Deliver = std::function<void(Answer)>;

  AnswerOnce(Deliver deliver, std::function<Answer()> fallback)
      : deliver_(std::move(deliver)), fallback_(std::move(fallback)) {}
  ~AnswerOnce() {
    if (!answered_.exchange(true)) deliver_(fallback_());
  }
  AnswerOnce(const AnswerOnce&) = delete;
  AnswerOnce& operator=(const AnswerOnce&) = delete;

  void operator()(Answer answer) {
    if (!answered_.exchange(true)) deliver_(std::move(answer));
  }

 private:
  Deliver deliver_;
  std::function<Answer()> fallback_;
  std::atomic<bool> answered_{false};
};

// A copyable function that answers through `deliver` at most once; the last copy to go answers
// with `fallback()` when nobody did.
template <class Answer>
std::function<void(Answer)> answer_once(std::function<void(Answer)> deliver,
                                        std::function<Answer()> fallback) {
  auto once = std::make_shared<AnswerOnce<Answer>>(std::move(deliver), std::move(fallback));
  return [once](Answer answer) { (*once)(std::move(answer)); };
}

}  // namespace plimo
