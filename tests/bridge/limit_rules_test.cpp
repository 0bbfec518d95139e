// The contract's size and range rules at their edges: bytes are not characters, a character beyond
// U+FFFF is still one, and a number that is no number is out of every range.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "bridge/contract.hpp"

namespace plimo {
namespace {

// The count is in pieces, not bytes: "通" takes three bytes in UTF-8, so 67 of them make 201 bytes.
// Zero times gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Wraps a rule of whatever type in one common function type, so that different rules can share a
// single case table.
template <typename Rule>
std::function<bool(std::string_view)> by(const Rule& rule) {
  // The rule is captured by reference, not copied, so it must outlive the returned function; a
  // temporary passed here would dangle.
  return [&rule](std::string_view text) { return rule.accepts(text); };
}

// The title rows separate characters from bytes and UTF-16 units: 200 "文" are 600 bytes, and 200
// "😀" are 800 bytes or 400 units, yet both must pass.
TEST(LimitRules, TextRulesAtTheirEdges) {
  using namespace contract;
  struct Case {
    const char* what;
    std::function<bool(std::string_view)> accepts;
    std::string text;
    bool accepted;
  } cases[] = {
      {"tag empty", by(kNotificationTag), "", false},
      {"tag 200 bytes", by(kNotificationTag), std::string(200, 't'), true},
      {"tag 67 CJK = 201 bytes", by(kNotificationTag), repeated("通", 67), false},
      {"secret empty", by(kSecretValue), "", true},
      {"secret 2049 bytes", by(kSecretValue), std::string(2049, 's'), false},
      {"route 1 byte", by(kRoute), "#", false},
      {"title 200 CJK", by(kContentWindowTitle), repeated("文", 200), true},
      {"title 201 CJK", by(kContentWindowTitle), repeated("文", 201), false},
      {"title 200 astral", by(kNotificationTitle), repeated("😀", 200), true},
      {"body 1001", by(kNotificationBody), std::string(1001, 'b'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.accepts(c.text), c.accepted) << c.what;
}

// NaN needs its own row because every ordered comparison with it is false: a check that only
// rejects values below 760 or above 1600 would let it through.
TEST(LimitRules, NumberRangeIncludesBothEndsAndNothingElse) {
  const NumberRangeRule& width = contract::kContentWindowWidth;
  struct Case {
    double value;
    bool accepted;
  } cases[] = {
      {760, true},
      {1600, true},
      {1000.5, true},
      {759.999, false},
      {1600.001, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(width.accepts(c.value), c.accepted) << c.value;
}

}  // namespace
}  // namespace plimo
