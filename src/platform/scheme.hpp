// Custom URL schemes: a request handed over by the web view, answered later from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.hpp"

namespace plimo::platform {

// A request to a custom scheme, answered later from any thread.
struct SchemeRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The transport can send a body from an open file as it reads it (SchemeResponse::file), so
  // answers need not be held whole in memory.
  bool can_stream = false;
};

// A body to send from an open file; the file closes when the last holder lets go.
struct FileBody {
  std::shared_ptr<const ReadOnlyFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The bytes of an answer held in memory. Shared and never changed once made, so an answer of
// megabytes crosses threads and reaches the transport without being copied, and its buffer can
// be filled by a read without being cleared first.
class SchemeBody {
 public:
  SchemeBody() = default;
  // Takes the text over rather than copying it.
  SchemeBody(std::string text) {
    if (text.empty()) return;
    auto held = std::make_shared<const std::string>(std::move(text));
    size_ = held->size();
    bytes_ = std::shared_ptr<const char[]>(held, held->data());
  }
  SchemeBody(const char* text) : SchemeBody(std::string(text)) {}
  SchemeBody(std::shared_ptr<const char[]> bytes, std::size_t size) : bytes_(std::move(bytes)), size_(size) {}

  const char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }

 private:
  std::shared_ptr<const char[]> bytes_;
  std::size_t size_ = 0;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  SchemeBody body;
  // Only for requests that can stream; replaces `body`.
  std::optional<FileBody> file;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder respond)>;

}  // namespace plimo::platform
