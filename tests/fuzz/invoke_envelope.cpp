// The text the Linux channel receives from its relay, "<id> <command> <arguments>", split as the
// channel splits it. Whatever the bytes: a text with a non-empty id and a second space is read,
// anything else is refused, and what is read puts back together into exactly the text received
// (the arguments reach the command byte for byte).
#include <string>

#include "fuzz_check.hpp"
#include "platform/linux/invoke_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  const std::string text(text_of(data, size));
  const auto request = plimo::linux_backend::read_invoke_request(text);

  // The reference: the id runs up to the first space, the command up to the next.
  std::size_t first = 0;
  while (first < text.size() && text[first] != ' ') ++first;
  std::size_t second = first + 1;
  while (second < text.size() && text[second] != ' ') ++second;
  const bool shaped = first > 0 && first < text.size() && second < text.size();
  FUZZ_REQUIRE(request.has_value() == shaped);
  if (!request) return 0;

  FUZZ_REQUIRE(request->command.find(' ') == std::string::npos);
  const std::string id = text.substr(0, first);
  FUZZ_REQUIRE(id + ' ' + request->command + ' ' + request->args_json == text);
  FUZZ_REQUIRE(request->args_json == text.substr(second + 1));
  return 0;
}
