// What the web-process extension and the invoke channel in the program agree on. Both sides are
// built from this tree, so nothing here is negotiated at run time.
#pragma once

namespace plimo::linux_backend::invoke_protocol {

// The page world's global the extension gives each new top-level document; the page's end of the
// channel takes it and removes it before any of the page's own scripts run.
inline constexpr const char* kPostGlobal = "__plimoInvokePost";
// A request: (where the document was loaded from, where it is now, "<command> <arguments>"). The
// request travels as bytes: a string would be checked for UTF-8 once more on each side, some 7 ms
// of a 22 MiB message apiece, and the core checks every message it reads anyway.
inline constexpr const char* kRequestName = "plimo-invoke";
inline constexpr const char* kRequestType = "(ssay)";
// Its reply: (true, reply as JSON text) or (false, why).
inline constexpr const char* kAnswerName = "plimo-invoke-answer";
inline constexpr const char* kAnswerType = "(bs)";
// The module's file name in its folder, which holds nothing else: WebKit loads every module there.
inline constexpr const char* kModuleFile = "libplimo-invoke.so";

}  // namespace plimo::linux_backend::invoke_protocol
