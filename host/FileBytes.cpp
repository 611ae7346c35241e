#include "host/FileBytes.h"

#include <windows.h>

#include "host/TextConversion.h"
#include "util/ScopedHandle.h"
#include "util/SystemErrorText.h"

namespace quarl_host {

std::string FileBytes::describeError(unsigned long error) {
    return TextConversion::narrow(quarl_util::systemErrorText(error));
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
