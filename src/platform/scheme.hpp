// Custom URL schemes: a request handed over by the web view, answered later from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// A body to send from an open file; the descriptor closes when the last holder lets go.
struct FileBody {
  std::shared_ptr<const int> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Only for requests that can stream; replaces `body`.
  std::optional<FileBody> file;
};

using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest request, SchemeResponder respond)>;

}  // namespace plimo::platform
