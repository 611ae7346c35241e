#include "util/SecurityDescriptor.h"

#include <sddl.h>

#include "util/ScopedHandle.h"

namespace quarl_util {

SecurityDescriptor::SecurityDescriptor(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, &size)) {
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(descriptor);
    bytes_.assign(bytes, bytes + size);
    LocalFree(descriptor);
}

PSECURITY_DESCRIPTOR SecurityDescriptor::get() const {
    return bytes_.empty() ? nullptr : const_cast<uint8_t*>(bytes_.data());
}

SECURITY_ATTRIBUTES SecurityDescriptor::attributes() const {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.bInheritHandle = FALSE;
    attributes.lpSecurityDescriptor = get();
    return attributes;
}

std::wstring SecurityDescriptor::currentUserSid() {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        return std::wstring();
    }
    const ScopedHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) {
        return std::wstring();
    }
    std::vector<uint8_t> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::wstring();
    }
    return sidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring SecurityDescriptor::sidText(PSID sid) {
    if (sid == nullptr || !IsValidSid(sid)) {
        return std::wstring();
    }
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) {
        return std::wstring();
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

}  // namespace quarl_util
