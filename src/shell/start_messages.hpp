// What a start that fails says, before there is a window to say it in; shared by the program and
// its self-check, which must not pull in the whole program for it.
#pragma once

#include <string_view>

namespace plimo {

inline constexpr std::string_view kBadHomeUrl = "首页地址不合法";
inline constexpr std::string_view kCannotStart = "Plimo 桌面壳起不来";

}  // namespace plimo
