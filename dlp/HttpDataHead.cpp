#include "dlp/HttpDataHead.h"

#include <cstring>

#include "dlp/HttpDataHeadReader.h"

namespace quarl_dlp {

namespace {

uint8_t lowerAscii(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') ? static_cast<uint8_t>(byte - 'A' + 'a') : byte;
}

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(static_cast<uint8_t>(a[i])) != lowerAscii(static_cast<uint8_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string HttpDataHead::Error::text() const {
    return "error at offset " + std::to_string(offset) + ": " + reason;
}

bool HttpDataHead::isTokenByte(uint8_t byte) {
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9')) {
        return true;
    }
    return byte != 0 && std::strchr("!#$%&'*+-.^_`|~", byte) != nullptr;
}

std::optional<HttpDataHead> HttpDataHead::parse(const uint8_t* data, size_t size, Error* error) {
    if (data == nullptr) {
        size = 0;
    }
    HttpDataHeadReader reader(HttpDataHeadReader::kNoLimit);
    reader.feed(data, size);
    const bool mayContinue = !reader.done();
    reader.finish();
    if (!reader.isRequest()) {
        if (error != nullptr && reader.error().has_value()) {
            *error = *reader.error();
        }
        return std::nullopt;
    }
    HttpDataHead head = reader.head();
    head.headMayContinue_ = mayContinue;
    return head;
}

std::optional<std::string> HttpDataHead::header(const std::string& name) const {
    for (const Header& h : headers_) {
        if (equalsIgnoringAsciiCase(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

}  // namespace quarl_dlp
