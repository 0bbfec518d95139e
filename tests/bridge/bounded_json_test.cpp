#include "bridge/bounded_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace plimo {
namespace {

constexpr JsonBounds kWide{512, 1'000'000};

// The library's own reader is the reference: a page's message must mean the same to the shell
// whichever reader takes it, and be refused by one exactly when the other refuses it. One
// exception: the library takes a raw NUL byte as the end of the text and ignores what follows it,
// so a message could carry text the shell never reads; JSON has no place for that byte, and the
// shell's reader refuses it.
void expect_as_library_reads(const std::string& text) {
  Json expected;
  bool readable = text.find('\0') == std::string::npos;
  try {
    if (readable) expected = Json::parse(text);
  } catch (const Json::exception&) {
    readable = false;
  }
  auto read = read_bounded_json(text, kWide);
  const Json* got = std::get_if<Json>(&read);
  ASSERT_EQ(got != nullptr, readable) << "text: " << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  if (!readable) {
    EXPECT_EQ(std::get<JsonRefusal>(read), JsonRefusal::Unreadable);
    return;
  }
  EXPECT_EQ(*got, expected) << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  // Equal values may still differ in kind (3 and 3.0 compare equal); the kind decides how a
  // method reads an argument.
  EXPECT_EQ(got->dump(), expected.dump());
}

TEST(BoundedJson, ReadsEveryFormAsTheLibraryDoes) {
  const std::vector<std::string> cases = {
      // structure and whitespace
      "{}", "[]", " \t\r\n{ \"a\" : [ 1 , 2 ] }\n", "[[[]],{}]", "{\"a\":1,\"a\":2}", "\xEF\xBB\xBF[1]",
      "[1,]", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "{1:2}", "[", "]", "", " ", "[1]x", "[1] [2]", "\v[1]",
      "{\"a\":1}}", "[\"a\"\"b\"]", std::string("[1]\0", 4), std::string("{\"a\":1}\0{\"b\":2}", 16),
      std::string("\0[1]", 4),
      // literals
      "true", "false", "null", "[true,false,null]", "tru", "nul", "True", "[nullx]", "truefalse",
      // numbers
      "0", "-0", "1", "-1", "01", "-01", "1.", ".5", "1.5", "-1.5e3", "1e", "1e+", "1E-2", "+1", "-", "--1",
      "1.0", "0.1e1", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "18446744073709551615", "18446744073709551616", "1e308", "1e309", "-1e309",
      "1e-400", "-1e-400", "0.000000000000000000000000000000000000000000000000001e-300",
      "123456789012345678901234567890", "4.9e-324", "2.2250738585072014e-308", "0e99999999999999999999",
      "1e-99999999999999999999", "0x10", "1_000", "NaN", "Infinity", "[1.5e]",
      // strings: escapes
      "\"\"", "\"plain\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u0041\\u00e9\\u20AC\"", "\"\\u0000\"",
      "\"\\ud83d\\ude00\"", "\"\\ud83d\"", "\"\\ude00\"", "\"\\ud83dx\"", "\"\\ud83d\\u0041\"", "\"\\u12\"",
      "\"\\u12g4\"", "\"\\x41\"", "\"\\\"", "\"abc", "\"a\nb\"", "\"a\tb\"", "\"\x7f\"", "\"\\'\"",
      // strings: UTF-8 as it stands
      "\"\xC3\xA9\"", "\"\xE2\x82\xAC\"", "\"\xF0\x9F\x98\x80\"", "\"\xC0\x80\"", "\"\xC1\xBF\"", "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"", "\"\xED\x9F\xBF\"", "\"\xF4\x8F\xBF\xBF\"", "\"\xF4\x90\x80\x80\"", "\"\xF5\x80\x80\x80\"",
      "\"\x80\"", "\"\xC3\"", "\"\xE2\x82\"", "\"\xFF\"", "\"a\xC3\xA9" "b\xE2\x82\xAC\"",
      // keys are strings like any other
      "{\"\\u00e9\":1}", "{\"\xC0\x80\":1}", "{\"a\\u0000b\":[\"x\"]}",
  };
  for (const auto& text : cases) expect_as_library_reads(text);
}

// Small changes to messages the bridge carries land on every rule above in combinations a table
// does not list.
TEST(BoundedJson, ReadsMutatedMessagesAsTheLibraryDoes) {
  const std::vector<std::string> seeds = {
      R"({"msg":{"id":"a-1","method":"clipboard.image","args":{"data":"iVBORw0KGgo=","n":[1,-2,3.5e2]}}})",
      R"({"msg":{"id":7,"method":"cache.read","args":{"keys":["a","b\u00e9\ud83d\ude00"],"x":null,"y":true}}})",
  };
  const std::string alphabet = "{}[]\":,\\ue0123456789-+.Eatrfnls \n\x80\xC3\xED\xF0\xBF";
  std::mt19937 random(20250125);
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(at, 1, c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    expect_as_library_reads(text);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(BoundedJson, RefusesBeyondItsBounds) {
  struct Case {
    const char* what;
    std::string text;
    JsonBounds bounds;
    std::optional<JsonRefusal> refusal;
  } cases[] = {
      {"values at the bound", "[1,2,{\"a\":3}]", {4, 5}, std::nullopt},
      {"a value more", "[1,2,{\"a\":3}]", {4, 4}, JsonRefusal::TooManyValues},
      // An array counts when it opens, so a bound of one refuses at its first element.
      {"an array's first element over the bound", "[1]", {4, 1}, JsonRefusal::TooManyValues},
      // A string is counted once read: an unreadable one is unreadable, whatever the count.
      {"an unreadable value over the bound", "[1,\"\xFF\"]", {4, 2}, JsonRefusal::Unreadable},
      {"nesting at the bound", "[[{\"a\":[]}]]", {4, 100}, std::nullopt},
      {"a level deeper", "[[{\"a\":[[]]}]]", {4, 100}, JsonRefusal::Unreadable},
      {"deep and then closed again", "[[[]],[[]],[[]]]", {3, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = read_bounded_json(c.text, c.bounds);
    if (!c.refusal) {
      EXPECT_TRUE(std::holds_alternative<Json>(read)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<JsonRefusal>(read)) << c.what;
      EXPECT_EQ(std::get<JsonRefusal>(read), *c.refusal) << c.what;
    }
  }
}

}  // namespace
}  // namespace plimo
