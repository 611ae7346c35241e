#include "dlp/ContentMask.h"

#include <cstring>
#include <utility>

namespace quarl_dlp {

ContentMask::ContentMask(const uint8_t* key, size_t length)
    : key_(length > 0 ? std::vector<uint8_t>(key, key + length) : std::vector<uint8_t>()) {
    expand();
}

ContentMask::ContentMask(std::vector<uint8_t> key) : key_(std::move(key)) {
    expand();
}

void ContentMask::expand() {
    if (key_.empty()) {
        return;
    }
    const size_t length = key_.size();
    stream_.resize(length + kBlockBytes);
    for (size_t j = 0; j < stream_.size(); ++j) {
        stream_[j] = key_[j % length];
    }
    blockStep_ = kBlockBytes % length;
    wordStep_ = kWordBytes % length;
}

void ContentMask::applyTo(const uint8_t* in, uint8_t* out, size_t count, uint64_t position) const {
    if (key_.empty()) {
        if (in != out && count > 0) {
            std::memcpy(out, in, count);
        }
        return;
    }
    const size_t length = key_.size();
    const uint8_t* stream = stream_.data();
    // The key index of the first byte; i < length throughout, so one
    // subtraction brings i + step (< 2 * length) back into range.
    size_t i = static_cast<size_t>(position % length);
    size_t n = 0;
    while (count - n >= kBlockBytes) {
        uint64_t data[4];
        uint64_t mask[4];
        std::memcpy(data, in + n, kBlockBytes);
        std::memcpy(mask, stream + i, kBlockBytes);
        data[0] ^= mask[0];
        data[1] ^= mask[1];
        data[2] ^= mask[2];
        data[3] ^= mask[3];
        std::memcpy(out + n, data, kBlockBytes);
        n += kBlockBytes;
        i += blockStep_;
        if (i >= length) {
            i -= length;
        }
    }
    while (count - n >= kWordBytes) {
        uint64_t data;
        uint64_t mask;
        std::memcpy(&data, in + n, kWordBytes);
        std::memcpy(&mask, stream + i, kWordBytes);
        data ^= mask;
        std::memcpy(out + n, &data, kWordBytes);
        n += kWordBytes;
        i += wordStep_;
        if (i >= length) {
            i -= length;
        }
    }
    for (; n < count; ++n) {
        out[n] = static_cast<uint8_t>(in[n] ^ stream[i]);
        if (++i == length) {
            i = 0;
        }
    }
}

}  // namespace quarl_dlp
