#include "host/MemoryInputStream.h"

#include <cstring>

namespace quarl_host {

NS_IMPL_ISUPPORTS(MemoryInputStream, nsIInputStream, nsISeekableStream)

NS_IMETHODIMP MemoryInputStream::Close() {
    closed_ = true;
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::Available(uint32_t* count) {
    if (count == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    if (closed_) {
        return NS_ERROR_FAILURE;
    }
    const size_t left = bytes_.size() - position_;
    *count = left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::Read(char* buffer, uint32_t count, uint32_t* read) {
    if (buffer == nullptr || read == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *read = 0;
    if (closed_) {
        return NS_ERROR_FAILURE;
    }
    const size_t left = bytes_.size() - position_;
    const size_t taken = left < count ? left : count;
    std::memcpy(buffer, bytes_.data() + position_, taken);
    position_ += taken;
    *read = static_cast<uint32_t>(taken);
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::IsNonBlocking(bool* nonBlocking) {
    if (nonBlocking == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *nonBlocking = true;
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::Seek(int32_t whence, int64_t offset) {
    int64_t base = 0;
    switch (whence) {
        case NS_SEEK_SET:
            base = 0;
            break;
        case NS_SEEK_CUR:
            base = static_cast<int64_t>(position_);
            break;
        case NS_SEEK_END:
            base = static_cast<int64_t>(bytes_.size());
            break;
        default:
            return NS_ERROR_INVALID_ARG;
    }
    const int64_t size = static_cast<int64_t>(bytes_.size());
    // Compared before adding, so no offset can overflow the sum.
    if (offset < -base || offset > size - base) {
        return NS_ERROR_INVALID_ARG;
    }
    position_ = static_cast<size_t>(base + offset);
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::Tell(int64_t* offset) {
    if (offset == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *offset = static_cast<int64_t>(position_);
    return NS_OK;
}

NS_IMETHODIMP MemoryInputStream::SetEOF() {
    bytes_.resize(position_);
    return NS_OK;
}

}  // namespace quarl_host
