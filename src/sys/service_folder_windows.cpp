/*
 * The Windows side of the service folder. The machine data folder comes from the known-folder API.
 * A private folder gets the SDDL list of PrivateFolderSddl, either at creation or, when it already
 * exists, written onto it as a protected DACL. The account defaults to the SID in this process's
 * token, and PointUserFoldersAt redirects the per-user folders by setting %APPDATA%.
 */
#include "sys/win32.h"  // first: the other system headers need it

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>
#include <memory>
#include <system_error>

#include "sys/paths.h"
#include "sys/service_folder.h"

namespace orvitane::sys {

namespace {

// The SID of the account that runs this process, as text.
Result<std::string> processAccount() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return WindowsError(::GetLastError());
  }
  // A first GetTokenInformation call without a buffer only reports the needed size into n.
  DWORD n = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &n);
  auto buf = std::make_unique<unsigned char[]>(n);
  BOOL got = ::GetTokenInformation(token, TokenUser, buf.get(), n, &n);
  // Read before CloseHandle, which could replace the last error.
  DWORD err = ::GetLastError();
  ::CloseHandle(token);
  if (!got) return WindowsError(err);
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &text)) {
    return WindowsError(::GetLastError());
  }
  std::string sid = Narrow(text);
  ::LocalFree(text);
  return sid;
}

}  // namespace

Result<std::string> MachineDataDir() {
  wchar_t* path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  // path is freed on failure too.
  if (FAILED(hr)) {
    ::CoTaskMemFree(path);
    return Error::Wrap("%ProgramData%", WindowsError(static_cast<unsigned long>(hr)));
  }
  std::string dir = Narrow(path);
  ::CoTaskMemFree(path);
  return dir;
}

Error MakePrivateFolder(const std::string& path, std::string_view forAccount) {
  std::string account(forAccount);
  if (account.empty()) {
    ASSIGN_OR_RETURN(account, processAccount());
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          Wide(PrivateFolderSddl(account)).c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return WindowsPathError("Zugriffsrechte für", path, ::GetLastError());
  }
  // Frees sd with LocalFree on every return below; sa and the DACL lookup still use sd until then.
  std::unique_ptr<void, decltype(&::LocalFree)> owned(sd, &::LocalFree);

  std::error_code ec;
  std::filesystem::path p = Utf8Path(path);
  // Only the folders above are made here; the last one is made by CreateDirectoryW so that it has
  // the list from its first moment.
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec) return Error(PathUtf8(p.parent_path()) + ": " + ec.message(), ec);
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  if (::CreateDirectoryW(p.c_str(), &sa)) return Error();
  DWORD err = ::GetLastError();
  if (err != ERROR_ALREADY_EXISTS) return WindowsPathError("Ordner anlegen", path, err);

  // An existing folder (an older version made it) is given the list; its files follow.
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  // SetNamedSecurityInfoW takes the list alone, so the DACL is taken out of the parsed descriptor.
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return WindowsPathError("Zugriffsrechte für", path, ::GetLastError());
  }
  std::wstring wide = p.wstring();
  // The protected flag stops inheritance from the parent; the list's inheritable entries are
  // passed down to what the folder holds.
  err = ::SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
  if (err != ERROR_SUCCESS) return WindowsPathError("Zugriffsrechte setzen für", path, err);
  return Error();
}

Error PointUserFoldersAt(const std::string& dir) {
  if (!::SetEnvironmentVariableW(L"APPDATA", Wide(dir).c_str())) {
    return WindowsError(::GetLastError());
  }
  return Error();
}

}  // namespace orvitane::sys
