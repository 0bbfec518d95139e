// The text the Linux channel receives from the page, "<command> <arguments>", split as the channel
// splits it. Whatever the bytes: a text with a non-empty command and a space after it is read,
// anything else is refused, and what is read puts back together into exactly the text received
// (the arguments reach the command byte for byte).
#include <string>

#include "fuzz_check.hpp"
#include "platform/linux/invoke_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace plimo::fuzz;
  const std::string text(text_of(data, size));
  const auto request = plimo::linux_backend::read_invoke_request(text);

  // The reference: the command runs up to the first space.
  std::size_t first = 0;
  while (first < text.size() && text[first] != ' ') ++first;
  const bool shaped = first > 0 && first < text.size();
  FUZZ_REQUIRE(request.has_value() == shaped);
  if (!request) return 0;

  FUZZ_REQUIRE(request->command.find(' ') == std::string::npos);
  FUZZ_REQUIRE(request->command + ' ' + request->args_json == text);
  FUZZ_REQUIRE(request->args_json == text.substr(first + 1));
  return 0;
}
