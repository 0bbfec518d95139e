// The zone mark on Windows: the alternate data stream "<file>:Zone.Identifier".
#pragma once

#include <string>

namespace plimo::windows_backend {

inline constexpr const wchar_t* kZoneStreamSuffix = L":Zone.Identifier";

// Creates or truncates the stream of an existing file and writes the mark into it. Ignores every
// error, and marks nothing when the file is not there (opening the stream would create the file).
void write_zone_mark(const std::string& path);

}  // namespace plimo::windows_backend
