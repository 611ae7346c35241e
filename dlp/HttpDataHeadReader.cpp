#include "dlp/HttpDataHeadReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quarl_dlp {

namespace {

constexpr uint8_t kSpace = ' ';
constexpr uint8_t kCR = '\r';
constexpr uint8_t kLF = '\n';
constexpr char kProtocol[] = "HTTP/1.1";
constexpr size_t kProtocolBytes = sizeof(kProtocol) - 1;

// Where the parts of a complete request line lie in its bytes.
struct RequestLineParts {
    size_t methodEnd = 0;
    size_t pathEnd = 0;
    size_t protocolStart = 0;
    size_t lineEnd = 0;  // the CR of the line's CR LF
};

enum class RequestLineCheck { kNeedMore, kError, kComplete };

// Checks the first `size` bytes of a content as the start of a request line.
// kNeedMore: the bytes end before the line can be judged, and `error` says
// what is wrong if nothing follows them; kError: `error` says what is wrong.
RequestLineCheck checkRequestLineBytes(const uint8_t* data, size_t size, RequestLineParts& parts,
                                       HttpDataHead::Error& error) {
    auto fail = [&error](size_t offset, const char* reason) {
        error.offset = offset;
        error.reason = reason;
        return RequestLineCheck::kError;
    };
    auto needMore = [&error, size](const char* reason) {
        error.offset = size;
        error.reason = reason;
        return RequestLineCheck::kNeedMore;
    };

    // METHOD SP
    size_t methodEnd = 0;
    while (methodEnd < size && HttpDataHead::isTokenByte(data[methodEnd])) {
        ++methodEnd;
    }
    if (methodEnd == size) {
        return needMore("the bytes end inside the request method");
    }
    if (methodEnd == 0) {
        return fail(0, "the request line does not start with a method");
    }
    if (data[methodEnd] != kSpace) {
        return fail(methodEnd, "the request method is not followed by a space");
    }

    // The line ends at the first CR or LF, which must be CR LF.
    size_t lineEnd = methodEnd + 1;
    while (lineEnd < size && data[lineEnd] != kCR && data[lineEnd] != kLF) {
        ++lineEnd;
    }
    if (lineEnd == size || (data[lineEnd] == kCR && lineEnd + 1 == size)) {
        return needMore("the bytes end before the CR LF of the request line");
    }
    if (data[lineEnd] == kLF) {
        return fail(lineEnd, "line feed without carriage return in the request line");
    }
    if (data[lineEnd + 1] != kLF) {
        return fail(lineEnd + 1, "carriage return without line feed in the request line");
    }

    // PATH SP HTTP/1.1: the protocol follows the last space of the line.
    size_t protocolStart = lineEnd;
    while (protocolStart > methodEnd + 1 && data[protocolStart - 1] != kSpace) {
        --protocolStart;
    }
    if (protocolStart == methodEnd + 1) {
        return fail(lineEnd, "the request line has no space between path and protocol");
    }
    const size_t pathEnd = protocolStart - 1;
    if (pathEnd == methodEnd + 1) {
        return fail(methodEnd + 1, "the request path is empty");
    }
    for (size_t i = methodEnd + 1; i < pathEnd; ++i) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            return fail(i, "control byte in the request path");
        }
    }
    if (lineEnd - protocolStart != kProtocolBytes ||
        std::memcmp(data + protocolStart, kProtocol, kProtocolBytes) != 0) {
        return fail(protocolStart, "the protocol is not HTTP/1.1");
    }
    parts = RequestLineParts{methodEnd, pathEnd, protocolStart, lineEnd};
    return RequestLineCheck::kComplete;
}

}  // namespace

HttpDataHeadReader::HttpDataHeadReader(size_t maxHeadBytes) : maxHeadBytes_(maxHeadBytes) {}

size_t HttpDataHeadReader::feed(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && state_ != State::kDone) {
        // Bytes that can only extend the current line (a header value, the
        // request line after its method) are taken as one run up to CR or LF.
        const bool inRun = (state_ == State::kHeaderLine && line_ == Line::kValue) ||
                           (state_ == State::kRequestLine && methodEnded_ && !carriageReturn_);
        if (inRun) {
            const size_t most = std::min(size - i, maxHeadBytes_ - taken_);
            size_t run = 0;
            while (run < most && data[i + run] != kCR && data[i + run] != kLF) {
                ++run;
            }
            if (run > 0) {
                held_.append(reinterpret_cast<const char*>(data + i), run);
                taken_ += run;
                i += run;
                if (taken_ >= maxHeadBytes_) {
                    endAtLimit();
                }
                continue;
            }
        }
        const uint8_t byte = data[i++];
        ++taken_;
        if (state_ == State::kRequestLine) {
            takeRequestLineByte(byte);
        } else {
            takeHeaderByte(byte);
        }
        if (state_ != State::kDone && taken_ >= maxHeadBytes_) {
            endAtLimit();
        }
    }
    return i;
}

void HttpDataHeadReader::finish() {
    if (state_ == State::kRequestLine) {
        checkRequestLine(Input::kEnded);
    } else if (state_ == State::kHeaderLine) {
        endWithLineAsBody();
    }
}

void HttpDataHeadReader::takeRequestLineByte(uint8_t byte) {
    held_.push_back(static_cast<char>(byte));
    if (!methodEnded_) {
        // The first byte after the method's tokens says whether a method and
        // its space are there.
        if (!HttpDataHead::isTokenByte(byte)) {
            methodEnded_ = true;
            checkRequestLine(Input::kMayGoOn);
        }
        return;
    }
    if (carriageReturn_ || byte == kLF) {
        checkRequestLine(Input::kMayGoOn);  // the line has ended, well or not
    } else if (byte == kCR) {
        carriageReturn_ = true;
    }
}

void HttpDataHeadReader::checkRequestLine(Input input) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(held_.data());
    RequestLineParts parts;
    HttpDataHead::Error error;
    const RequestLineCheck check = checkRequestLineBytes(bytes, held_.size(), parts, error);
    if (check == RequestLineCheck::kNeedMore && input == Input::kMayGoOn) {
        return;
    }
    if (check != RequestLineCheck::kComplete) {
        error_ = std::move(error);
        endWithLineAsBody();
        return;
    }
    isRequest_ = true;
    head_.method_.assign(held_, 0, parts.methodEnd);
    head_.path_.assign(held_, parts.methodEnd + 1, parts.pathEnd - parts.methodEnd - 1);
    head_.protocol_.assign(held_, parts.protocolStart, parts.lineEnd - parts.protocolStart);
    held_.clear();
    lineStart_ = taken_;
    state_ = State::kHeaderLine;
    line_ = Line::kStart;
}

void HttpDataHeadReader::takeHeaderByte(uint8_t byte) {
    held_.push_back(static_cast<char>(byte));
    switch (line_) {
        case Line::kStart:
            if (byte == kCR) {
                line_ = Line::kEmptyLineFeed;
            } else if (HttpDataHead::isTokenByte(byte)) {
                nameBytes_ = 1;
                line_ = Line::kName;
            } else {
                endWithLineAsBody();
            }
            return;
        case Line::kName:
            if (HttpDataHead::isTokenByte(byte)) {
                ++nameBytes_;
            } else if (byte == ':') {
                line_ = Line::kSpace;
            } else {
                endWithLineAsBody();
            }
            return;
        case Line::kSpace:
            if (byte == kSpace) {
                line_ = Line::kValue;
            } else {
                endWithLineAsBody();
            }
            return;
        case Line::kValue:
            if (byte == kCR) {
                line_ = Line::kLineFeed;
            } else if (byte == kLF) {
                endWithLineAsBody();
            }
            return;
        case Line::kLineFeed:
            if (byte != kLF) {
                endWithLineAsBody();
                return;
            }
            // NAME ": " VALUE CR LF
            head_.headers_.push_back(
                HttpDataHead::Header{held_.substr(0, nameBytes_),
                                     held_.substr(nameBytes_ + 2, held_.size() - nameBytes_ - 4)});
            held_.clear();
            lineStart_ = taken_;
            line_ = Line::kStart;
            return;
        case Line::kEmptyLineFeed:
            if (byte != kLF) {
                endWithLineAsBody();
                return;
            }
            held_.clear();
            head_.hasEmptyLine_ = true;
            head_.bodyOffset_ = taken_;
            state_ = State::kDone;
            return;
    }
}

void HttpDataHeadReader::endWithLineAsBody() {
    bodyPrefix_ = std::move(held_);
    held_.clear();
    head_.bodyOffset_ = lineStart_;
    state_ = State::kDone;
}

void HttpDataHeadReader::endAtLimit() {
    truncated_ = true;
    if (state_ == State::kRequestLine) {
        error_ = HttpDataHead::Error{taken_, "the request line goes on past the head's limit of " +
                                                 std::to_string(maxHeadBytes_) + " bytes"};
    }
    endWithLineAsBody();
}

}  // namespace quarl_dlp
