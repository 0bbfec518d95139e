#include "platform/windows/known_folders.hpp"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/utf16_text.hpp"

namespace plimo::windows_backend {
namespace {

// Asked at every call: the user can move Downloads while the program runs. Nothing is created,
// and a folder the shell cannot name or whose path is no UTF-16 text gives nothing.
std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> text;
  if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') text = utf8_from_utf16(path);
  // Freed on failure too: the call may hand out a buffer either way.
  CoTaskMemFree(path);
  return text;
}

}  // namespace

std::optional<std::string> WindowsKnownFolders::local_app_data() { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::string> WindowsKnownFolders::downloads() { return known_folder(FOLDERID_Downloads); }

}  // namespace plimo::windows_backend
