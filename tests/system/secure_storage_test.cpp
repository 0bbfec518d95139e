/*
 * Drives the bridge's secure.get, secure.set and secure.delete through a program rig whose secret
 * store is a fake, and compares whole JSON replies. A message goes in through the fixture's call
 * helper; the tests then look at the reply, at the entry left in rig.secrets, or at the store's
 * call counter to show that a refusal came before the store was reached. Other tests go the
 * opposite way: they plant raw bytes or make the store fail first, then check what the page is
 * told.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program_rig.hpp"

namespace plimo::system {
namespace {

using platform::SecretStatus;

// Must equal the identifier the program appends to a key when it names an entry; otherwise entry()
// would find nothing and planted bytes would never be read.
const std::string kAppId = PLIMO_TEST_APP_ID;
// Compared word for word with the reply. The 2560 are bytes of UTF-16, two per code unit, so 1280
// units still fit.
const std::string kStoreLimit = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// Repeats a whole piece, so a multi-byte character is never cut: 682 times a three-byte character
// gives 2046 bytes of valid UTF-8.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// GoogleTest builds a new fixture for each test, so each starts with its own rig; the checks for
// zero store calls depend on that.
class SecureStorageTest : public ::testing::Test {
 protected:
  // Takes the arguments as raw JSON, so a test can send what the typed helpers below cannot: a
  // missing key, a number, or an array in place of the object.
  Json call(const std::string& method, Json args, const std::string& label = "main") {
    return rig.call(method, std::move(args), label);
  }
  Json set(const std::string& key, const std::string& value) { return call("secure.set", {{"key", key}, {"value", value}}); }
  Json get(const std::string& key) { return call("secure.get", {{"key", key}}); }
  Json remove(const std::string& key) { return call("secure.delete", {{"key", key}}); }

  // The id is fixed at 1, for later calls in a test too, so the comparisons hold only while the
  // rig's replies carry that id. A null value stands for a finished set or delete and for a get
  // that found nothing.
  static Json success(Json value) { return {{"kind", "reply"}, {"id", 1}, {"ok", true}, {"value", std::move(value)}}; }
  static Json failure(std::string_view code, const std::string& message) {
    return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  }

  testing::ProgramRig rig{"secure"};
};

TEST_F(SecureStorageTest, StoresUnderTheKeyAndTheAppIdentifierAndReadsBackExactly) {
  const std::string value = "p@ss wörd 密码 \xF0\x9F\x94\x91 end";
  EXPECT_EQ(set("api.token_1", value), success(nullptr));
  // The entry's name is the key, a dot and the app identifier, while its user field is the bare
  // key.
  const auto entry = rig.secrets.entry("api.token_1." + kAppId);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->user, "api.token_1");
  EXPECT_EQ(entry->value, value);
  EXPECT_EQ(get("api.token_1"), success(value));

  // A second set replaces the first value under the same key, and a get after the delete answers
  // null.
  EXPECT_EQ(set("api.token_1", "second"), success(nullptr));
  EXPECT_EQ(get("api.token_1"), success("second"));
  EXPECT_EQ(remove("api.token_1"), success(nullptr));
  EXPECT_EQ(get("api.token_1"), success(nullptr));
}

// An empty string and null are different answers: null is kept for a key with no entry.
TEST_F(SecureStorageTest, AnEmptyValueReadsBackAsEmptyNotAsAbsent) {
  EXPECT_EQ(set("empty", ""), success(nullptr));
  EXPECT_EQ(get("empty"), success(""));
}

TEST_F(SecureStorageTest, AbsentKeysReadAsNullAndDeleteAsDoneEveryTime) {
  EXPECT_EQ(get("never-set"), success(nullptr));
  EXPECT_EQ(remove("never-set"), success(nullptr));
  ASSERT_EQ(set("once", "x"), success(nullptr));
  EXPECT_EQ(remove("once"), success(nullptr));
  EXPECT_EQ(remove("once"), success(nullptr));
}

// The window's label plays no part in the entry's name, so a delete from a content window also
// removes the value for the main window.
TEST_F(SecureStorageTest, ContentWindowsUseTheSameEntries) {
  ASSERT_EQ(set("shared", "from main"), success(nullptr));
  EXPECT_EQ(call("secure.get", {{"key", "shared"}}, "content-1"), success("from main"));
  EXPECT_EQ(call("secure.delete", {{"key", "shared"}}, "content-1"), success(nullptr));
  EXPECT_EQ(get("shared"), success(nullptr));
}

TEST_F(SecureStorageTest, KeysOutsideTheRulesAreRefusedBeforeTheStoreIsAsked) {
  struct Case {
    const char* what;
    Json args;
  } cases[] = {
      {"65 characters", {{"key", std::string(65, 'k')}, {"value", "v"}}},
      {"empty", {{"key", ""}, {"value", "v"}}},
      {"space", {{"key", "a b"}, {"value", "v"}}},
      {"slash", {{"key", "a/b"}, {"value", "v"}}},
      {"colon", {{"key", "a:b"}, {"value", "v"}}},
      {"non-ASCII letter", {{"key", "schl\xC3\xBC" "ssel"}, {"value", "v"}}},
      {"missing", {{"value", "v"}}},
      {"number", {{"key", 7}, {"value", "v"}}},
      {"null", {{"key", nullptr}, {"value", "v"}}},
      // The key is checked first, so a bad value does not hide a bad key.
      {"bad key and bad value", {{"key", "a b"}, {"value", 1}}},
      {"args not an object", Json::array({"k"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same arguments go to all three methods; the value that get and delete have no use for
    // does not change their answer.
    for (const char* method : {"secure.get", "secure.set", "secure.delete"}) {
      SCOPED_TRACE(method);
      EXPECT_EQ(call(method, c.args), failure("BAD_INPUT", "key"));
    }
  }
  // Checked once after all 33 calls, 11 cases by three methods, so a single one reaching the store
  // fails the test.
  EXPECT_EQ(rig.secrets.calls(), 0u);
}

TEST_F(SecureStorageTest, KeysOfEveryAllowedCharacterUpTo64AreAccepted) {
  // 65 characters: each key below leaves out one end of it.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
  // The two substrings drop "-" and "A" in turn, so together they cover all 65 characters while
  // each stays at the limit of 64.
  const std::string keys[] = {std::string(64, 'k'), alphabet.substr(0, 64), alphabet.substr(1), "a", "."};
  for (const auto& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(set(key, "v"), success(nullptr));
    EXPECT_EQ(get(key), success("v"));
  }
}

// The limit counts UTF-8 bytes, not characters: 683 characters of three bytes make 2049, one too
// many, while the next test stores 682 of them (2046 bytes).
TEST_F(SecureStorageTest, ValuesThatAreNotStringsOrTooLongAreRefusedBeforeTheStoreIsAsked) {
  struct Case {
    const char* what;
    Json args;
  } cases[] = {
      {"number", {{"key", "k"}, {"value", 12}}},
      {"null", {{"key", "k"}, {"value", nullptr}}},
      {"missing", {{"key", "k"}}},
      {"object", {{"key", "k"}, {"value", Json::object()}}},
      {"2049 bytes", {{"key", "k"}, {"value", std::string(2049, 'a')}}},
      {"683 three-byte characters (2049 bytes)", {{"key", "k"}, {"value", repeat("\xE5\xAF\x86", 683)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(call("secure.set", c.args), failure("BAD_INPUT", "value"));
  }
  EXPECT_EQ(rig.secrets.calls(), 0u);
}

// Values within 2048 bytes may still be beyond what the store takes as UTF-16: 2560 bytes, 1280
// code units, a character outside the Basic Multilingual Plane counting as two.
TEST_F(SecureStorageTest, TheStoredFormIsBoundByItsUtf16Length) {
  const std::string astral = "\xF0\x9F\x94\x91";  // U+1F511, two UTF-16 units in four UTF-8 bytes
  struct Case {
    const char* what;
    std::string value;
    // Example: 1080 ASCII and 100 astral characters take 1080 + 200 = 1280 units and fit; one more
    // ASCII character makes 1281 units, or 2562 bytes, and is refused although its UTF-8 form has
    // only 1481 bytes.
    bool stored;
  } cases[] = {
      {"1280 ASCII characters", std::string(1280, 'a'), true},
      {"1281 ASCII characters", std::string(1281, 'a'), false},
      {"1500 ASCII characters", std::string(1500, 'a'), false},
      {"2048 ASCII characters", std::string(2048, 'a'), false},
      {"682 three-byte characters", repeat("\xE5\xAF\x86", 682), true},
      {"512 characters outside the BMP (2048 bytes, 1024 units)", repeat(astral, 512), true},
      {"1080 ASCII and 100 outside the BMP (1280 units)", std::string(1080, 'a') + repeat(astral, 100), true},
      {"1081 ASCII and 100 outside the BMP (1281 units)", std::string(1081, 'a') + repeat(astral, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases that were stored have already raised the counter, so a refusal is measured
    // against its value here, not against zero.
    const std::size_t calls_before = rig.secrets.calls();
    if (c.stored) {
      EXPECT_EQ(set("bounded", c.value), success(nullptr));
      EXPECT_EQ(get("bounded"), success(c.value));
    } else {
      EXPECT_EQ(set("bounded", c.value), failure("FAILED", kStoreLimit));
      EXPECT_EQ(rig.secrets.calls(), calls_before);
    }
  }
}

// The status picks the prefix, and the store's own text follows it unchanged; the code is FAILED
// for both classes and all three methods.
TEST_F(SecureStorageTest, StoreFailuresNameTheirClass) {
  struct Case {
    SecretStatus status;
    std::string prefix;
  } cases[] = {
      {SecretStatus::NoAccess, "Couldn't access platform secure storage: "},
      {SecretStatus::StoreFailure, "Platform secure storage failure: "},
  };
  for (const auto& c : cases) {
    // A rig of its own for each case keeps one status from carrying over into the next.
    testing::ProgramRig failing{"secure-failing"};
    failing.secrets.fail_with(c.status, "org.example.Error: it broke");
    const std::string message = c.prefix + "org.example.Error: it broke";
    for (auto [method, args] : std::vector<std::pair<std::string, Json>>{
             {"secure.get", {{"key", "k"}}},
             {"secure.set", {{"key", "k"}, {"value", "v"}}},
             {"secure.delete", {{"key", "k"}}},
         }) {
      SCOPED_TRACE(method);
      EXPECT_EQ(failing.call(method, args), failure("FAILED", message));
    }
  }
}

// Entries may have been written by any program; only valid UTF-8 becomes a string for the page.
TEST_F(SecureStorageTest, StoredBytesThatAreNotUtf8AreAFailureNotAGarbledString) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"\xFF", false},
      {"ab\xC3", false},                 // cut short
      {"\xC0\xAF", false},              // overlong "/"
      {"\xED\xA0\x80", false},          // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", false},      // beyond U+10FFFF
      {"\xE5\xAF\x86\x80", false},      // a stray continuation byte
      {"\xEF\xBF\xBF", true},           // U+FFFF
      {"\xF4\x8F\xBF\xBF", true},       // U+10FFFF
      {"\xC2\x80 \xE0\xA0\x80 \xF0\x90\x80\x80", true},  // the shortest of each length
  };
  // The valid cases sit right at the borders: F4 8F BF BF is U+10FFFF, and the refused F4 90 80 80
  // would be U+110000. U+FFFF passes because a noncharacter is still well-formed UTF-8.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    // Goes around secure.set to put the bytes in directly, under the same name the program builds
    // from the key. Each case reuses that name, so planting has to replace the former entry.
    rig.secrets.plant("planted." + kAppId, c.bytes);
    EXPECT_EQ(get("planted"), c.valid ? success(c.bytes) : failure("FAILED", "Data is not UTF-8 encoded"));
  }
}

// A store that keeps UTF-16 cannot hand on a cut or half-paired value as bytes for the check above;
// it says so instead, and the page hears the same as for bytes that are not UTF-8.
TEST_F(SecureStorageTest, AValueTheStoreCannotDecodeIsNotUtf8ForThePage) {
  // Unlike the two statuses in StoreFailuresNameTheirClass, this one gets no prefix: the page
  // receives the fixed text alone.
  rig.secrets.fail_with(SecretStatus::Undecodable, "");
  EXPECT_EQ(get("planted"), failure("FAILED", "Data is not UTF-8 encoded"));
}

}  // namespace
}  // namespace plimo::system
