// A symbolic link to a folder, for the cases where the cache must not follow one. False where the
// system or the process cannot make one (Wine has no symbolic links; Windows grants them to
// administrators and to developer mode only).
#pragma once

#include <filesystem>

namespace plimo::testing {

bool make_folder_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace plimo::testing
