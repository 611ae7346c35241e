#include "host/FileBytes.h"

#include <windows.h>

#include "host/TextConversion.h"
#include "util/ScopedHandle.h"

namespace quarl_host {

std::string FileBytes::describeError(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    std::string result = TextConversion::narrow(message);
    return (result.empty() ? std::string("error") : result) + " (error " + std::to_string(error) +
           ")";
}

bool FileBytes::read(const std::string& path, std::string* bytes, std::string* error) {
    quarl_util::ScopedHandle file(CreateFileW(TextConversion::widen(path).c_str(), GENERIC_READ,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        *error = describeError(GetLastError());
        return false;
    }
    bytes->clear();
    char buffer[65536];
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr)) {
            *error = describeError(GetLastError());
            return false;
        }
        if (read == 0) {
            return true;
        }
        bytes->append(buffer, read);
    }
}

}  // namespace quarl_host
