#include "engine/decode/EmbeddedBase64Decoder.h"

#include "engine/decode/BodyDecoder.h"
#include "engine/decode/ByteSearch.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr char kOctetStream[] = "application/octet-stream";
constexpr size_t kMinDataUrl = 2;  // the least base64 that makes a byte

// What a byte is to the search: a base64 character, its padding, a comma
// (which may end a data URL's header), or anything else.
constexpr uint8_t kOther = 0;
constexpr uint8_t kBase64 = 1;
constexpr uint8_t kPad = 2;
constexpr uint8_t kComma = 3;

struct ByteKinds {
    uint8_t kind[256];
};

constexpr ByteKinds makeKinds() {
    ByteKinds t{};
    for (int c = 0; c < 256; ++c) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
        t.kind[c] = base64 ? kBase64 : c == '=' ? kPad : c == ',' ? kComma : kOther;
    }
    return t;
}

constexpr ByteKinds kKinds = makeKinds();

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
    if (size > 0) {
        next_.write(data, size);
    }
}

void EmbeddedBase64Decoder::keepTail(const uint8_t* data, size_t size) {
    if (size >= kMaxDataUrlHeader) {
        tail_.assign(reinterpret_cast<const char*>(data + size - kMaxDataUrlHeader),
                     kMaxDataUrlHeader);
        return;
    }
    tail_.append(reinterpret_cast<const char*>(data), size);
    if (tail_.size() > kMaxDataUrlHeader) {
        tail_.erase(0, tail_.size() - kMaxDataUrlHeader);
    }
}

size_t EmbeddedBase64Decoder::runEnd(const uint8_t* data, size_t k, size_t size) {
    // Padding ends a group: after an '=' only more of them belong to the run.
    bool padded = padded_;
    for (; k < size; ++k) {
        const uint8_t kind = kKinds.kind[data[k]];
        if (kind == kPad) {
            padded = true;
        } else if (kind != kBase64 || padded) {
            break;
        }
    }
    padded_ = padded;
    return k;
}

bool EmbeddedBase64Decoder::dataUrlBefore(const uint8_t* data, size_t comma) {
    // The header before the comma, from this write and the tail of the last.
    constexpr std::string_view kBase64Suffix = ";base64";
    if (comma >= kBase64Suffix.size() &&
        !TextClass::equalsIgnoringCase(
            std::string_view(reinterpret_cast<const char*>(data + comma - kBase64Suffix.size()),
                             kBase64Suffix.size()),
            kBase64Suffix)) {
        return false;  // the usual comma, told apart without a copy
    }
    std::string header;
    if (comma < kMaxDataUrlHeader) {
        header = tail_;
    }
    const size_t from = comma > kMaxDataUrlHeader ? comma - kMaxDataUrlHeader : 0;
    header.append(reinterpret_cast<const char*>(data + from), comma - from);
    if (header.size() > kMaxDataUrlHeader) {  // the same window however the text arrives
        header.erase(0, header.size() - kMaxDataUrlHeader);
    }
    if (header.size() < kBase64Suffix.size() ||
        !TextClass::equalsIgnoringCase(
            std::string_view(header).substr(header.size() - kBase64Suffix.size()), kBase64Suffix)) {
        return false;
    }
    dataUrlType_ = dataUrlType(header);
    return !dataUrlType_.empty();
}

size_t EmbeddedBase64Decoder::charsIn(const uint8_t* data, size_t from, size_t to) {
    // The padding is at the end of a run.
    while (to > from && data[to - 1] == '=') {
        --to;
    }
    return to - from;
}

size_t EmbeddedBase64Decoder::longRunAt(const uint8_t* data, size_t k, size_t limit) {
    // A run of kMinAttachment must hold the byte kMinAttachment - 1 on from
    // its start: one byte looked at rules out that many starts in most text.
    while (k + kMinAttachment <= limit) {
        const size_t probe = k + kMinAttachment - 1;
        if (kKinds.kind[data[probe]] != kBase64) {
            k = probe + 1;
            continue;
        }
        size_t j = probe;
        while (j > k && kKinds.kind[data[j - 1]] == kBase64) {
            --j;
        }
        if (j == k) {
            return k;
        }
        k = j;
    }
    return limit;
}

size_t EmbeddedBase64Decoder::nextDataUrl(const uint8_t* data, size_t k, size_t size) {
    for (; (k = ByteSearch::findAny(data, k, size, ',', ',')) < size; ++k) {
        if (dataUrlBefore(data, k)) {
            return k;
        }
    }
    return size;
}

void EmbeddedBase64Decoder::run(const uint8_t* data, size_t start, size_t end, size_t size,
                                bool dataUrl) {
    inRun_ = true;
    inDataUrl_ = dataUrl;
    takeRun(data + start, end - start);
    if (end < size) {
        endRun();
    }
}

void EmbeddedBase64Decoder::write(const uint8_t* data, size_t size) {
    size_t k = 0;
    if (inRun_) {  // a run that the last write ended in
        k = runEnd(data, 0, size);
        takeRun(data, k);
        if (k < size) {
            endRun();
        }
    }
    size_t plain = k;                          // the start of the bytes to pass on as they are
    if (dataUrlNext_ && k == 0 && size > 0) {  // the last write ended with a data URL's comma
        padded_ = false;
        const size_t end = runEnd(data, 0, size);
        if (end > 0 && (end == size || charsIn(data, 0, end) >= kMinDataUrl)) {
            run(data, 0, end, size, true);
            k = plain = end;
        }
    }
    dataUrlNext_ = false;
    while (k < size && !inRun_) {
        const size_t comma = nextDataUrl(data, k, size);
        const size_t start = longRunAt(data, k, comma);
        if (start < comma) {
            passOn(data + plain, start - plain);
            padded_ = false;
            const size_t end = runEnd(data, start, size);
            run(data, start, end, size, false);
            k = plain = end;
            continue;
        }
        if (comma == size) {
            break;
        }
        // The base64 after a data URL's comma, whatever its length.
        padded_ = false;
        const size_t end = runEnd(data, comma + 1, size);
        dataUrlNext_ = comma + 1 == size;
        if (end > comma + 1 && (end == size || charsIn(data, comma + 1, end) >= kMinDataUrl)) {
            passOn(data + plain, comma + 1 - plain);
            run(data, comma + 1, end, size, true);
            plain = end;
        }
        k = end;
    }
    if (!inRun_ && !dataUrlNext_) {
        // A run at the end that is not yet long may go on in the next write.
        size_t suffix = size;
        while (suffix > plain && kKinds.kind[data[suffix - 1]] == kBase64) {
            --suffix;
        }
        if (suffix < size && size - suffix < kMinAttachment) {
            passOn(data + plain, suffix - plain);
            padded_ = false;
            inRun_ = true;
            inDataUrl_ = false;
            takeRun(data + suffix, size - suffix);
            plain = size;
        }
    }
    if (!inRun_) {
        passOn(data + plain, size - plain);
    }
    keepTail(data, size);
}

void EmbeddedBase64Decoder::takeRun(const uint8_t* data, size_t size) {
    if (body_ == nullptr) {
        run_.append(reinterpret_cast<const char*>(data), size);
        heldChars_ += charsIn(data, 0, size);
        const size_t least = inDataUrl_ ? kMinDataUrl : kMinAttachment;
        if (heldChars_ < least) {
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
    heldChars_ = 0;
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
}

void EmbeddedBase64Decoder::finish() {
    if (inRun_) {
        endRun();
    }
    next_.finish();
}

}  // namespace quarl_agent
