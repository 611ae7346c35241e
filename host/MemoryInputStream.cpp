#include "host/MemoryInputStream.h"

#include <algorithm>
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
    *count = position_.available(size());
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
    const uint32_t taken = std::min(position_.available(size()), count);
    std::memcpy(buffer, bytes_.data() + static_cast<size_t>(position_.get()), taken);
    position_.advance(taken);
    *read = taken;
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
    return position_.seek(whence, offset, size());
}

NS_IMETHODIMP MemoryInputStream::Tell(int64_t* offset) {
    return position_.tell(offset);
}

NS_IMETHODIMP MemoryInputStream::SetEOF() {
    bytes_.resize(static_cast<size_t>(position_.get()));
    return NS_OK;
}

}  // namespace quarl_host
