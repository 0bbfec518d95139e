/*
 * Pins down the exact text of bridge messages and the rules for reading arguments from a call.
 * Messages must be compact JSON with members in byte order, and text that is not valid UTF-8 must
 * not make them fail. Argument reading must tell a missing value from an unusable one, and its
 * failure carries the argument's name as the message.
 */
#include <gtest/gtest.h>

#include "bridge/protocol.hpp"

namespace plimo {
namespace {

TEST(BridgeJson, RepliesAreCompactSortedAndKeepNonAscii) {
  EXPECT_EQ(to_bridge_text(make_reply("a", Outcome::success({{"z", 1}, {"b", "文"}}))),
            R"({"id":"a","kind":"reply","ok":true,"value":{"b":"文","z":1}})");
  EXPECT_EQ(to_bridge_text(make_reply(nullptr, Outcome::failure(error_code::kBadInput, "key"))),
            R"({"error":{"code":"BAD_INPUT","message":"key"},"id":null,"kind":"reply","ok":false})");
  EXPECT_EQ(to_bridge_text(make_reply(7, Outcome::success(nullptr))),
            R"({"id":7,"kind":"reply","ok":true,"value":null})");
  EXPECT_EQ(to_bridge_text(make_event("cache.fetch.done", {{"id", "x"}})),
            R"({"data":{"id":"x"},"kind":"event","type":"cache.fetch.done"})");
}

TEST(BridgeJson, ByteOrderOfMembers) {
  // Upper case sorts before lower case, and "a.b" before "ab".
  EXPECT_EQ(to_bridge_text(Json{{"b", 1}, {"B", 2}, {"ab", 3}, {"a.b", 4}}),
            R"({"B":2,"a.b":4,"ab":3,"b":1})");
}

TEST(BridgeJson, InvalidUtf8IsReplacedNotThrown) {
  // The literals are split because b is a hex digit and would otherwise become part of the \xff
  // escape. The bad byte turns into U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(to_bridge_text(Json(std::string("a\xff" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Args, OptionalWholeNumber) {
  // Only a missing member counts as absent; null is present and therefore bad. 1.0 and 1e3 are
  // refused although their values are whole, because they are written as floating point. The
  // largest accepted number is 2^64 - 1, and one more no longer fits.
  struct Case {
    const char* args;
    std::optional<std::uint64_t> value;
    bool bad;
  } cases[] = {
      {R"({})", std::nullopt, false},
      {R"({"n":0})", 0, false},
      {R"({"n":42})", 42, false},
      {R"({"n":18446744073709551615})", 18446744073709551615ull, false},
      {R"({"n":-0})", 0, false},
      {R"({"n":-1})", std::nullopt, true},
      {R"({"n":1.0})", std::nullopt, true},
      {R"({"n":1.5})", std::nullopt, true},
      {R"({"n":1e3})", std::nullopt, true},
      {R"({"n":null})", std::nullopt, true},
      {R"({"n":"5"})", std::nullopt, true},
      {R"({"n":true})", std::nullopt, true},
      {R"({"n":18446744073709551616})", std::nullopt, true},
  };
  for (const auto& c : cases) {
    Json parsed = Json::parse(c.args);
    Args args(parsed);
    if (c.bad) {
      try {
        args.optional_whole_number("n");
        // Reached only when nothing was thrown; the code and message need checking too, so
        // EXPECT_THROW would not be enough.
        ADD_FAILURE() << c.args << " was accepted";
      } catch (const BridgeFailure& f) {
        EXPECT_EQ(f.code(), "BAD_INPUT");
        EXPECT_EQ(f.message(), "n");
      }
    } else {
      EXPECT_EQ(args.optional_whole_number("n"), c.value) << c.args;
    }
  }
}

TEST(Args, NonObjectArgsMakeEveryArgumentMissing) {
  for (const char* text : {R"("key")", "[1,2]", "null", "3"}) {
    Json parsed = Json::parse(text);
    Args args(parsed);
    // Looking up a name in a non-object finds nothing instead of failing, so only required
    // arguments throw.
    EXPECT_EQ(args.find("key"), nullptr) << text;
    EXPECT_EQ(args.optional_whole_number("key"), std::nullopt) << text;
    EXPECT_THROW(args.required_string("key"), BridgeFailure) << text;
  }
  Json parsed = Json::parse(R"({"key":"v","n":1})");
  EXPECT_EQ(Args(parsed).required_string("key"), "v");
  EXPECT_THROW(Args(parsed).required_string("n"), BridgeFailure);
}

}  // namespace
}  // namespace plimo
