#include "util/SystemErrorText.h"

#include <windows.h>

namespace quarl_util {

namespace {

// FormatMessageW's text for `code` without its trailing full stop and line
// end; empty when the system has none.
std::wstring systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length != 0 && text != nullptr ? std::wstring(text, length) : L"";
    if (text != nullptr) {
        LocalFree(text);
    }
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        message.pop_back();
    }
    // Inserts are not filled in: "%1" stands for the file the caller names.
    const size_t insert = message.find(L"%1");
    if (insert != std::wstring::npos) {
        message.replace(insert, 2, L"the file");
    }
    return message;
}

}  // namespace

std::wstring systemErrorHint(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            return L"check the file's name and folder";
        case ERROR_PATH_NOT_FOUND:
            return L"check that the folder exists";
        case ERROR_ACCESS_DENIED:
            return L"run it from a console opened as administrator, or check the file's "
                   L"permissions";
        case ERROR_SHARING_VIOLATION:
            return L"another program has the file open; close it and try again";
        case ERROR_MOD_NOT_FOUND:
            return L"check the path, and that the DLLs it imports (dlpxpcom.dll) are beside it";
        case ERROR_BAD_EXE_FORMAT:
            return L"it must be a 32-bit Windows program or DLL (build/win32)";
        case ERROR_PIPE_BUSY:
            return L"another agent serves the pipe; stop it first";
        case ERROR_SERVICE_DOES_NOT_EXIST:
            return L"the service is not installed; install it with --install-service";
        case ERROR_SERVICE_EXISTS:
            return L"the service is installed already; remove it first with --uninstall-service";
        case ERROR_SERVICE_MARKED_FOR_DELETE:
            return L"close the Services console and try again, or restart Windows";
        case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
            return L"this runs only as a service; start it with: net start QuarlDLPAgent";
        default:
            return L"";
    }
}

std::wstring systemErrorText(unsigned long code) {
    std::wstring message = systemMessage(code);
    if (message.empty()) {
        message = L"system error";
    }
    message += L" (error " + std::to_wstring(code) + L")";
    const std::wstring hint = systemErrorHint(code);
    if (!hint.empty()) {
        message += L": " + hint;
    }
    return message;
}

}  // namespace quarl_util
