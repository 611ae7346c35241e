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
    return processUserSid(GetCurrentProcessId());
}

std::wstring SecurityDescriptor::tokenSid(HANDLE token, TOKEN_INFORMATION_CLASS which) {
    if (which != TokenUser && which != TokenOwner) {
        return std::wstring();
    }
    DWORD size = 0;
    GetTokenInformation(token, which, nullptr, 0, &size);
    if (size < sizeof(PSID)) {
        return std::wstring();
    }
    std::vector<uint8_t> buffer(size);
    if (!GetTokenInformation(token, which, buffer.data(), size, &size)) {
        return std::wstring();
    }
    // TOKEN_USER and TOKEN_OWNER both begin with the SID's pointer.
    return which == TokenUser
               ? sidText(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid)
               : sidText(reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner);
}

std::wstring SecurityDescriptor::processUserSid(DWORD processId) {
    const bool self = processId == GetCurrentProcessId();
    const ScopedHandle process(
        self ? nullptr : OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!self && !process.isValid()) {
        return std::wstring();
    }
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(self ? GetCurrentProcess() : process.get(), TOKEN_QUERY, &rawToken)) {
        return std::wstring();
    }
    const ScopedHandle token(rawToken);
    return tokenSid(token.get(), TokenUser);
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
