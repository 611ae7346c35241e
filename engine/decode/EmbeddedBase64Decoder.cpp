#include "engine/decode/EmbeddedBase64Decoder.h"

#include "engine/decode/BodyDecoder.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr char kOctetStream[] = "application/octet-stream";
constexpr size_t kMinDataUrl = 4;

// The value of a base64 character, or -1 ('=' and every other byte).
int base64Value(uint8_t c) {
    if (TextClass::isUpper(c)) {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (TextClass::isDigit(c)) {
        return c - '0' + 52;
    }
    return c == '+' ? 62 : c == '/' ? 63 : -1;
}

// The type of a data URL whose header ends just before a comma at the end
// of `tail` ("data:image/png;base64"), or "" when there is none.
std::string dataUrlType(const std::string& tail) {
    const size_t data = TextClass::lowered(tail).rfind("data:");  // the scheme in any case
    if (data == std::string::npos) {
        return "";
    }
    std::string_view header(tail);
    header.remove_prefix(data + 5);
    constexpr std::string_view kBase64 = ";base64";
    if (header.size() < kBase64.size() ||
        !TextClass::equalsIgnoringCase(header.substr(header.size() - kBase64.size()), kBase64)) {
        return "";
    }
    header.remove_suffix(kBase64.size());
    for (char c : header) {
        const auto b = static_cast<uint8_t>(c);
        if (!TextClass::isAlnum(b) && c != '/' && c != '+' && c != '-' && c != '.' && c != ';' &&
            c != '=' && c != '_') {
            return "";
        }
    }
    // Its parameters (a charset) stay with the type.
    return header.empty() ? std::string("text/plain") : std::string(header);
}

}  // namespace

EmbeddedBase64Decoder::EmbeddedBase64Decoder(ByteSink& next, DecodeBudget& budget, int depth)
    : next_(next), part_(next), budget_(budget), depth_(depth) {}

EmbeddedBase64Decoder::~EmbeddedBase64Decoder() = default;

void EmbeddedBase64Decoder::passOn(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    next_.write(data, size);
    if (size >= kMaxDataUrlHeader) {
        tail_.assign(reinterpret_cast<const char*>(data + size - kMaxDataUrlHeader),
                     kMaxDataUrlHeader);
        return;
    }
    tail_.append(reinterpret_cast<const char*>(data), size);
    if (tail_.size() > 2 * kMaxDataUrlHeader) {
        tail_.erase(0, tail_.size() - kMaxDataUrlHeader);
    }
}

size_t EmbeddedBase64Decoder::runEnd(const uint8_t* data, size_t k, size_t size) {
    // Padding ends a group: after an '=' only more of them belong to the run.
    for (; k < size; ++k) {
        if (data[k] == '=') {
            padded_ = true;
        } else if (padded_ || base64Value(data[k]) < 0) {
            break;
        }
    }
    return k;
}

void EmbeddedBase64Decoder::write(const uint8_t* data, size_t size) {
    size_t plain = 0;  // the start of the bytes to pass on as they are
    size_t k = 0;
    while (k < size) {
        if (inRun_) {  // a run that the last write ended in
            const size_t end = runEnd(data, k, size);
            takeRun(data + k, end - k);
            k = end;
            plain = end;
            if (k < size) {
                endRun();
            }
            continue;
        }
        const uint8_t c = data[k];
        if (base64Value(c) < 0) {
            if (c == ',') {
                passOn(data + plain, k + 1 - plain);
                plain = k + 1;
                afterComma();
            } else {
                inDataUrl_ = false;
            }
            ++k;
            continue;
        }
        padded_ = false;
        const size_t end = runEnd(data, k, size);
        const size_t least = inDataUrl_ ? kMinDataUrl : kMinAttachment;
        if (end < size && end - k < least) {
            k = end;  // a word, a number, a short token: text
            inDataUrl_ = false;
            continue;
        }
        // A long run, or one that may go on in the next write.
        passOn(data + plain, k - plain);
        inRun_ = true;
        takeRun(data + k, end - k);
        k = end;
        plain = end;
        if (k < size) {
            endRun();
        }
    }
    if (!inRun_) {
        passOn(data + plain, size - plain);
    }
}

void EmbeddedBase64Decoder::afterComma() {
    // tail_ ends with the comma.
    dataUrlType_ = dataUrlType(tail_.substr(0, tail_.size() - 1));
    inDataUrl_ = !dataUrlType_.empty();
}

void EmbeddedBase64Decoder::takeRun(const uint8_t* data, size_t size) {
    if (body_ == nullptr) {
        run_.append(reinterpret_cast<const char*>(data), size);
        const size_t least = inDataUrl_ ? kMinDataUrl : kMinAttachment;
        if (run_.size() < least) {
            return;
        }
        startBody();
        std::string held;
        held.swap(run_);
        data = reinterpret_cast<const uint8_t*>(held.data());
        size = held.size();
        decode(data, size);
        return;
    }
    decode(data, size);
}

void EmbeddedBase64Decoder::decode(const uint8_t* data, size_t size) {
    for (size_t k = 0; k < size; ++k) {
        const int v = base64Value(data[k]);
        if (v < 0) {
            continue;  // padding
        }
        quad_ = quad_ << 6 | static_cast<uint32_t>(v);
        if (++quadCount_ == 4) {
            if (decodedUsed_ + 3 > kDecodedBytes) {
                flushDecoded();
            }
            decoded_[decodedUsed_++] = static_cast<uint8_t>(quad_ >> 16);
            decoded_[decodedUsed_++] = static_cast<uint8_t>(quad_ >> 8);
            decoded_[decodedUsed_++] = static_cast<uint8_t>(quad_);
            quad_ = 0;
            quadCount_ = 0;
        }
    }
}

void EmbeddedBase64Decoder::startBody() {
    const std::string type = inDataUrl_ ? dataUrlType_ : std::string(kOctetStream);
    const uint8_t lineBreak = '\n';
    next_.write(&lineBreak, 1);
    body_ = std::make_unique<BodyDecoder>(type, std::string_view(), part_, budget_, depth_ + 1);
}

void EmbeddedBase64Decoder::flushDecoded() {
    if (decodedUsed_ > 0) {
        body_->write(decoded_, decodedUsed_);
        decodedUsed_ = 0;
    }
}

void EmbeddedBase64Decoder::endRun() {
    inRun_ = false;
    inDataUrl_ = false;
    padded_ = false;
    if (body_ == nullptr) {
        std::string held;
        held.swap(run_);
        passOn(reinterpret_cast<const uint8_t*>(held.data()), held.size());
        return;
    }
    // The last, partial group: two characters give a byte, three two.
    if (decodedUsed_ + 2 > kDecodedBytes) {
        flushDecoded();
    }
    if (quadCount_ >= 2) {
        const uint32_t bits = quad_ << (6 * (4 - quadCount_));
        decoded_[decodedUsed_++] = static_cast<uint8_t>(bits >> 16);
        if (quadCount_ == 3) {
            decoded_[decodedUsed_++] = static_cast<uint8_t>(bits >> 8);
        }
    }
    quad_ = 0;
    quadCount_ = 0;
    flushDecoded();
    body_->finish();
    body_.reset();
    const uint8_t lineBreak = '\n';
    next_.write(&lineBreak, 1);
    tail_.clear();
}

void EmbeddedBase64Decoder::finish() {
    if (inRun_) {
        endRun();
    }
    next_.finish();
}

}  // namespace quarl_agent
