// The answer of an operation that gives back nothing but whether it worked: done, or the text
// that says why not. A failure stays one even when the system had no words for it, so an empty
// message can never pass for success.
#pragma once

#include <string>
#include <utility>

namespace plimo {

class Status {
 public:
  Status() = default;
  static Status failure(std::string why) { return Status(std::move(why)); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty when done.
  const std::string& error() const { return error_; }

 private:
  explicit Status(std::string why) : failed_(true), error_(std::move(why)) {}

  bool failed_ = false;
  std::string error_;
};

}  // namespace plimo
