// The clipboard-image method on the whole core, the system's temporary-files folder pointed at a
// folder of the test's own, so that what is left behind shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.hpp"
#include "support/png_maker.hpp"
#include "support/program_rig.hpp"
#include "support/temporary_files_folder.hpp"

namespace plimo::files {

namespace fs = std::filesystem;

class ClipboardImageTest : public ::testing::Test {
 protected:
  Json call(Json args) { return rig.call("clipboard.image", std::move(args)); }
  Json put(const std::string& bytes) { return call({{"png", base64_encode(bytes)}}); }
  static Json failure(std::string_view code, const std::string& message) {
    return {{"kind", "reply"}, {"id", 1}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
  }
  std::vector<std::string> left_in_temp() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  testing::ProgramRig rig{"clip"};
  // Made after the rig, whose own folder stays where it was.
  testing::TempDir temp{"clip-temp"};
  testing::TemporaryFilesFolder temp_folder{temp.path()};
  const std::string png = testing::make_png({.width = 40, .height = 30, .color_type = 6, .noise = 1});
};

}  // namespace plimo::files
