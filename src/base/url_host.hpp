// The host of a hierarchical URL as the URL parser keeps it: numeric IPv4 forms written out as
// four decimal parts, IPv6 addresses checked and written in their shortest form, names
// percent-decoded and checked for characters no host name may hold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plimo::url_host {

// `text` is the host as it stands in the authority, brackets included for IPv6. Nothing when it
// is not a host; the result is not yet folded to lower case.
std::optional<std::string> normalize(std::string_view text);

// "." and ".." segments of an absolute path resolved (the path never climbs above "/").
std::string remove_dot_segments(std::string_view path);

}  // namespace plimo::url_host
