#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

namespace quarl_test {

// The DACL of a file or folder as SDDL, as the file system reports it; ""
// when it cannot be read. Windows reports the DACL as it was given; Wine 8
// keeps none and reports one made from the Unix mode bits (the user's and
// SYSTEM's full access and, where the mode lets others in, Everyone).
inline std::wstring reportedDacl(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"";
    }
    wchar_t* text = nullptr;
    std::wstring sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        sddl = text;
        LocalFree(text);
    }
    LocalFree(descriptor);
    return sddl;
}

// Whether the process runs under Wine, whose file security differs.
inline bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace quarl_test
