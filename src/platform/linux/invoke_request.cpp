/*
 * Splits a posted message at its first two spaces and drops the id before them.
 */
#include "platform/linux/invoke_request.hpp"

namespace plimo::linux_backend {

std::optional<InvokeRequest> read_invoke_request(std::string text) {
  const auto id_end = text.find(' ');
  if (id_end == std::string::npos || id_end == 0) return std::nullopt;
  const auto command_end = text.find(' ', id_end + 1);
  if (command_end == std::string::npos) return std::nullopt;
  InvokeRequest request{text.substr(id_end + 1, command_end - id_end - 1), {}};
  // For `7 save {"a": 1}` this erases seven characters, keeping later spaces in the arguments.
  text.erase(0, command_end + 1);
  request.args_json = std::move(text);
  return request;
}

}  // namespace plimo::linux_backend
