/*
 * Cuts the posted text at its first space and copies both halves, so the caller may free its
 * buffer.
 */
#include "platform/linux/invoke_request.hpp"

namespace plimo::linux_backend {

std::optional<InvokeRequest> read_invoke_request(std::string_view text) {
  const auto command_end = text.find(' ');
  // "ping " passes with empty arguments; " {}" is refused.
  if (command_end == std::string_view::npos || command_end == 0) return std::nullopt;
  return InvokeRequest{std::string(text.substr(0, command_end)), std::string(text.substr(command_end + 1))};
}

}  // namespace plimo::linux_backend
