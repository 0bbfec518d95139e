// The names downloads and Save-As propose, and the search for a free name in the Downloads folder.
#include "files/file_names.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_io.hpp"
#include "support/temp_dir.hpp"

namespace plimo::files {
namespace {

namespace fs = std::filesystem;

struct NameCase {
  std::string input;
  std::string download;
  std::string save;
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FileNames, CleaningTable) {
  const std::string c300 = repeat("c", 296) + ".pdf";
  const std::string long_extension = repeat("d", 200) + "." + repeat("e", 16);  // ".eee…" is 17 bytes
  const std::string chinese = repeat("报", 60) + ".pdf";                         // 180 + 4 bytes
  const NameCase cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"", "download", "download"},
      {" . . ", "download", "download"},
      // Leading dots go with the white space behind them, trailing ones with the white space before
      // them: a cleaned name never begins or ends with white space, so cleaning it again keeps it.
      {". . 9..", "9", "9.."},
      {".\xe3\x80\x80name", "name", "name"},
      {"a\xe3\x80\x80.", "a", "a\xe3\x80\x80."},  // Save-As keeps trailing dots: the dialog shows them
      {"...", "download", "download"},
      {"con.txt", "_con.txt", "con.txt"},
      {"Com1", "_Com1", "Com1"},
      {"lpt9.tar.gz", "_lpt9.tar.gz", "lpt9.tar.gz"},
      {"console.txt", "console.txt", "console.txt"},
      {"COM10", "COM10", "COM10"},
      {"nul", "_nul", "nul"},
      {"a/b:c?.txt", "a_b_c_.txt", "a_b_c_.txt"},
      {"q\"*<>|\\.txt", "q______.txt", "q______.txt"},
      {"..hidden", "hidden", "hidden"},
      {"..report.pdf", "report.pdf", "report.pdf"},
      {"x. . ", "x", "x. ."},
      {"a:b", "a_b", "a_b"},
      {"tab\there\x7f", "tab_here_", "tab_here_"},
      {"c1\xc2\x85" "c1", "c1_c1", "c1_c1"},                       // U+0085 is a control, not kept
      {"\xe3\x80\x80 name \xc2\xa0", "name", "name"},           // ideographic and no-break spaces
      {"\n name", "_ name", "_ name"},                             // a control is replaced before trimming
      {c300, repeat("c", 146) + ".pdf", c300.substr(0, 160)},
      {long_extension, repeat("d", 150), long_extension.substr(0, 160)},
      // The cap cuts inside white space: what the cut leaves at the end goes too.
      {repeat("a", 140) + repeat(" ", 20) + "b", repeat("a", 140), repeat("a", 140)},
      {chinese, repeat("报", 48) + ".pdf", chinese},             // 48 * 3 = 144: 146 would split a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_download_name(c.input), c.download);
    EXPECT_EQ(clean_save_name(c.input), c.save);
    EXPECT_LE(clean_download_name(c.input).size(), kMaxDownloadNameBytes + 1);
    EXPECT_EQ(clean_download_name(c.download), c.download);
    EXPECT_EQ(clean_save_name(c.save), c.save);
  }
}

TEST(FileNames, SaveNamesKeepTheirFirst160CharactersWithinWhatAFileSystemTakes) {
  const std::string smile = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    std::string input;
    std::string save;
  } cases[] = {
      {repeat("a", 200), repeat("a", 160)},
      // Cut first, then trimmed: the spaces that end the first 160 characters go too.
      {repeat("a", 150) + repeat(" ", 20) + "b", repeat("a", 150)},
      // 160 characters of three or four bytes are more than the 255 bytes a name may have.
      {repeat("文", 200), repeat("文", 85)},
      {repeat(smile, 160), repeat(smile, 63)},
      {repeat(smile, 100) + ".pdf", repeat(smile, 62) + ".pdf"},
      {repeat("文", 84) + " " + repeat("文", 10), repeat("文", 84)},
      {repeat("文", 84) + "..." + repeat("文", 10), repeat("文", 84) + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_save_name(c.input), c.save);
    EXPECT_LE(c.save.size(), kMaxSaveNameBytes);
    EXPECT_EQ(clean_save_name(c.save), c.save);
  }
}

TEST(FileNames, CappedDeviceNamesMayReach151Bytes) {
  const std::string name = "con." + repeat("x", 200);
  const std::string cleaned = clean_download_name(name);
  EXPECT_EQ(cleaned, "_" + name.substr(0, 150));
  EXPECT_EQ(cleaned.size(), 151u);
}

class UniqueNames : public ::testing::Test {
 protected:
  void touch(const std::string& name) { std::ofstream(dir / name) << "taken"; }
  testing::TempDir dir{"unique-names"};
};

TEST_F(UniqueNames, TakesTheFirstFreeNumberAndLeavesAnEmptyPlaceholder) {
  struct Case {
    std::vector<std::string> existing;
    std::string name;
    std::string expected;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf", "report (1).pdf"}, "report.pdf", "report (2).pdf"},
      {{"report"}, "report", "report (1)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (1).gz"},
      {{"notes", "notes (1)", "notes (2)", "notes (3)", "notes (4)", "notes (5)", "notes (6)", "notes (7)",
        "notes (8)", "notes (9)", "notes (10)", "notes (11)"},
       "notes", "notes (12)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path());
    for (const auto& existing : c.existing) touch(existing);
    ReservedName reserved = reserve_unique_name(dir.path(), c.name);
    EXPECT_EQ(reserved.error, "");
    EXPECT_EQ(reserved.path, dir / c.expected);
    EXPECT_EQ(fs::file_size(reserved.path), 0u);
    for (const auto& existing : c.existing) EXPECT_EQ(fs::file_size(dir / existing), 5u) << existing;
  }
}

TEST_F(UniqueNames, GivesUpAfter9999) {
  touch("a.txt");
  for (int n = 1; n <= 9999; ++n) touch("a (" + std::to_string(n) + ").txt");
  ReservedName reserved = reserve_unique_name(dir.path(), "a.txt");
  EXPECT_TRUE(reserved.path.empty());
  EXPECT_EQ(reserved.error, "名字重复太多");
}

TEST_F(UniqueNames, OtherErrorsEndTheSearchWithTheSystemText) {
  ReservedName reserved = reserve_unique_name(dir / "missing-folder", "a.txt");
  EXPECT_TRUE(reserved.path.empty());
  // The system's own words, which differ between systems: those of the file call itself.
  const std::error_code missing = create_empty_new(dir / "missing-folder" / "a.txt");
  ASSERT_TRUE(missing);
  EXPECT_EQ(reserved.error, missing.message());
}

}  // namespace
}  // namespace plimo::files
