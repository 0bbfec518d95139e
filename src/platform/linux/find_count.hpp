// Which match of the find bar's text is shown, and the bar's line about it. The engine counts the
// matches and moves between them, but never says which one it stands on, so the bar keeps that
// itself. Toolkit-free.
#pragma once

#include <string>

namespace plimo::linux_backend {

class FindCount {
 public:
  // The engine is asked for at most this many; beyond it, it reports "too many".
  static constexpr unsigned kMaxCounted = 1000;

  // A new text was searched for: the engine stands on its first match, once counted.
  void searched() { index_ = 0; counted_ = false; }
  // The engine's count for the text last searched; more than kMaxCounted is "too many".
  void counted(unsigned matches);
  void moved_next();
  void moved_previous();
  void cleared() { index_ = 0; matches_ = 0; counted_ = false; }

  // "第 n 项，共 m 项", "无匹配", "超过 1000 项", or nothing before the first count.
  std::string text() const;

 private:
  unsigned matches_ = 0;
  unsigned index_ = 0;  // 0-based, meaningful while matches_ > 0
  bool counted_ = false;
  bool too_many_ = false;
};

}  // namespace plimo::linux_backend
