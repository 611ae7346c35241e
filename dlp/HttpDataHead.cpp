#include "dlp/HttpDataHead.h"

#include <cstring>

namespace quarl_dlp {

namespace {

constexpr uint8_t kSpace = ' ';
constexpr uint8_t kCR = '\r';
constexpr uint8_t kLF = '\n';
constexpr char kProtocol[] = "HTTP/1.1";
constexpr size_t kProtocolBytes = sizeof(kProtocol) - 1;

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

std::string bytesAt(const uint8_t* data, size_t begin, size_t end) {
    return std::string(reinterpret_cast<const char*>(data) + begin, end - begin);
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
    auto failAt = [error](size_t offset, const char* reason) -> std::optional<HttpDataHead> {
        if (error != nullptr) {
            error->offset = offset;
            error->reason = reason;
        }
        return std::nullopt;
    };
    if (data == nullptr) {
        size = 0;
    }

    // METHOD SP
    size_t methodEnd = 0;
    while (methodEnd < size && isTokenByte(data[methodEnd])) {
        ++methodEnd;
    }
    if (methodEnd == size) {
        return failAt(size, "the bytes end inside the request method");
    }
    if (methodEnd == 0) {
        return failAt(0, "the request line does not start with a method");
    }
    if (data[methodEnd] != kSpace) {
        return failAt(methodEnd, "the request method is not followed by a space");
    }

    // The line ends at the first CR or LF, which must be CR LF.
    size_t lineEnd = methodEnd + 1;
    while (lineEnd < size && data[lineEnd] != kCR && data[lineEnd] != kLF) {
        ++lineEnd;
    }
    if (lineEnd == size || (data[lineEnd] == kCR && lineEnd + 1 == size)) {
        return failAt(size, "the bytes end before the CR LF of the request line");
    }
    if (data[lineEnd] == kLF) {
        return failAt(lineEnd, "line feed without carriage return in the request line");
    }
    if (data[lineEnd + 1] != kLF) {
        return failAt(lineEnd + 1, "carriage return without line feed in the request line");
    }

    // PATH SP HTTP/1.1: the protocol follows the last space of the line.
    size_t protocolStart = lineEnd;
    while (protocolStart > methodEnd + 1 && data[protocolStart - 1] != kSpace) {
        --protocolStart;
    }
    if (protocolStart == methodEnd + 1) {
        return failAt(lineEnd, "the request line has no space between path and protocol");
    }
    const size_t pathEnd = protocolStart - 1;
    if (pathEnd == methodEnd + 1) {
        return failAt(methodEnd + 1, "the request path is empty");
    }
    for (size_t i = methodEnd + 1; i < pathEnd; ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return failAt(i, "control byte in the request path");
        }
    }
    if (lineEnd - protocolStart != kProtocolBytes ||
        std::memcmp(data + protocolStart, kProtocol, kProtocolBytes) != 0) {
        return failAt(protocolStart, "the protocol is not HTTP/1.1");
    }

    HttpDataHead head;
    head.method_ = bytesAt(data, 0, methodEnd);
    head.path_ = bytesAt(data, methodEnd + 1, pathEnd);
    head.protocol_ = bytesAt(data, protocolStart, lineEnd);
    head.readHeaders(data, size, lineEnd + 2);
    return head;
}

void HttpDataHead::readHeaders(const uint8_t* data, size_t size, size_t offset) {
    // Each pass reads one line starting at `offset`; every return leaves
    // bodyOffset_ at the first byte that is not part of a header line.
    for (;;) {
        bodyOffset_ = offset;
        if (offset == size) {
            headMayContinue_ = true;
            return;
        }
        if (data[offset] == kCR) {
            if (offset + 1 == size) {
                headMayContinue_ = true;
            } else if (data[offset + 1] == kLF) {
                hasEmptyLine_ = true;
                bodyOffset_ = offset + 2;
            }
            return;
        }
        // NAME ":" SP
        size_t nameEnd = offset;
        while (nameEnd < size && isTokenByte(data[nameEnd])) {
            ++nameEnd;
        }
        if (nameEnd == size || (nameEnd > offset && data[nameEnd] == ':' && nameEnd + 1 == size)) {
            headMayContinue_ = nameEnd > offset;
            return;
        }
        if (nameEnd == offset || data[nameEnd] != ':' || data[nameEnd + 1] != kSpace) {
            return;
        }
        // VALUE CR LF
        const size_t valueStart = nameEnd + 2;
        size_t valueEnd = valueStart;
        while (valueEnd < size && data[valueEnd] != kCR && data[valueEnd] != kLF) {
            ++valueEnd;
        }
        if (valueEnd == size || (data[valueEnd] == kCR && valueEnd + 1 == size)) {
            headMayContinue_ = true;
            return;
        }
        if (data[valueEnd] != kCR || data[valueEnd + 1] != kLF) {
            return;
        }
        headers_.push_back(
            Header{bytesAt(data, offset, nameEnd), bytesAt(data, valueStart, valueEnd)});
        offset = valueEnd + 2;
    }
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
