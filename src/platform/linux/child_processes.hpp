// This process's children as /proc shows them, found by the program they run.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace plimo::linux_backend {

// Whether process `pid` is a child of `parent` that has not ended (a zombie has) and whose first
// argument, without its folders, is `program`. `proc` is where the proc file system is mounted.
bool is_running_child(const std::filesystem::path& proc, int pid, int parent, std::string_view program);

// Every such child of `parent`, in no particular order.
std::vector<int> running_children(const std::filesystem::path& proc, int parent, std::string_view program);

}  // namespace plimo::linux_backend
