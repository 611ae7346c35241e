#include "agent/KeptContent.h"

#include <vector>

#include "dlp/PrivateFile.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"
#include "util/SystemErrorText.h"

namespace quarl_agent {

namespace {

constexpr DWORD kCopyChunkBytes = 64 * 1024;

// A new private file at `path`, or an invalid handle with `reason`.
quarl_util::ScopedHandle createPrivate(const std::wstring& path, std::wstring& reason) {
    const quarl_util::SecurityDescriptor descriptor(quarl_dlp::PrivateFile::securityDescriptor());
    SECURITY_ATTRIBUTES attributes = descriptor.attributes();
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        reason =
            L"\"" + path + L"\" cannot be created: " + quarl_util::systemErrorText(GetLastError());
    }
    return file;
}

bool writeAll(HANDLE file, const void* bytes, DWORD count) {
    DWORD written = 0;
    return WriteFile(file, bytes, count, &written, nullptr) && written == count;
}

// Every byte of `source` from its start into `target`.
bool copyFromStart(HANDLE source, HANDLE target) {
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(source, start, nullptr, FILE_BEGIN)) {
        return false;
    }
    std::vector<char> chunk(kCopyChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(source, chunk.data(), kCopyChunkBytes, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        if (!writeAll(target, chunk.data(), read)) {
            return false;
        }
    }
}

}  // namespace

bool KeptContent::keep(HANDLE source, const std::wstring& directory, const std::wstring& name,
                       const std::wstring& keyText, std::wstring& reason) {
    const std::wstring path = directory + L"\\" + name;
    quarl_util::ScopedHandle copy = createPrivate(path, reason);
    if (!copy.isValid()) {
        return false;
    }
    if (!copyFromStart(source, copy.get())) {
        reason =
            L"\"" + path + L"\" cannot be written: " + quarl_util::systemErrorText(GetLastError());
        return false;
    }
    quarl_util::ScopedHandle key = createPrivate(path + L".key", reason);
    if (!key.isValid()) {
        return false;
    }
    const std::string text(keyText.begin(), keyText.end());  // hexadecimal digits
    if (!writeAll(key.get(), text.data(), static_cast<DWORD>(text.size()))) {
        reason = L"\"" + path + L".key\" cannot be written: " +
                 quarl_util::systemErrorText(GetLastError());
        return false;
    }
    return true;
}

}  // namespace quarl_agent
