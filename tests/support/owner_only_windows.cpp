/*
 * Reads a folder's access list and compares its single entry with the SID from the process token.
 * The probe for kept lists writes such a list to a temporary folder and runs the same check on it.
 */
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>

#include <memory>
#include <string>
#include <system_error>

#include "support/owner_only.hpp"

namespace plimo::testing {
namespace {

// `sid` points into the returned buffer, so the caller must keep the buffer as long as it uses the
// SID. On failure the result is null and `sid` is untouched.
std::unique_ptr<unsigned char[]> current_user(PSID& sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  // This call is meant to fail: it only reports the size needed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto buffer = std::make_unique<unsigned char[]>(size);
  const bool ok = size > 0 && GetTokenInformation(token, TokenUser, buffer.get(), size, &size);
  CloseHandle(token);
  if (!ok) return nullptr;
  sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
  return buffer;
}

}  // namespace

bool folder_access_lists_are_kept() {
  // A protected list with one entry for the current user, set on a fresh folder through the plain
  // security calls, then read back.
  PSID user = nullptr;
  auto user_buffer = current_user(user);
  if (!user_buffer) return false;
  std::error_code error;
  const std::filesystem::path probe =
      std::filesystem::temp_directory_path(error) / ("access-list-probe-" + std::to_string(GetCurrentProcessId()));
  // A folder left under this name makes the creation fail, and the answer is then false.
  if (error || !CreateDirectoryW(probe.c_str(), nullptr)) return false;
  // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID, so this is slightly more
  // than needed.
  const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
  auto list_buffer = std::make_unique<unsigned char[]>(size);
  auto* list = reinterpret_cast<ACL*>(list_buffer.get());
  const bool kept = InitializeAcl(list, size, ACL_REVISION) &&
                    AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) &&
                    SetNamedSecurityInfoW(const_cast<wchar_t*>(probe.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                          nullptr, list, nullptr) == ERROR_SUCCESS &&
                    only_owner_may_enter(probe);
  RemoveDirectoryW(probe.c_str());
  return kept;
}

bool only_owner_may_enter(const std::filesystem::path& folder) {
  if (!std::filesystem::is_directory(folder)) return false;
  PSID user = nullptr;
  auto user_buffer = current_user(user);
  if (!user_buffer) return false;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  // The null test comes before AceCount is read: a folder can have a null list, which grants
  // everyone access.
  bool only_owner = GetSecurityDescriptorControl(descriptor, &control, &revision) && (control & SE_DACL_PROTECTED) &&
                    dacl != nullptr && dacl->AceCount == 1;
  void* ace = nullptr;
  if (only_owner && GetAce(dacl, 0, &ace)) {
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // The mask must equal full control exactly; SidStart is where the entry's SID begins.
    only_owner = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE && allowed->Mask == FILE_ALL_ACCESS &&
                 EqualSid(const_cast<DWORD*>(&allowed->SidStart), user);
  } else {
    only_owner = false;
  }
  // `dacl` and `ace` point into the descriptor, so it is freed only after the comparisons.
  LocalFree(descriptor);
  return only_owner;
}

}  // namespace plimo::testing
