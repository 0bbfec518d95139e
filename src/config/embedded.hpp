// Bytes carried inside the program, generated at build time from web-assets/ and src/bridge/.
#pragma once

#include <cstddef>

#include "base/embedded_bytes.hpp"

namespace plimo::embedded {

extern const unsigned char start_page_br[];
extern const std::size_t start_page_br_size;
extern const unsigned char window_icon_rgba[];
extern const std::size_t window_icon_rgba_size;
extern const unsigned char toast_icon_png[];
extern const std::size_t toast_icon_png_size;
extern const unsigned char bridge_script_template[];
extern const std::size_t bridge_script_template_size;

}  // namespace plimo::embedded
