// The text the relay posts for one invoke, split into its parts. Kept apart from the channel so
// it can be checked without a toolkit.
#pragma once

#include <optional>
#include <string>

namespace plimo::linux_backend {

struct InvokeRequest {
  std::string command;
  std::string args_json;
};

// The relay hands the page's text on as it is: "<id> <command> <arguments as JSON text>". The id
// only routes the answer back inside the page; the arguments reach the command exactly as the
// page wrote them, and nothing here parses JSON. Nothing when the text has no such shape.
std::optional<InvokeRequest> read_invoke_request(std::string text);

}  // namespace plimo::linux_backend
