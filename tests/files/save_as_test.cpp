// Saving a cache entry through the Save-As dialog, on the whole core with fake platform services
// and a real file system.
#include "files/save_as.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "files/save_as_fixture.hpp"
#include "support/unreplaceable_file.hpp"

namespace plimo::files {
namespace {

TEST_F(SaveAsTest, FailuresFoundBeforeTheDialogShowNoDialog) {
  put("docs", "report", "body");
  put("docs", "broken", "abc");
  fs::resize_file(root() / "docs" / "broken" / "body", 2);  // the record no longer matches
  struct Case {
    Json args;
    std::string label;
    Json reply;
  } cases[] = {
      {Json::object(), "main", error("BAD_INPUT", "ns")},
      {{{"ns", 5}, {"key", "report"}}, "main", error("BAD_INPUT", "ns")},
      {{{"ns", "Docs"}, {"key", "report"}}, "main", error("BAD_INPUT", "ns")},
      {{{"ns", "-docs"}, {"key", "report"}}, "main", error("BAD_INPUT", "ns")},
      {{{"ns", "bad ns"}, {"key", ".bad"}}, "main", error("BAD_INPUT", "ns")},
      {{{"ns", "docs"}}, "main", error("BAD_INPUT", "key")},
      {{{"ns", "docs"}, {"key", nullptr}}, "main", error("BAD_INPUT", "key")},
      {{{"ns", "docs"}, {"key", ".meta"}}, "main", error("BAD_INPUT", "key")},
      {{{"ns", "docs"}, {"key", std::string(129, 'k')}}, "main", error("BAD_INPUT", "key")},
      {{{"ns", "docs"}, {"key", "absent"}}, "main", error("FAILED", "missing")},
      {{{"ns", "other"}, {"key", "report"}}, "main", error("FAILED", "missing")},
      {{{"ns", "docs"}, {"key", "broken"}}, "main", error("FAILED", "missing")},
      {doc, "content-99", error("FAILED", "window closed")},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.args, c.label), c.reply) << c.args.dump() << " from " << c.label;
  EXPECT_TRUE(rig.save_dialog.asked().empty());
}

TEST_F(SaveAsTest, TheDialogProposesTheCleanedNameOverTheCallingWindow) {
  put("docs", "report", "body");
  ASSERT_EQ(rig.call("window.open", {{"key", "a"}, {"route", "#/"}})["ok"], true);  // "content-61"
  std::string chinese200;
  for (int i = 0; i < 200; ++i) chinese200 += "报";
  struct Case {
    Json name;  // null: no "name" member
    std::string label;
    std::string proposed;
  } cases[] = {
      {nullptr, "main", "download"},
      {5, "main", "download"},
      {Json::array({"a.pdf"}), "main", "download"},
      {"..report.pdf", "main", "report.pdf"},
      {std::string(200, 'n'), "main", std::string(160, 'n')},
      {chinese200, "main", chinese200.substr(0, 85 * 3)},
      {"a:b", "main", "a_b"},
      {"季度 report.pdf", "content-61", "季度 report.pdf"},
  };
  for (const auto& c : cases) {
    Json args = doc;
    if (!c.name.is_null()) args["name"] = c.name;
    // No path chosen: the user dismissed the dialog.
    EXPECT_EQ(save(args, c.label), completed(false)) << c.name.dump();
  }
  const auto asked = rig.save_dialog.asked();
  ASSERT_EQ(asked.size(), std::size(cases));
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i].request.title, "另存为");
    EXPECT_EQ(asked[i].request.suggested_name, cases[i].proposed) << cases[i].name.dump();
    EXPECT_EQ(asked[i].owner_label, cases[i].label);
  }
  EXPECT_TRUE(rig.desktop.marked().empty());
  EXPECT_TRUE(names_in(out).empty());
}

TEST_F(SaveAsTest, TheProposedNameAcceptedAsItIsCanBeSaved) {
  put("docs", "report", "body");
  std::string smiles;
  for (int i = 0; i < 160; ++i) smiles += "\xF0\x9F\x98\x80";  // 160 characters, 640 bytes
  rig.save_dialog.hold();
  Json args = doc;
  args["name"] = smiles;
  auto pending = start_save(args);
  ASSERT_TRUE(rig.save_dialog.wait_for_questions(1));
  const std::string proposed = rig.save_dialog.asked().front().request.suggested_name;
  rig.save_dialog.release(utf8_from_path(out / path_from_utf8(proposed)));
  EXPECT_EQ(reply_of(pending), completed(true));
  EXPECT_EQ(names_in(out), std::vector<std::string>{proposed});
}

TEST_F(SaveAsTest, SavingWritesTheWholeBodyOverWhateverWasThere) {
  // Longer than one copy chunk and not a multiple of it.
  const std::string body = random_bytes((3 << 20) + 12345);
  put("docs", "report", body);
  struct Case {
    const char* what;
    std::optional<std::string> before;
  } cases[] = {
      {"new file", std::nullopt},
      {"longer file", std::string(5 << 20, 'o')},
      {"empty file", std::string()},
  };
  // The dialog answers in UTF-8, which a path takes only through the conversion the program uses.
  const std::string target_text = utf8_from_path(out / path_from_utf8("季度 report.pdf"));
  const fs::path target = path_from_utf8(target_text);
  rig.save_dialog.answer_with(target_text);
  for (const auto& c : cases) {
    fs::remove(target);
    if (c.before) write_file(target, *c.before);
    EXPECT_EQ(save(doc), completed(true)) << c.what;
    EXPECT_TRUE(read_file(target) == body) << c.what;
    EXPECT_EQ(names_in(out), std::vector<std::string>{"季度 report.pdf"}) << c.what;
  }
  EXPECT_EQ(rig.desktop.marked(), std::vector<std::string>(std::size(cases), target_text));
  // Found the way a cache read finds an entry: its last access is refreshed.
  EXPECT_GT(meta("docs", "report").last_access_at, kLongAgo);
}

TEST_F(SaveAsTest, TheBodyOpenedBeforeTheDialogIsSavedEvenWhenTheEntryGoesMeanwhile) {
  put("docs", "report", "the body as it was asked for");
  rig.save_dialog.hold();
  auto pending = start_save(doc);
  ASSERT_TRUE(rig.save_dialog.wait_for_questions(1));
  EXPECT_EQ(rig.call("cache.remove", {{"ns", "docs"}, {"keys", Json::array({"report"})}})["value"]["removed"], 1);
  ASSERT_FALSE(fs::exists(root() / "docs" / "report"));

  rig.save_dialog.release((out / "kept.txt").string());
  EXPECT_EQ(reply_of(pending), completed(true));
  EXPECT_EQ(read_file(out / "kept.txt"), "the body as it was asked for");
}

TEST_F(SaveAsTest, AFailedMoveLeavesTheTargetAsItWasAndNoTemporaryFile) {
  put("docs", "report", random_bytes(100'000));
  // Folder permissions do not stop the root user the tests may run as; these do.
  std::optional<testing::UnreplaceableFile> held;
  struct Case {
    const char* what;
    std::function<bool(const fs::path& target)> arrange;  // false: not possible here
    std::function<void(const fs::path& target)> check;
    std::function<void(const fs::path& target)> undo;
  } cases[] = {
      {"target is a folder",
       [](const fs::path& target) {
         fs::create_directory(target);
         write_file(target / "inside.txt", "inside");
         return true;
       },
       [](const fs::path& target) {
         EXPECT_TRUE(fs::is_directory(target));
         EXPECT_EQ(read_file(target / "inside.txt"), "inside");
       },
       [](const fs::path&) {}},
      {"target cannot be replaced",
       [&held](const fs::path& target) {
         write_file(target, "old contents");
         return held.emplace(target).held();
       },
       [](const fs::path& target) { EXPECT_EQ(read_file(target), "old contents"); },
       [&held](const fs::path&) { held.reset(); }},
  };
  for (const auto& c : cases) {
    const fs::path folder = out / c.what;
    fs::create_directory(folder);
    const fs::path target = folder / "report.pdf";
    if (!c.arrange(target)) {
      std::cout << "skipped \"" << c.what << "\": not possible on this system\n";
      continue;
    }
    rig.save_dialog.answer_with(target.string());
    EXPECT_EQ(save(doc), error("FAILED", "disk")) << c.what;
    c.check(target);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"report.pdf"}) << c.what;
    c.undo(target);
  }
  EXPECT_TRUE(rig.desktop.marked().empty());
}

TEST_F(SaveAsTest, NoTemporaryFileWhereThereIsNoFolder) {
  put("docs", "report", "body");
  for (const std::string& target : {(out / "missing" / "report.pdf").string(), std::string("report.pdf")}) {
    rig.save_dialog.answer_with(target);
    EXPECT_EQ(save(doc), error("FAILED", "disk")) << target;
  }
  EXPECT_FALSE(fs::exists(out / "missing"));
  EXPECT_TRUE(rig.desktop.marked().empty());
}

TEST_F(SaveAsTest, OpenDialogsDoNotHoldUpOtherCalls) {
  const std::string body = random_bytes(200'000);
  put("docs", "report", body);
  rig.save_dialog.hold();
  // More open dialogs than the runtime has threads for calls: a save that waited on one of them
  // would leave nothing to answer the call below.
  const std::size_t open = std::max(2u, std::thread::hardware_concurrency()) + 1;
  std::vector<testing::RecordingReply> pending;
  for (std::size_t i = 0; i < open; ++i) pending.push_back(start_save(doc));
  // Not an assertion: the dialogs are released below whatever happens, or the saves would
  // never end.
  EXPECT_TRUE(rig.save_dialog.wait_for_questions(open));

  EXPECT_EQ(rig.call("cache.usage", Json::object())["ok"], true);
  for (auto& reply : pending) EXPECT_EQ(reply.answers(), 0);

  // All of them onto one path at once: each goes through a temporary file of its own.
  const fs::path target = out / "report.pdf";
  rig.save_dialog.release(target.string());
  for (auto& reply : pending) EXPECT_EQ(reply_of(reply), completed(true));
  EXPECT_TRUE(read_file(target) == body);
  EXPECT_EQ(names_in(out), std::vector<std::string>{"report.pdf"});
}

TEST_F(SaveAsTest, ACopyThatCannotRunAnymoreEndsAsFailed) {
  put("docs", "report", "body");
  rig.save_dialog.hold();
  auto pending = start_save(doc);
  ASSERT_TRUE(rig.save_dialog.wait_for_questions(1));
  // The program is quitting: the pool for blocking work takes nothing more.
  rig.program.runtime.shutdown();
  rig.save_dialog.release((out / "report.pdf").string());
  EXPECT_EQ(reply_of(pending), error("FAILED", "failed"));
  EXPECT_TRUE(names_in(out).empty());
}

// A dialog backend that loses its question (its loop ended with the dialog open).
class ForgetfulDialog : public platform::SaveDialog {
 public:
  void ask(std::shared_ptr<platform::Window>, platform::SaveDialogRequest, Answer) override { ++asked; }
  std::atomic<int> asked{0};
};

TEST_F(SaveAsTest, ADialogThatNeverAnswersStillEndsTheCall) {
  put("docs", "report", "body");
  ForgetfulDialog dialog;
  Program& app = rig.program;
  Dispatcher dispatcher(app.shell.addresses, app.bridge, app.runtime, rig.diagnostics);
  SaveAs save_as(app.cache, app.web, dialog, rig.desktop, app.runtime.blocking);
  save_as.register_methods(dispatcher);

  testing::RecordingReply reply;
  Json msg = {{"id", 1}, {"method", "files.save"}, {"args", doc}};
  dispatcher.shell_call({"main", testing::page_url(testing::kRigHome), testing::page_url(testing::kRigHome), Json{{"msg", msg}}.dump()}, reply.reply());
  EXPECT_EQ(reply_of(reply), error("FAILED", "failed"));
  EXPECT_EQ(dialog.asked, 1);
  EXPECT_EQ(reply.answers(), 1);
}

}  // namespace
}  // namespace plimo::files
