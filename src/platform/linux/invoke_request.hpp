// The text the page's end of the channel posts for one invoke, split into its parts. Kept apart
// from the channel so it can be checked without a toolkit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimo::linux_backend {

struct InvokeRequest {
  std::string command;
  std::string args_json;
};

// The text comes as the page wrote it: "<command> <arguments as JSON text>". The arguments reach
// the command exactly as the page wrote them, and nothing here parses JSON. Nothing when the text
// has no such shape.
std::optional<InvokeRequest> read_invoke_request(std::string_view text);

}  // namespace plimo::linux_backend
