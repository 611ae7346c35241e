#include "host/FileInputStream.h"

#include <windows.h>

#include <new>

#include "host/FileBytes.h"
#include "util/Utf8Text.h"

namespace quarl_host {

NS_IMPL_ISUPPORTS(FileInputStream, nsIInputStream, nsISeekableStream)

bool FileInputStream::open(const std::string& path, FileInputStream** stream, std::string* error) {
    *stream = nullptr;
    quarl_util::ScopedHandle file(CreateFileW(quarl_util::Utf8Text::toWide(path).c_str(),
                                              GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                              FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.isValid() || !GetFileSizeEx(file.get(), &size)) {
        *error = FileBytes::describeError(GetLastError());
        return false;
    }
    FileInputStream* made = new (std::nothrow) FileInputStream(std::move(file), size.QuadPart);
    if (made == nullptr) {
        *error = "out of memory";
        return false;
    }
    made->AddRef();
    *stream = made;
    return true;
}

NS_IMETHODIMP FileInputStream::Close() {
    file_.reset();
    return NS_OK;
}

NS_IMETHODIMP FileInputStream::Available(uint32_t* count) {
    if (count == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    if (!file_.isValid()) {
        return NS_ERROR_FAILURE;
    }
    *count = position_.available(size_);
    return NS_OK;
}

NS_IMETHODIMP FileInputStream::Read(char* buffer, uint32_t count, uint32_t* read) {
    if (buffer == nullptr || read == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *read = 0;
    if (!file_.isValid()) {
        return NS_ERROR_FAILURE;
    }
    LARGE_INTEGER at{};
    at.QuadPart = position_.get();
    DWORD got = 0;
    if (!SetFilePointerEx(file_.get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(file_.get(), buffer, count, &got, nullptr)) {
        return NS_ERROR_FAILURE;
    }
    position_.advance(got);
    *read = got;
    return NS_OK;
}

NS_IMETHODIMP FileInputStream::IsNonBlocking(bool* nonBlocking) {
    if (nonBlocking == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *nonBlocking = false;
    return NS_OK;
}

NS_IMETHODIMP FileInputStream::Seek(int32_t whence, int64_t offset) {
    return position_.seek(whence, offset, size_);
}

NS_IMETHODIMP FileInputStream::Tell(int64_t* offset) {
    return position_.tell(offset);
}

NS_IMETHODIMP FileInputStream::SetEOF() {
    return NS_ERROR_NOT_IMPLEMENTED;
}

}  // namespace quarl_host
