#include "host/TextConversion.h"

#include <windows.h>

namespace quarl_host {

std::wstring TextConversion::widen(const std::string& utf8) {
    if (utf8.empty()) {
        return std::wstring();
    }
    const int count =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], count);
    return wide;
}

std::string TextConversion::narrow(const std::wstring& utf16) {
    if (utf16.empty()) {
        return std::string();
    }
    const int count = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                          nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), &narrow[0], count,
                        nullptr, nullptr);
    return narrow;
}

}  // namespace quarl_host
