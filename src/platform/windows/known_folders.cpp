#include "platform/windows/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// Asked at every call: the user can move Downloads while the program runs. A folder the shell
// cannot name (or, with KF_FLAG_CREATE, cannot make) or whose path is no UTF-16 text gives
// nothing.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id, DWORD flags = KF_FLAG_DEFAULT) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, flags, nullptr, &path);
  std::optional<std::string> text;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') text = utf8_from_utf16(path);
  // Freed on failure too: the call may hand out a buffer either way.
  CoTaskMemFree(path);
  return text;
}

}  // namespace

std::optional<std::string> WindowsKnownFolders::local_app_data() { return known_folder(FOLDERID_LocalAppData); }

// A fresh profile, or a user who deleted the folder, still downloads, as in any browser.
std::optional<std::string> WindowsKnownFolders::downloads() { return known_folder(FOLDERID_Downloads, KF_FLAG_CREATE); }

}  // namespace plimo::windows_backend
