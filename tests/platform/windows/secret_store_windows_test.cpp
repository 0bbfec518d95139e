// The Credential Manager store against the system's own (Wine's, here): what it writes, read back
// with CredReadW as another program would, and what it makes of entries others wrote.
#include "platform/windows/secret_store.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"

namespace plimo::windows_backend {
namespace {

using platform::SecretStatus;

// Writes, reads and removes values through WindowsSecretStore and compares the outcome with direct
// Credential Manager calls. entry() and target_of() derive the same target name, one for the store
// and one for the Windows functions, so both sides meet at one credential. plant() puts chosen
// bytes there for the store to read, and TearDown deletes the case's credentials, which would
// otherwise outlive the process. The last case needs no store: it maps error codes to a status and
// a text.
const std::string kAppId = "org.example.credentials-test";

// CTest runs the cases as parallel processes that share one credential store: each case's entries
// carry the case's name, so that one case's clean-up never removes an entry another is using.
std::string case_name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
// The target joins key, case name and application, as in
// "round.ValuesComeBackExactly.org.example.credentials-test"; the bare key goes along as the
// second member. It works just while a test is running, since the case name comes from the current
// test.
platform::SecretEntryName entry(const std::string& key) { return {key + "." + case_name() + "." + kAppId, key}; }
std::wstring target_of(const std::string& key) {
  const std::string target = entry(key).target;
  // Widens byte by byte, which is right for ASCII alone. Keys, case names and kAppId must
  // therefore stay ASCII, or this would name another entry than the store does.
  return std::wstring(target.begin(), target.end());
}

// Copies by length, so a zero inside the value survives and the text outlives the read result.
std::string text_of(const platform::SecretRead& read) { return std::string(read.value.view()); }

// Memory from CredReadW has to go back through CredFree, so unique_ptr needs this in place of
// delete.
struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};

class WindowsSecretStoreTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Has to list each key the cases use; one left out would stay in the user's store after the
    // run. Deleting a key the case did not write just fails, and that result is ignored.
    for (const char* key : {"round", "record", "empty", "replaced", "gone", "planted", "never"})
      CredDeleteW(target_of(key).c_str(), CRED_TYPE_GENERIC, 0);
  }

  // Writes a generic credential with any blob, as another program could.
  static void plant(const std::string& key, const std::vector<std::uint8_t>& blob) {
    // TargetName is a pointer to non-const characters, so the name needs a buffer of its own that
    // lives until CredWriteW returns.
    std::wstring target = target_of(key);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    // Counted in bytes, so an odd length, which no UTF-16 text has, can be planted as well.
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = const_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    ASSERT_TRUE(CredWriteW(&credential, 0)) << GetLastError();
  }

  WindowsSecretStore store_;
};

TEST_F(WindowsSecretStoreTest, ValuesComeBackExactly) {
  const std::string values[] = {
      "plain",
      "",
      "密码 \xF0\x9F\x94\x91 \xF0\x9D\x84\x9E",  // beyond the Basic Multilingual Plane too
      std::string("with\0nul", 8),
      std::string(1280, 'x'),  // the store's limit: 2560 bytes of UTF-16
  };
  // All values go to the same entry, so each write must also replace the one before: reading ""
  // after "plain" shows that nothing of the older value is left.
  for (const auto& value : values) {
    // Keeps the trace short for the value of 1280 characters.
    SCOPED_TRACE(value.substr(0, 20));
    const platform::SecretOutcome written = store_.write(entry("round"), value);
    ASSERT_EQ(written.status, SecretStatus::Ok) << written.error;
    const platform::SecretRead read = store_.read(entry("round"));
    ASSERT_EQ(read.outcome.status, SecretStatus::Ok) << read.outcome.error;
    EXPECT_EQ(text_of(read), value);
  }
}

TEST_F(WindowsSecretStoreTest, TheEntryIsAGenericCredentialWithTheValueInUtf16LittleEndian) {
  ASSERT_EQ(store_.write(entry("record"), "a密\xF0\x9F\x94\x91").status, SecretStatus::Ok);
  ASSERT_EQ(store_.write(entry("empty"), "").status, SecretStatus::Ok);

  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(CredReadW(target_of("record").c_str(), CRED_TYPE_GENERIC, 0, &raw)) << GetLastError();
  // Owned from here on, so the record is freed even when one of the assertions below ends the case
  // early.
  const std::unique_ptr<CREDENTIALW, CredentialFree> record(raw);
  EXPECT_EQ(record->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(std::wstring(record->TargetName), target_of("record"));
  ASSERT_NE(record->UserName, nullptr);
  // The user name is the bare key, without the case name and application that the target carries.
  EXPECT_EQ(std::wstring(record->UserName), L"record");
  EXPECT_EQ(record->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  ASSERT_NE(record->Comment, nullptr);
  const std::wstring comment = record->Comment;
  const std::string version = config::kVersion.text();
  EXPECT_NE(comment.find(L"plimo-desktop"), std::wstring::npos);
  EXPECT_NE(comment.find(std::wstring(version.begin(), version.end())), std::wstring::npos);
  // A unit is two bytes, so the bound of 256 bytes allows 128 units of comment.
  EXPECT_LE(comment.size() * 2, 256u);
  // "a" U+0061, "密" U+5BC6, the key U+1F511 as the pair D83D DD11; no terminating zero.
  const std::vector<std::uint8_t> expected = {0x61, 0x00, 0xC6, 0x5B, 0x3D, 0xD8, 0x11, 0xDD};
  // The blob has no terminator, so its end comes from CredentialBlobSize: two bytes each for the
  // first two characters and four for the pair, eight in all. The low byte comes first, so 5BC6 is
  // stored as C6 5B.
  EXPECT_EQ(std::vector<std::uint8_t>(record->CredentialBlob, record->CredentialBlob + record->CredentialBlobSize),
            expected);

  CREDENTIALW* empty = nullptr;
  ASSERT_TRUE(CredReadW(target_of("empty").c_str(), CRED_TYPE_GENERIC, 0, &empty)) << GetLastError();
  // An empty value is a credential with an empty blob, which keeps it distinct from an absent
  // entry.
  EXPECT_EQ(empty->CredentialBlobSize, 0u);
  CredFree(empty);
}

TEST_F(WindowsSecretStoreTest, WritingAgainReplacesTheOneEntry) {
  ASSERT_EQ(store_.write(entry("replaced"), "first").status, SecretStatus::Ok);
  ASSERT_EQ(store_.write(entry("replaced"), "second").status, SecretStatus::Ok);
  EXPECT_EQ(text_of(store_.read(entry("replaced"))), "second");

  DWORD count = 0;
  CREDENTIALW** found = nullptr;
  // The filter has no wildcard, so it matches this one target name; a second entry under it would
  // raise the count.
  ASSERT_TRUE(CredEnumerateW(target_of("replaced").c_str(), 0, &count, &found)) << GetLastError();
  EXPECT_EQ(count, 1u);
  // One call frees the array together with the credentials it points to.
  CredFree(found);
}

TEST_F(WindowsSecretStoreTest, AbsentEntriesAreReportedAsAbsent) {
  EXPECT_EQ(store_.read(entry("never")).outcome.status, SecretStatus::Absent);
  EXPECT_EQ(store_.remove(entry("never")).status, SecretStatus::Absent);

  ASSERT_EQ(store_.write(entry("gone"), "v").status, SecretStatus::Ok);
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Ok);
  EXPECT_EQ(store_.read(entry("gone")).outcome.status, SecretStatus::Absent);
  // A second removal finds nothing and says so, rather than repeating the Ok of the first.
  EXPECT_EQ(store_.remove(entry("gone")).status, SecretStatus::Absent);
}

// Entries written by other programs: only a blob that is whole UTF-16 becomes a value.
TEST_F(WindowsSecretStoreTest, BlobsThatAreNotUtf16AreUndecodable) {
  struct Case {
    std::vector<std::uint8_t> blob;
    SecretStatus status;
    std::string value;
  } cases[] = {
      {{0x61, 0x00, 0x62}, SecretStatus::Undecodable, ""},              // odd length
      {{0x61}, SecretStatus::Undecodable, ""},                          // one byte
      {{0x61, 0x00, 0x3D, 0xD8}, SecretStatus::Undecodable, ""},        // high surrogate at the end
      {{0x11, 0xDD, 0x61, 0x00}, SecretStatus::Undecodable, ""},        // low surrogate first
      {{0x3D, 0xD8, 0x61, 0x00}, SecretStatus::Undecodable, ""},        // high surrogate, then no low one
      {{0x61, 0x00, 0x3D, 0xD8, 0x11, 0xDD}, SecretStatus::Ok, "a\xF0\x9F\x94\x91"},
      {{0x00, 0x00}, SecretStatus::Ok, std::string("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.blob));
    // Each row overwrites the blob of the row before under the same key, so the read below sees
    // this row's bytes.
    plant("planted", c.blob);
    const platform::SecretRead read = store_.read(entry("planted"));
    EXPECT_EQ(read.outcome.status, c.status);
    // An undecodable blob must give no partial text: 61 00 3D D8 starts with a good "a", yet the
    // value stays empty. Two zero bytes are a valid character, so they come back as a string of
    // length one.
    EXPECT_EQ(text_of(read), c.value);
  }
}

TEST_F(WindowsSecretStoreTest, AValueThatIsNotUtf8NeverReachesTheStore) {
  // The byte FF occurs nowhere in UTF-8, so the whole value is refused, including the two good
  // letters before it.
  const platform::SecretOutcome written = store_.write(entry("never"), "ab\xFF");
  EXPECT_EQ(written.status, SecretStatus::StoreFailure);
  EXPECT_EQ(written.error, "Windows error code 1113");  // ERROR_NO_UNICODE_TRANSLATION
  // Absent rather than a shortened value: the conversion fails before anything is written.
  EXPECT_EQ(store_.read(entry("never")).outcome.status, SecretStatus::Absent);
}

// Codes with a name are reported by that name, others by their number, and a code without a class
// of its own counts as StoreFailure. The largest 32-bit code must print as 4294967295 and not as
// -1, so the number has to stay unsigned up to the text.
TEST(CredentialFailure, TheLastErrorDecidesTheClassAndTheText) {
  struct Case {
    unsigned long code;
    SecretStatus status;
    std::string text;
  } cases[] = {
      {1168, SecretStatus::Absent, "Windows ERROR_NOT_FOUND"},
      {1312, SecretStatus::NoAccess, "Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, SecretStatus::StoreFailure, "Windows ERROR_INVALID_PARAMETER"},
      {1004, SecretStatus::StoreFailure, "Windows ERROR_INVALID_FLAGS"},
      {2202, SecretStatus::StoreFailure, "Windows ERROR_BAD_USERNAME"},
      {5, SecretStatus::StoreFailure, "Windows error code 5"},
      {4294967295ul, SecretStatus::StoreFailure, "Windows error code 4294967295"},
  };
  for (const auto& c : cases) {
    const platform::SecretOutcome outcome = credential_failure(c.code);
    EXPECT_EQ(outcome.status, c.status) << c.code;
    EXPECT_EQ(outcome.error, c.text);
  }
}

}  // namespace
}  // namespace plimo::windows_backend
