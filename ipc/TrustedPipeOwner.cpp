#include "ipc/TrustedPipeOwner.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <memory>

#include "util/SecurityDescriptor.h"

namespace {

// A registry value larger than this is not a list of SIDs an operator wrote.
constexpr DWORD kLargestSettingBytes = 64 * 1024;

struct LocalFreeDeleter {
    void operator()(void* p) const { LocalFree(p); }
};
using LocalSid = std::unique_ptr<void, LocalFreeDeleter>;

// The SID of a text ("S-1-..." or an SDDL alias such as "BA"), or null.
LocalSid sidOf(const std::wstring& text) {
    PSID sid = nullptr;
    if (text.empty() || !ConvertStringSidToSidW(text.c_str(), &sid)) {
        return LocalSid();
    }
    return LocalSid(sid);
}

struct RegistryKey {
    HKEY key = nullptr;
    ~RegistryKey() {
        if (key != nullptr) {
            RegCloseKey(key);
        }
    }
};

}  // namespace

std::optional<std::wstring> TrustedPipeOwner::ownerOf(HANDLE object) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const std::unique_ptr<void, LocalFreeDeleter> freeDescriptor(descriptor);
    if (owner == nullptr) {
        return std::wstring();
    }
    const std::wstring text = quarl_util::SecurityDescriptor::sidText(owner);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

std::vector<std::wstring> TrustedPipeOwner::configuredOwners() {
    RegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettingKey, 0, KEY_QUERY_VALUE | kSettingView,
                      &key.key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.key, kSettingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || size == 0 || size > kLargestSettingBytes) {
        return {};
    }
    // Room for two terminators more than the value has: a value written
    // without its final terminators still ends.
    std::vector<wchar_t> text(size / sizeof(wchar_t) + 2, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key.key, kSettingValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &got) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || got > size) {
        return {};
    }
    std::vector<std::wstring> owners;
    const size_t end = got / sizeof(wchar_t);
    size_t start = 0;
    while (start < end) {
        const std::wstring entry(text.data() + start);
        start += entry.size() + 1;
        const LocalSid sid = sidOf(entry);
        if (sid) {
            owners.push_back(quarl_util::SecurityDescriptor::sidText(sid.get()));
        }
    }
    return owners;
}

bool TrustedPipeOwner::isTrusted(const std::wstring& owner,
                                 const std::vector<std::wstring>& configured) {
    const LocalSid ownerSid = sidOf(owner);
    if (!ownerSid) {
        return false;
    }
    auto matches = [&](const std::wstring& text) {
        const LocalSid sid = sidOf(text);
        return sid && EqualSid(ownerSid.get(), sid.get());
    };
    if (matches(kLocalSystem) || matches(kAdministrators)) {
        return true;
    }
    for (const std::wstring& text : configured) {
        if (matches(text)) {
            return true;
        }
    }
    return false;
}

std::wstring TrustedPipeOwner::refusal(const std::optional<std::wstring>& owner) {
    if (!owner) {
        return L"the pipe's owner could not be read";
    }
    if (owner->empty()) {
        return L"pipe has no owner";
    }
    // The setting is read only for an owner that is not trusted anyway.
    if (isTrusted(*owner, {}) || isTrusted(*owner, configuredOwners())) {
        return std::wstring();
    }
    return L"pipe owner " + *owner + L" is not a trusted agent owner";
}
