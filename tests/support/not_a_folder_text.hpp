// The system's words when a path leads through a plain file as if it were a folder: what the file
// calls report and the bridge's answers carry.
#pragma once

#include <string>

namespace plimo::testing {

std::string not_a_folder_text();

}  // namespace plimo::testing
