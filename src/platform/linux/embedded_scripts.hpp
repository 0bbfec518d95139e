// The backend's own scripts, carried inside the program (generated from the .js files beside
// this header at build time).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/embedded_bytes.hpp"

namespace plimo::embedded {
extern const unsigned char invoke_page_js[];
extern const std::size_t invoke_page_js_size;
extern const unsigned char event_relay_js[];
extern const std::size_t event_relay_js_size;
}  // namespace plimo::embedded

namespace plimo::linux_backend {

enum class EmbeddedScript { InvokePage, EventRelay };

inline std::string_view embedded_script(EmbeddedScript which) {
  using embedded::view;
  switch (which) {
    case EmbeddedScript::InvokePage:
      return view(embedded::invoke_page_js, embedded::invoke_page_js_size);
    case EmbeddedScript::EventRelay:
      return view(embedded::event_relay_js, embedded::event_relay_js_size);
  }
  return {};
}

}  // namespace plimo::linux_backend
