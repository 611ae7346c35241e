#include "host/StreamPosition.h"

#include "xpcom/nsError.h"
#include "xpcom/nsISeekableStream.h"

namespace quarl_host {

nsresult StreamPosition::seek(int32_t whence, int64_t offset, int64_t size) {
    int64_t base = 0;
    switch (whence) {
        case NS_SEEK_SET:
            base = 0;
            break;
        case NS_SEEK_CUR:
            base = position_;
            break;
        case NS_SEEK_END:
            base = size;
            break;
        default:
            return NS_ERROR_INVALID_ARG;
    }
    // Compared before adding, so no offset can overflow the sum.
    if (offset < -base || offset > size - base) {
        return NS_ERROR_INVALID_ARG;
    }
    position_ = base + offset;
    return NS_OK;
}

nsresult StreamPosition::tell(int64_t* offset) const {
    if (offset == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *offset = position_;
    return NS_OK;
}

uint32_t StreamPosition::available(int64_t size) const {
    const int64_t left = position_ < size ? size - position_ : 0;
    return left > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(left);
}

}  // namespace quarl_host
