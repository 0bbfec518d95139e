// The contract's token rules: what each admits at its edges, since every subsystem now reads its
// names through them.
#include <gtest/gtest.h>

#include <string>

#include "bridge/contract.hpp"

namespace plimo {
namespace {

// Most limits are tested as a pair, the longest accepted text and one character more: 32 and 33
// for a namespace, 128 and 129 for an entry key, 64 and 65 for a request id, 256 and 257 for a
// window key. A leading dot is refused in an entry key but accepted in a request id.
TEST(TokenRule, EachRuleAtItsEdges) {
  using namespace contract;
  // The rule is held by reference, so a row tests the contract's own object. The text is a
  // std::string so that rows can build long runs of one character.
  struct Case {
    const char* rule_name;
    const TokenRule& rule;
    std::string text;
    bool accepted;
  } cases[] = {
      {"namespace", kNamespace, "a-1", true},
      {"namespace", kNamespace, std::string(32, 'n'), true},
      {"namespace", kNamespace, std::string(33, 'n'), false},
      {"namespace", kNamespace, "", false},
      {"namespace", kNamespace, "-a", false},
      {"namespace", kNamespace, "Abc", false},
      {"namespace", kNamespace, "a_b", false},
      {"entry key", kEntryKey, "Photo_1.jpg-x", true},
      {"entry key", kEntryKey, std::string(128, 'k'), true},
      {"entry key", kEntryKey, std::string(129, 'k'), false},
      {"entry key", kEntryKey, ".staging", false},
      {"entry key", kEntryKey, "a:b", false},
      {"request id", kRequestId, ".a", true},
      {"request id", kRequestId, std::string(64, 'i'), true},
      {"request id", kRequestId, std::string(65, 'i'), false},
      {"request id", kRequestId, "a b", false},
      {"window key", kWindowKey, "doc:1.a_b-c", true},
      {"window key", kWindowKey, std::string(256, 'w'), true},
      {"window key", kWindowKey, std::string(257, 'w'), false},
      {"window key", kWindowKey, "a/b", false},
      {"header name", kHeaderName, "X-Trace-Id", true},
      {"header name", kHeaderName, std::string(65, 'h'), false},
      {"header name", kHeaderName, "X_Trace", false},
      {"header name", kHeaderName, "é", false},
  };
  // Many rows share a rule name, so the failure message adds the text to show which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.rule.accepts(c.text), c.accepted) << c.rule_name << ": " << c.text;
}

}  // namespace
}  // namespace plimo
